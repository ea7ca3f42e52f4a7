"""What a run of the built kestiv started by root does in a board directory:
in one that another user owns it acts as that user (nobody, and users made
for the test whose user and group numbers differ), so links planted there
reach only what that user may reach; in one of root's that others may write
it refuses to start; in root's own it runs as root.

Runs only as root (as CI does); as any other user it exits with status 77,
which CTest counts as skipped.

Usage: root_identity_test.py PATH_TO_KESTIV
"""
import grp
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accounts import accounts_held, account_tool, make_account, unused_uid  # noqa: E402

KESTIV = None
SKIPPED = 77
NOBODY = pwd.getpwnam("nobody")
LOG = (b"[10:01:02] - Carol Jones logged on\r\n"
       b"10:03:00 CPS:120 cps, Zmodem\r\n")
SECRET = b"root-only secret 7f3a9c\r\n"
REPORT = re.compile(rb"\r\n([^\r\n]+) in module KESTIV   at address [0-9A-F]{4}:[0-9A-F]{4}\r\n\Z")


# Board owners made for the test, whose user and group numbers differ (so
# that a run taking one for the other shows): one whose group is named like
# the user, one whose primary group has a name of its own. Each is
# (user, group), named after this process, so that runs side by side (other
# worktrees) keep apart; the users have no home.
OWNERS = [("kestiv-o1-%d" % os.getpid(), "kestiv-o1-%d" % os.getpid()),
          ("kestiv-o2-%d" % os.getpid(), "kestiv-g2-%d" % os.getpid())]
OWNER_NAME = re.compile(r"kestiv-[og][12]-(\d+)\Z")


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def remove_owners():
    """Removes this run's owners, and those of runs that ended without
    removing theirs."""
    mine = {name for owner in OWNERS for name in owner}
    with accounts_held():
        for names, tool in (([e.pw_name for e in pwd.getpwall()], "userdel"),
                            ([e.gr_name for e in grp.getgrall()], "groupdel")):
            for name in names:
                match = OWNER_NAME.match(name)
                if match and (name in mine or not alive(int(match.group(1)))):
                    account_tool(tool, name)


def make_owners():
    """Makes the owners; returns each one's (uid, gid)."""
    remove_owners()
    with accounts_held():
        return [make_account(user, group) for user, group in OWNERS]


def write(path, data, mode=0o644, owner=(0, 0)):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    os.chown(path, *owner)


def tree(path):
    """Every name below `path` with its owner, mode and size."""
    found = {}
    for top, dirs, files in os.walk(path):
        for name in dirs + files:
            full = os.path.join(top, name)
            st = os.lstat(full)
            found[os.path.relpath(full, path)] = (st.st_uid, st.st_gid, st.st_mode, st.st_size)
    return found


def run(board):
    """A run by root with root's group among its supplementary groups, as a
    root login has it."""
    done = subprocess.run([KESTIV], cwd=board, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                          extra_groups=[0])
    return done.returncode, done.stdout + done.stderr


class RootRuns(unittest.TestCase):
    """Each test works in a fresh place of its own:
    place/              root 0755
      board/            the board, owned as the test says
      logs/ACTIVITY.LOG the board user's log, linked from the board
      vault/            root 0700: only root may enter
      secret            root 0600
      group-secret      root:root 0640: readable with root's group alone
    """

    def setUp(self):
        self.place = tempfile.mkdtemp(prefix="kestiv-root-")
        self.addCleanup(shutil.rmtree, self.place, True)
        os.chmod(self.place, 0o755)
        self.vault = self.path("vault")
        os.mkdir(self.vault, 0o700)
        write(self.path("secret"), SECRET, mode=0o600)
        write(self.path("group-secret"), SECRET, mode=0o640)

    def path(self, *names):
        return os.path.join(self.place, *names)

    def clear_board(self):
        """Takes away the board of a previous case."""
        for name in ("board", "logs"):
            shutil.rmtree(self.path(name), ignore_errors=True)

    def board(self, owner=(NOBODY.pw_uid, NOBODY.pw_gid), mode=0o755,
              config=b"The Night Owl BBS\r\n"):
        """The board directory, owned by `owner`, with its configuration and
        its log linked from a sibling directory of the same owner."""
        board = self.path("board")
        os.mkdir(board)
        logs = self.path("logs")
        os.mkdir(logs)
        for directory in (board, logs):
            os.chown(directory, *owner)
            os.chmod(directory, mode)
        write(os.path.join(logs, "ACTIVITY.LOG"), LOG, owner=owner)
        os.symlink("../logs/ACTIVITY.LOG", os.path.join(board, "ACTIVITY.LOG"))
        if config is not None:
            write(os.path.join(board, "KESTIV.CFG"), config, owner=owner)
        return board

    def test_board_of_another_user_runs_as_that_user(self):
        cases = [("nobody", (NOBODY.pw_uid, NOBODY.pw_gid))]
        self.addCleanup(remove_owners)
        for (user, group), owner in zip(OWNERS, make_owners()):
            self.assertNotEqual(owner[0], owner[1])
            cases.append(("%s of group %s" % (user, group), owner))
        for what, owner in cases:
            with self.subTest(owner=what):
                self.clear_board()
                board = self.board(owner)
                status, output = run(board)
                self.assertEqual(status, 0, output)
                for name in ("KESTIV.BBS", "KESTIV.SCR"):
                    st = os.stat(os.path.join(board, name))
                    self.assertEqual((st.st_uid, st.st_gid), owner, name)
                with open(os.path.join(board, "KESTIV.BBS"), "rb") as f:
                    plain = f.read()
                self.assertIn(b"The Night Owl BBS", plain)
                self.assertIn(b"Total Calls       :     1", plain)

    def test_link_planted_in_the_board_reaches_only_what_its_user_may(self):
        outside = tree(self.place)
        nobody = (NOBODY.pw_uid, NOBODY.pw_gid)
        cases = [
            # A bulletin linked to a missing file where only root may write:
            # created as root, its first line would be the configuration's.
            ("bulletin into a root-only directory", nobody, "KESTIV.BBS",
             "vault/profile", b"echo PWNED #\r\n"),
            ("configuration linked to a root-only file", nobody, "KESTIV.CFG", "secret", None),
            ("configuration readable by root's group", nobody, "KESTIV.CFG", "group-secret",
             None),
        ]
        for what, owner, name, target, config in cases:
            with self.subTest(what):
                self.clear_board()
                board = self.board(owner, config=config)
                if os.path.lexists(os.path.join(board, name)):
                    os.remove(os.path.join(board, name))
                os.symlink(os.path.join("..", target), os.path.join(board, name))
                # The board's user may not reach the target itself.
                reach = subprocess.run(["setpriv", "--reuid=%d" % owner[0],
                                        "--regid=%d" % owner[1], "--clear-groups",
                                        "cat", self.path(target)], capture_output=True)
                self.assertNotEqual(reach.returncode, 0)
                self.assertNotIn(SECRET, reach.stdout)
                status, output = run(board)
                self.assertEqual(status, 75, output)
                self.assertEqual(REPORT.search(output).group(1), b"Path/File access error")
                self.assertNotIn(SECRET.strip(), output)
                # Nothing changed outside the board, and no bulletin holds a
                # byte of the secret.
                after = {k: v for k, v in tree(self.place).items()
                         if not k.startswith(("board", "logs"))}
                self.assertEqual(after, outside)
                self.assertEqual(os.listdir(self.vault), [])
                for bulletin in ("KESTIV.BBS", "KESTIV.SCR"):
                    path = os.path.join(board, bulletin)
                    if os.path.exists(path):
                        with open(path, "rb") as f:
                            self.assertNotIn(SECRET.strip(), f.read())

    def test_board_where_no_one_user_can_be_chosen_is_refused(self):
        shared = rb"Not run as root in a directory that others may write: "
        cases = [((0, 0), mode, shared) for mode in (0o777, 0o775, 0o757, 0o1777)]
        # An owner known only by number: there is no group of that user's own
        # to take, and the directory's group may be one that reads the shadow
        # file or the disks.
        nameless = rb"Not run as root: the directory's owner has no user entry"
        # The number stays without a user entry while the accounts are held.
        with accounts_held():
            for group in ("root", "shadow", "disk", None):
                gid = unused_uid() if group is None else grp.getgrnam(group).gr_gid
                cases.append(((unused_uid(), gid), 0o755, nameless))
            for owner, mode, text in cases:
                with self.subTest(owner=owner, mode=oct(mode)):
                    self.clear_board()
                    board = self.board(owner, mode=mode)
                    before = tree(self.place)
                    status, output = run(board)
                    self.assertEqual(status, 1, output)
                    # One line of its own, with no failure address.
                    self.assertRegex(output, rb"\A\r\n" + text + rb"[^\r\n]+\r\n\Z")
                    self.assertEqual(tree(self.place), before)

    def test_root_board_runs_as_root(self):
        board = self.board(owner=(0, 0))
        # Root's own links keep working as before.
        os.remove(os.path.join(board, "KESTIV.CFG"))
        os.symlink("../secret", os.path.join(board, "KESTIV.CFG"))
        status, output = run(board)
        self.assertEqual(status, 0, output)
        for name in ("KESTIV.BBS", "KESTIV.SCR"):
            st = os.stat(os.path.join(board, name))
            self.assertEqual((st.st_uid, st.st_gid), (0, 0), name)
        with open(os.path.join(board, "KESTIV.BBS"), "rb") as f:
            self.assertIn(SECRET.strip(), f.read())


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: needs root")
        sys.exit(SKIPPED)
    KESTIV = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
