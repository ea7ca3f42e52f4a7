#!/usr/bin/env python3
"""kestiv-nightly on real boards, and the nightly-job examples.

Run as root (as .ci/run does), every board belongs to the real user
`nobody`, so each night also shows that root takes the board owner's
identity: nothing in a board belongs to root afterwards. Stand-ins for
kestiv (small shell scripts) give the hung and failing runs.

Usage: nightly_test.py SOURCE_DIR KESTIV KESTIV_NIGHTLY
Exit status 77 when not run as root, or without systemd-analyze.
"""
import fcntl
import json
import os
import pty
import pwd
import resource
import re
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accounts import accounts_held, make_account, remove_account, unused_uid  # noqa: E402
from board_files import HISTORY, HISTORY_HEADING, bulletin_figures, history  # noqa: E402

SOURCE = KESTIV = NIGHTLY = None
OWNER = "nobody"
# A night run under strace: a sanitized wrapper's leak check cannot run
# under ptrace, and would end it with 1.
TRACED_ENV = {"PATH": "/usr/bin:/bin", "ASAN_OPTIONS": "detect_leaks=0"}
USAGE = ("usage: kestiv-nightly [--fresh] [--rotate N] [--trend] [--nodes NAME[,NAME...]]\n"
         "                      [--timeout SECONDS] [BOARD]\n")
OLD_BBS = b"yesterday's plain bulletin\r\n"
OLD_SCR = b"yesterday's colour bulletin\r\n"
CALL = b"[18:05:36] - Lou Grant logged on at 9600 baud\r\n"
# kestiv's failure line as the night prints it: as kestiv wrote it, then
# what the night knows of it and the board.
FAILURE = re.compile(r"^[A-Za-z /-]+ in module KESTIV   at address [0-9A-F]{4}:[0-9A-F]{4}"
                     r" \([^)]+\) in /.*$")


def owner_ids():
    entry = pwd.getpwnam(OWNER)
    return entry.pw_uid, entry.pw_gid


def as_owner():
    uid, gid = owner_ids()
    os.setgroups([])
    os.setgid(gid)
    os.setuid(uid)


class Work:
    """A temporary tree: the wrapper alone in alone/, stand-ins, and boards
    of the owner."""

    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="kestiv-nightly-")
        os.chmod(self.top, 0o755)
        # The wrapper alone, for stand-ins named by $KESTIV.
        self.alone = os.path.join(self.top, "alone")
        os.mkdir(self.alone)
        shutil.copy(NIGHTLY, os.path.join(self.alone, "kestiv-nightly"))

    def board(self, files=None):
        path = tempfile.mkdtemp(prefix="board-", dir=self.top)
        if files is None:
            files = {name: read_bytes(os.path.join(SOURCE, "examples/board", name))
                     for name in ("KESTIV.CFG", "ACTIVITY.LOG")}
        for file, data in files.items():
            with open(os.path.join(path, file), "wb") as f:
                f.write(data)
        uid, gid = owner_ids()
        for entry in [path] + [os.path.join(path, f) for f in files]:
            os.chown(entry, uid, gid)
        os.chmod(path, 0o755)
        return path

    def stand_in(self, name, script):
        path = os.path.join(self.top, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(path, 0o755)
        return path

    def outside_file(self, name, data):
        """A file of the owner's outside every board."""
        path = os.path.join(self.top, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chown(path, *owner_ids())
        return path

    def remove(self):
        shutil.rmtree(self.top)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def night(board, *options, stand_in=None, wrapper=None, timeout=120, path="/usr/bin:/bin",
          **popen):
    """One night as cron starts it: a bare environment, input from the
    null device. (status, standard output, standard error)."""
    env = {"PATH": path}
    if stand_in:
        env["KESTIV"] = stand_in
    done = subprocess.run([wrapper or NIGHTLY_BIN, *options], cwd=board, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout, **popen)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def fresh_bulletins(cfg, log):
    """What one run of kestiv writes for this configuration and log."""
    with tempfile.TemporaryDirectory() as path:
        for name, data in (("KESTIV.CFG", cfg), ("ACTIVITY.LOG", log)):
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)
        subprocess.run([KESTIV], cwd=path, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       check=True)
        return read_bytes(os.path.join(path, "KESTIV.BBS")), read_bytes(os.path.join(path, "KESTIV.SCR"))


def snapshot(path, deep=False):
    """Every name under path with its kind, owner and content, but the
    history of nights, which every night adds to (checked on its own); deep,
    also its number of names and times of change."""
    seen = {}
    for top, dirs, files in os.walk(path):
        for name in dirs + files:
            full = os.path.join(top, name)
            if name == HISTORY and top == path:
                continue
            info = os.lstat(full)
            if stat.S_ISLNK(info.st_mode):
                content = "-> " + os.readlink(full)
            elif stat.S_ISREG(info.st_mode):
                content = read_bytes(full)
            else:
                content = "directory"
            seen[os.path.relpath(full, path)] = (info.st_uid, content)
            if deep:
                seen[os.path.relpath(full, path)] += (info.st_nlink, info.st_mtime_ns,
                                                       info.st_ctime_ns)
    return seen


def total_calls(bulletin):
    match = re.search(rb"Total Calls       : *(%?\d+)", bulletin)
    return int(match.group(1))


class NightTest(unittest.TestCase):
    def setUp(self):
        self.work = Work()

    def tearDown(self):
        self.work.remove()

    def assert_owner_only(self, board):
        uid, _ = owner_ids()
        for name, (owner, _) in snapshot(board).items():
            self.assertEqual(owner, uid, f"{name} belongs to uid {owner}")
        self.assertFalse(os.path.lexists(os.path.join(board, "KESTIV-NIGHTLY.TMP")))


class GoodNights(NightTest):
    def test_fresh_night_is_silent_and_holds_one_fresh_bulletin(self):
        board = self.work.board()
        for name, data in (("KESTIV.BBS", OLD_BBS), ("KESTIV.SCR", OLD_SCR)):
            with open(os.path.join(board, name), "wb") as f:
                f.write(data)
        os.chmod(os.path.join(board, "KESTIV.BBS"), 0o664)
        cfg, log = (read_bytes(os.path.join(board, n)) for n in ("KESTIV.CFG", "ACTIVITY.LOG"))
        self.assertEqual(night(board, "--fresh"), (0, "", ""))
        # The new bulletin has the old one's permissions.
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(board, "KESTIV.BBS")).st_mode), 0o664)
        want_bbs, want_scr = fresh_bulletins(cfg, log)
        self.assertEqual(read_bytes(os.path.join(board, "KESTIV.BBS")), want_bbs)
        self.assertEqual(read_bytes(os.path.join(board, "KESTIV.SCR")), want_scr)
        self.assertEqual(read_bytes(os.path.join(board, "ACTIVITY.LOG")), log)
        self.assert_owner_only(board)
        # The night's line in the history: its time, status 0 and the
        # bulletin's figures; the history has the bulletin's permissions.
        (line,) = history(board)
        self.assertRegex(line[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertEqual(line[1:], ["0"] + bulletin_figures(want_bbs) + [""])
        self.assertEqual(line[2], "60")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(board, HISTORY)).st_mode), 0o664)
        # The next night, at once and with the same figures, adds its own
        # line below, and keeps the history's permissions.
        os.chmod(os.path.join(board, HISTORY), 0o600)
        self.assertEqual(night(board, "--fresh"), (0, "", ""))
        first, second = history(board)
        self.assertEqual(first, line)
        self.assertEqual(second[1:], line[1:])
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(board, HISTORY)).st_mode), 0o600)
        self.assert_owner_only(board)

    def test_without_fresh_the_night_appends(self):
        board = self.work.board()
        with open(os.path.join(board, "KESTIV.BBS"), "wb") as f:
            f.write(OLD_BBS)
        cfg, log = (read_bytes(os.path.join(board, n)) for n in ("KESTIV.CFG", "ACTIVITY.LOG"))
        # The board as an argument, from elsewhere.
        self.assertEqual(night(self.work.top, os.path.basename(board)), (0, "", ""))
        want_bbs, want_scr = fresh_bulletins(cfg, log)
        self.assertEqual(read_bytes(os.path.join(board, "KESTIV.BBS")), OLD_BBS + want_bbs)
        self.assertEqual(read_bytes(os.path.join(board, "KESTIV.SCR")), want_scr)
        self.assert_owner_only(board)

    def test_rotation_keeps_n_counted_logs(self):
        # The log a night counted waits a night as ACTIVITY.LOG.0, for lines
        # that reach it late; then it joins the N kept logs.
        board = self.work.board()
        os.chmod(os.path.join(board, "ACTIVITY.LOG"), 0o640)
        cfg = read_bytes(os.path.join(board, "KESTIV.CFG"))
        logs = [read_bytes(os.path.join(board, "ACTIVITY.LOG"))]
        for number in range(1, 6):
            self.assertEqual(night(board, "--fresh", "--rotate", "2"), (0, "", ""))
            log = os.path.join(board, "ACTIVITY.LOG")
            # A new, empty log of the owner's, with the old one's permissions.
            self.assertEqual(read_bytes(log), b"")
            self.assertEqual(stat.S_IMODE(os.stat(log).st_mode), 0o640)
            self.assertEqual(read_bytes(os.path.join(board, "KESTIV.BBS")),
                             fresh_bulletins(cfg, logs[-1])[0])
            kept = [logs[-1]] + logs[-2:-4:-1]
            for age, data in enumerate(kept):
                self.assertEqual(read_bytes(os.path.join(board, f"ACTIVITY.LOG.{age}")), data)
            self.assertFalse(os.path.lexists(os.path.join(board, f"ACTIVITY.LOG.{len(kept)}")))
            self.assert_owner_only(board)
            logs.append(CALL * number)
            with open(log, "ab") as f:
                f.write(logs[-1])

    def test_a_fresh_night_with_no_new_line_keeps_the_bulletins(self):
        # The night run again by hand the morning after: nothing new for
        # kestiv to count (the sample log's last byte 26 aside), so the
        # callers keep last night's bulletins, the same files byte for byte;
        # the night is good and its line says so, and the next night counts
        # each line once.
        board = self.work.board()
        options = ("--fresh", "--rotate", "3", "--trend")
        cfg, log = (read_bytes(os.path.join(board, n)) for n in ("KESTIV.CFG", "ACTIVITY.LOG"))
        self.assertEqual(night(board, *options), (0, "", ""))

        def bulletins():
            found = {}
            for name in ("KESTIV.BBS", "KESTIV.SCR"):
                info = os.stat(os.path.join(board, name))
                found[name] = (info.st_ino, info.st_mtime_ns, read_bytes(os.path.join(board, name)))
            return found

        before = bulletins()
        self.assertEqual(before["KESTIV.BBS"][2], fresh_bulletins(cfg, log)[0])
        self.assertEqual(night(board, *options), (0, "", ""))
        self.assertEqual(bulletins(), before)
        first, second = history(board)
        self.assertEqual(first[2], "60")
        self.assertEqual(second[1:3], ["0", "0"])
        self.assertEqual(second[16], "no new log line since the last good night; the bulletins "
                                     "are as they were")
        self.assertTrue(os.path.exists(os.path.join(board, "KESTREND.BBS")))
        self.assert_owner_only(board)
        with open(os.path.join(board, "ACTIVITY.LOG"), "ab") as f:
            f.write(CALL * 2)
        self.assertEqual(night(board, *options), (0, "", ""))
        self.assertEqual(read_bytes(os.path.join(board, "KESTIV.BBS")),
                         fresh_bulletins(cfg, CALL * 2)[0])
        self.assertEqual(history(board)[-1][2], "2")
        logs = sorted(read_bytes(os.path.join(board, name)) for name in os.listdir(board)
                      if name.startswith("ACTIVITY.LOG"))
        self.assertEqual([data for data in logs if data], sorted([log, CALL * 2]))

    def test_the_kestiv_run_is_the_one_beside_else_kestiv_else_path(self):
        board = self.work.board()
        stand_in = self.work.stand_in("stand-in", "exit 42\n")
        # Beside the wrapper: the real one, whatever $KESTIV says.
        self.assertEqual(night(board, stand_in=stand_in), (0, "", ""))
        # Alone: $KESTIV.
        alone = os.path.join(self.work.alone, "kestiv-nightly")
        self.assertEqual(night(board, stand_in=stand_in, wrapper=alone)[0], 42)
        # Neither: the kestiv on the wrapper's PATH, whatever the machine has
        # installed elsewhere.
        programs = os.path.join(self.work.top, "programs")
        os.mkdir(programs)
        status, out, _ = night(board, wrapper=alone, path=programs)
        self.assertEqual((status, out), (127, "kestiv-nightly: kestiv (kestiv) could not be "
                                              "started: No such file or directory; the bulletins "
                                              f"and the log are as they were in {board}\n"))
        os.symlink(stand_in, os.path.join(programs, "kestiv"))
        self.assertEqual(night(board, wrapper=alone, path=programs)[0], 42)


class BadNights(NightTest):
    def bad_board(self):
        board = self.work.board()
        for name, data in (("KESTIV.BBS", OLD_BBS), ("KESTIV.SCR", OLD_SCR),
                           ("ACTIVITY.LOG.1", b"last night's log\r\n")):
            with open(os.path.join(board, name), "wb") as f:
                f.write(data)
            os.chown(os.path.join(board, name), *owner_ids())
        return board

    def test_bad_nights_keep_the_bulletins_and_the_log(self):
        late = b"[01:00:00] - late caller\r\n"
        cases = [
            # (what, change to the board, stand-in script, status, line,
            #  lines the log has after its own)
            ("no configuration", lambda b: os.remove(os.path.join(b, "KESTIV.CFG")), None,
             53, "File not found in module KESTIV   at address 0002:0001 (opening the "
             "configuration, KESTIV.CFG: it is missing) in {board}", b""),
            ("a bad rate field", lambda b: self.replace_log(b, b"     CPS     .5%\r\n"), None,
             13, FAILURE, b""),
            ("a run ended by a signal", None, "echo 'Total Calls :    60'\nkill -TERM $$\n",
             143, "kestiv-nightly: kestiv was ended by SIGTERM; the bulletins and the log are as "
             "they were in {board}", b""),
            ("a failure after a line was written meanwhile", None,
             "printf '[01:00:00] - late caller\\r\\n' >> ../ACTIVITY.LOG\nexit 70\n",
             70, "kestiv-nightly: kestiv ended with status 70 in {board}", late),
        ]
        for what, change, script, status, line, added in cases:
            with self.subTest(what):
                board = self.bad_board()
                if change:
                    change(board)
                before = snapshot(board)
                stand_in = script and self.work.stand_in("stand-in", script)
                wrapper = stand_in and os.path.join(self.work.alone, "kestiv-nightly")
                got = night(board, "--fresh", "--rotate", "3", stand_in=stand_in, wrapper=wrapper)
                self.assertEqual(got[0], status, got)
                if isinstance(line, str):
                    self.assertEqual(got[1], line.format(board=board) + "\n")
                else:
                    self.assertRegex(got[1].rstrip("\n"), line)
                # The counted log is back, any lines written meanwhile after it.
                owner, log = before["ACTIVITY.LOG"]
                before["ACTIVITY.LOG"] = (owner, log + added)
                self.assertEqual(snapshot(board), before)
                self.assert_owner_only(board)
                # The history has the night's status and line, and no figures.
                (kept,) = history(board)
                self.assertEqual(kept[1:], [str(status)] + [""] * 14 + [got[1].rstrip("\n")])
                shutil.rmtree(board)

    def replace_log(self, board, data):
        with open(os.path.join(board, "ACTIVITY.LOG"), "wb") as f:
            f.write(data)

    def test_a_hung_run_is_ended_with_status_124(self):
        cases = [("a run that ends when asked", "sleep 60\n"),
                 ("a run that ignores the request", "trap '' TERM\nsleep 60\n")]
        for what, script in cases:
            with self.subTest(what):
                board = self.bad_board()
                before = snapshot(board)
                stand_in = self.work.stand_in("hung", script)
                start = time.monotonic()
                status, out, _ = night(board, "--fresh", "--rotate", "3", "--timeout", "1",
                                       stand_in=stand_in,
                                       wrapper=os.path.join(self.work.alone, "kestiv-nightly"))
                took = time.monotonic() - start
                self.assertEqual(status, 124)
                self.assertIn("still running after 1 second and was ended", out)
                self.assertLess(took, 10)
                self.assertEqual(snapshot(board), before)
                self.assert_owner_only(board)
                shutil.rmtree(board)

    def test_a_second_night_at_once_does_nothing(self):
        board = self.bad_board()
        stand_in = self.work.stand_in("slow", f"sleep 2\nexec {KESTIV}\n")
        wrapper = os.path.join(self.work.alone, "kestiv-nightly")
        env = {"PATH": "/usr/bin:/bin", "KESTIV": stand_in}
        first = subprocess.Popen([wrapper, "--fresh", "--rotate", "3"], cwd=board, env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        time.sleep(0.8)
        during = snapshot(board)
        status, out, err = night(board, "--fresh", "--rotate", "3")
        self.assertEqual(status, 1)
        self.assertEqual(out, "")
        self.assertIn("another run is still at work; this one did nothing", err)
        self.assertEqual(snapshot(board), during)
        self.assertEqual(first.wait(30), 0)
        self.assertEqual(total_calls(read_bytes(os.path.join(board, "KESTIV.BBS"))), 60)

    def test_the_timeout_bounds_the_whole_night_on_a_huge_log(self):
        # A log of 20 GB (a sparse file: no disk is used) with no line end
        # in it: reading it for its last line's end and checking it would
        # take the night far past --timeout 1; it ends with 124 soon after.
        board = self.work.board()
        log = os.path.join(board, "ACTIVITY.LOG")
        os.truncate(log, 20 * 1024 ** 3)
        start = time.monotonic()
        status, out, _ = night(board, "--rotate", "3", "--timeout", "1")
        took = time.monotonic() - start
        self.assertEqual((status, out), (124, "kestiv-nightly: the night was still at work after "
                                         "1 second and was ended; the bulletins and the log are "
                                         f"as they were in {board}\n"))
        self.assertLess(took, 8)
        self.assertEqual(sorted(os.listdir(board)), ["ACTIVITY.LOG", "KESTIV-NIGHTLY.LOG",
                                                     "KESTIV.CFG"])
        self.assertEqual(os.path.getsize(log), 20 * 1024 ** 3)
        shutil.rmtree(board)

    def test_help_and_version_are_answered_and_nothing_is_done(self):
        board = self.work.board()
        before = snapshot(board)
        status, out, err = night(board, "--help")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines()[:2], USAGE.splitlines())
        for option in ("--fresh", "--rotate N", "--trend", "--nodes NAME,...",
                       "--timeout SECONDS", "--version"):
            self.assertIn("\n  " + option + " ", out)
        self.assertTrue(all(len(line) <= 86 for line in out.splitlines()), out)
        self.assertEqual(out.splitlines()[-1], "See kestiv-nightly(1).")
        self.assertEqual(night(board, "--version"), (0, "kestiv-nightly 1.0.0\n", ""))
        self.assertEqual(snapshot(board), before)
        self.assertFalse(os.path.exists(os.path.join(board, HISTORY)))

    def test_wrong_options_give_the_usage_and_status_2(self):
        board = self.work.board()
        before = snapshot(board)
        for options in (["--rotate"], ["--rotate", "x"], ["--rotate", "-1"], ["--timeout", "0"],
                        ["--timeout", "5s"], ["--fast"], ["-f"], [board, board],
                        ["--fresh", "--trend"], ["--nodes", "node1"],
                        ["--rotate", "1", "--nodes", "node1,NODE1"]):
            with self.subTest(options):
                self.assertEqual(night(board, *options), (2, "", USAGE))
        self.assertEqual(snapshot(board), before)


class Root(NightTest):
    def test_planted_links_change_nothing_outside_the_board(self):
        # Links at the names a night replaces or removes: each goes as a
        # link, and nothing it points to changes.
        outside = os.path.join(self.work.top, "outside")
        os.mkdir(outside)
        uid, gid = owner_ids()
        targets = {}
        for name in ("root-file", "owner-file", "dir/inner"):
            path = os.path.join(outside, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"outside " + name.encode() + b"\r\n")
            targets[name] = path
        # One target the owner could write: only the wrapper's care keeps it.
        os.chown(targets["owner-file"], uid, gid)
        os.chown(os.path.join(outside, "dir"), uid, gid)
        os.chown(targets["dir/inner"], uid, gid)
        plants = {
            "KESTIV.BBS": targets["owner-file"], "KESTIV.SCR": targets["root-file"],
            "ACTIVITY.LOG.2": targets["root-file"], "ACTIVITY.LOG.3": targets["owner-file"],
            "ACTIVITY.LOG.4": targets["owner-file"],
            "KESTIV-NIGHTLY.TMP": os.path.join(outside, "dir"),
            "KESTIV-NIGHTLY.LOG": targets["owner-file"],
        }
        board = self.work.board()
        for name, target in plants.items():
            os.symlink(target, os.path.join(board, name))
            os.lchown(os.path.join(board, name), uid, gid)
        before = snapshot(outside, deep=True)
        for _ in range(4):
            self.assertEqual(night(board, "--fresh", "--rotate", "3"), (0, "", ""))
        self.assertEqual(snapshot(outside, deep=True), before)
        self.assert_owner_only(board)

    def test_names_read_that_are_no_plain_files_are_refused_at_once(self):
        # Whatever stands at a name the night reads must be a plain file:
        # a link, a pipe, a socket or a device stops the night before it
        # waits, moves or writes anything.
        outside = self.work.outside_file("outside-file", b"[00:00:00] - not the board's\r\n")

        def link_to(target):
            return lambda path: os.symlink(target, path)

        def socket_at(path):
            bound = socket.socket(socket.AF_UNIX)
            bound.bind(path)
            bound.close()

        cases = [
            # (name, what is put there, options, its kind in the line)
            ("KESTIV.CFG", link_to(outside), ["--fresh"], "a symbolic link"),
            ("ACTIVITY.LOG", link_to(outside), ["--fresh"], "a symbolic link"),
            ("KESTIV.BBS", link_to("/dev/null"), [], "a symbolic link"),
            ("KESTIV.SCR", socket_at, [], "a socket"),
            ("KESTIV.CFG", os.mkfifo, ["--rotate", "3"], "a named pipe"),
            ("KESTIV.BBS", os.mkfifo, [], "a named pipe"),
            ("ACTIVITY.LOG", os.mkfifo, [], "a named pipe"),
            ("ACTIVITY.LOG", os.mkfifo, ["--rotate", "3"], "a named pipe"),
        ]
        for name, plant, options, kind in cases:
            with self.subTest(name=name, kind=kind, options=options):
                board = self.work.board()
                path = os.path.join(board, name)
                if os.path.exists(path):
                    os.remove(path)
                plant(path)
                os.lchown(path, *owner_ids())
                before = snapshot(board)
                start = time.monotonic()
                status, out, _ = night(board, *options, "--timeout", "3", timeout=30)
                self.assertLess(time.monotonic() - start, 3)
                self.assertEqual((status, out), (
                    1, f"kestiv-nightly: {name} is {kind}, not a plain file; the bulletins and "
                    f"the log are as they were in {board}\n"))
                self.assertEqual(snapshot(board), before)
                shutil.rmtree(board)

    def test_planted_links_at_the_logs_names_stop_the_night(self):
        outside = self.work.outside_file("outside-log", b"not the board's\r\n")
        for name, said in (("ACTIVITY.LOG.0", "ACTIVITY.LOG.0 is a symbolic link, not a plain file"),
                           ("ACTIVITY.LOG", "ACTIVITY.LOG is a symbolic link, not a plain file")):
            with self.subTest(name):
                board = self.work.board()
                if name == "ACTIVITY.LOG":
                    os.remove(os.path.join(board, name))
                os.symlink(outside, os.path.join(board, name))
                os.lchown(os.path.join(board, name), *owner_ids())
                before = snapshot(board)
                status, out, _ = night(board, "--fresh", "--rotate", "3")
                self.assertEqual(status, 1)
                self.assertIn(said, out)
                self.assertEqual(snapshot(board), before)
                self.assertEqual(read_bytes(outside), b"not the board's\r\n")
                shutil.rmtree(board)

    def test_boards_whose_owner_cannot_be_taken_on_are_refused(self):
        # The number stays without a user entry while the accounts are held.
        with accounts_held():
            unknown = unused_uid()
            cases = [
                # (what, owner, mode, the refusal's start)
                ("root's board that others may write", 0, 0o777,
                 "Not run as root in a directory that others may write"),
                ("an owner with no user entry", unknown, 0o755,
                 "Not run as root: the directory's owner has no user entry"),
            ]
            for what, owner, mode, refusal in cases:
                with self.subTest(what):
                    board = self.work.board()
                    os.chown(board, owner, owner)
                    os.chmod(board, mode)
                    before = snapshot(board)
                    status, out, _ = night(board, "--fresh", "--rotate", "3")
                    self.assertEqual(status, 1)
                    self.assertTrue(out.startswith("kestiv-nightly: " + refusal), out)
                    self.assertEqual(snapshot(board), before)


class WhatRootHandsOn(NightTest):
    """Root's night in a board another user controls: the run gets nothing of
    root's, and no name the user plants sends root elsewhere."""

    PROBE = """#!/usr/bin/python3
import json, os, sys
fds = {}
for fd in range(1024):
    try:
        os.fstat(fd)
    except OSError:
        continue
    try:
        fds[fd] = os.readlink("/proc/self/fd/%d" % fd)
    except OSError:
        fds[fd] = "?"
with open("/proc/self/stat") as f:
    fields = f.read().rsplit(")", 1)[1].split()
with open("/proc/self/environ", "rb") as f:
    environment = dict(v.decode().split("=", 1) for v in f.read().split(b"\\0") if v)
try:
    os.close(os.open("/dev/tty", os.O_RDWR))
    terminal = True
except OSError:
    terminal = False
with open(sys.argv[0] + ".json", "w") as f:
    json.dump({"environment": environment, "fds": fds, "pid": os.getpid(),
               "session": int(fields[3]), "tty_nr": int(fields[4]), "terminal": terminal}, f)
os.execv(KESTIV, [KESTIV])
"""

    def test_the_run_holds_nothing_of_roots(self):
        # Root runs the night from a terminal, with a secret in its
        # environment and a root-only file open beyond the standard three.
        reports = os.path.join(self.work.top, "reports")
        os.mkdir(reports)
        os.chown(reports, *owner_ids())
        kestiv = os.path.join(os.path.dirname(NIGHTLY_BIN), "kestiv")
        probe = self.work.stand_in("probe", "")
        with open(probe, "w") as f:
            f.write(self.PROBE.replace("KESTIV", repr(kestiv)).replace(
                'sys.argv[0] + ".json"', repr(os.path.join(reports, "probe.json"))))
        secret = os.path.join(self.work.top, "secret")
        with open(secret, "w") as f:
            f.write("root's\n")
        os.chmod(secret, 0o600)
        held = os.open(secret, os.O_RDONLY)
        high = os.dup2(held, 251)
        primary, secondary = pty.openpty()
        board = self.work.board()
        env = {"PATH": "/usr/bin:/bin", "KESTIV": probe, "ROOT_API_TOKEN": "s3cret"}
        wrapper = subprocess.Popen(
            [os.path.join(self.work.alone, "kestiv-nightly"), "--fresh"], cwd=board, env=env,
            stdin=secondary, stdout=secondary, stderr=secondary, pass_fds=(held, high),
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        status = wrapper.wait(60)
        for fd in (held, high, secondary):
            os.close(fd)
        os.close(primary)
        self.assertEqual(status, 0)
        with open(os.path.join(reports, "probe.json")) as f:
            seen = json.load(f)
        self.assertEqual(seen["environment"], {"PATH": "/usr/bin:/bin", "HOME": "/nonexistent",
                                               "USER": OWNER, "LOGNAME": OWNER})
        fds = {int(fd): target for fd, target in seen["fds"].items()}
        self.assertEqual(sorted(fds), [0, 1, 2], fds)
        self.assertEqual(fds[0], "/dev/null")
        self.assertRegex(fds[1], r"^pipe:")
        self.assertRegex(fds[2], r"^pipe:")
        self.assertNotEqual(fds[1], fds[2])
        # A session of its own, without a terminal to push keys into.
        self.assertEqual(seen["session"], seen["pid"])
        self.assertEqual(seen["tty_nr"], 0)
        self.assertFalse(seen["terminal"])

    def test_a_link_in_the_boards_path_is_followed_only_where_root_owns_it(self):
        uid, gid = owner_ids()
        # A directory of root's, where the user's link would send the night.
        roots = os.path.join(self.work.top, "roots")
        os.mkdir(roots)
        for name in ("KESTIV.CFG", "ACTIVITY.LOG"):
            shutil.copy(os.path.join(SOURCE, "examples/board", name), roots)
        home = os.path.join(self.work.top, "home")
        os.mkdir(home)
        os.chown(home, uid, gid)
        board = self.work.board()
        cases = [
            # (the path root names, what is at the link, who owns the link)
            (os.path.join(home, "board"), roots, uid),
            (os.path.join(home, "deeper", "board"), home, uid),
        ]
        for path, target, owner in cases:
            with self.subTest(path):
                link = os.path.join(home, os.path.relpath(path, home).split("/")[0])
                os.symlink(target, link)
                os.lchown(link, owner, owner)
                before = snapshot(roots, deep=True)
                status, out, err = night(self.work.top, "--fresh", "--rotate", "0", path)
                self.assertEqual((status, out), (1, ""))
                name = pwd.getpwuid(uid).pw_name
                self.assertEqual(err, f"kestiv-nightly: the board cannot be entered: {link} is a "
                                 f"symbolic link of user {name} ({uid}), and only the "
                                 f"superuser's links and the night's own user's are followed in "
                                 f"{path}\n")
                self.assertEqual(snapshot(roots, deep=True), before)
                os.remove(link)
        # The sysop's own layout: root's link to the board is followed.
        served = os.path.join(self.work.top, "srv-bbs")
        os.symlink(board, served)
        self.assertEqual(night(self.work.top, "--fresh", served), (0, "", ""))
        self.assertTrue(os.path.exists(os.path.join(board, "KESTIV.BBS")))
        self.assert_owner_only(board)

    def test_a_staging_directory_swapped_for_a_link_changes_nothing_it_points_to(self):
        # During the run, the staging directory is renamed away and a link to
        # a private place takes its name, as a member of a board's group
        # could do.
        uid, gid = owner_ids()
        private = os.path.join(self.work.top, "private")
        os.mkdir(private)
        with open(os.path.join(private, "KESTIV.BBS"), "wb") as f:
            f.write(b"private\r\n")
        os.chmod(os.path.join(private, "KESTIV.BBS"), 0o600)
        for path in (private, os.path.join(private, "KESTIV.BBS")):
            os.chown(path, uid, gid)
        board = self.work.board()
        with open(os.path.join(board, "KESTIV.BBS"), "wb") as f:
            f.write(OLD_BBS)
        os.chown(os.path.join(board, "KESTIV.BBS"), uid, gid)
        os.chmod(os.path.join(board, "KESTIV.BBS"), 0o644)
        cfg, log = (read_bytes(os.path.join(board, n)) for n in ("KESTIV.CFG", "ACTIVITY.LOG"))
        kestiv = os.path.join(os.path.dirname(NIGHTLY_BIN), "kestiv")
        swapper = self.work.stand_in("swapper", f"mv ../KESTIV-NIGHTLY.TMP ../moved-away\n"
                                     f"ln -s {private} ../KESTIV-NIGHTLY.TMP\nexec {kestiv}\n")
        before = snapshot(private, deep=True)
        self.assertEqual(night(board, stand_in=swapper,
                               wrapper=os.path.join(self.work.alone, "kestiv-nightly")),
                         (0, "", ""))
        self.assertEqual(snapshot(private, deep=True), before)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(private, "KESTIV.BBS")).st_mode), 0o600)
        self.assertEqual(read_bytes(os.path.join(board, "KESTIV.BBS")),
                         OLD_BBS + fresh_bulletins(cfg, log)[0])
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(board, "KESTIV.BBS")).st_mode), 0o644)

    def test_a_root_boards_new_log_is_the_old_logs_owners(self):
        board = self.work.board()
        os.chown(board, 0, 0)
        os.chmod(os.path.join(board, "ACTIVITY.LOG"), 0o640)
        self.assertEqual(night(board, "--fresh", "--rotate", "3"), (0, "", ""))
        log = os.stat(os.path.join(board, "ACTIVITY.LOG"))
        self.assertEqual((log.st_uid, log.st_gid, stat.S_IMODE(log.st_mode)),
                         (*owner_ids(), 0o640))
        # The board's program, as the log's owner, can go on writing it.
        subprocess.run(["/bin/sh", "-c", "echo line >> ACTIVITY.LOG"], cwd=board, check=True,
                       preexec_fn=as_owner)

    def test_the_night_and_a_direct_run_meet_each_others_locks(self):
        kestiv = os.path.join(os.path.dirname(NIGHTLY_BIN), "kestiv")
        wrapper = os.path.join(self.work.alone, "kestiv-nightly")
        board = self.work.board()
        for name, data in (("KESTIV.BBS", OLD_BBS), ("KESTIV.SCR", OLD_SCR)):
            with open(os.path.join(board, name), "wb") as f:
                f.write(data)
            os.chown(os.path.join(board, name), *owner_ids())
        # A run at work holds KESTIV.SCR: the night does nothing, as a run
        # of kestiv would meet the lock.
        before = snapshot(board)
        with open(os.path.join(board, "KESTIV.SCR"), "rb+") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            status, out, _ = night(board, "--rotate", "3")
        self.assertEqual((status, out), (70, "kestiv-nightly: KESTIV.SCR is locked by a run of "
                                         "kestiv at work; the bulletins and the log are as they "
                                         f"were in {board}\n"))
        self.assertEqual(snapshot(board), before)
        # A direct run while the night is at work meets the night's lock,
        # and the night's bulletin is the only one added.
        slow = self.work.stand_in("slow", f"sleep 2\nexec {kestiv}\n")
        env = {"PATH": "/usr/bin:/bin", "KESTIV": slow}
        first = subprocess.Popen([wrapper], cwd=board, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE)
        time.sleep(0.8)
        direct = subprocess.run([kestiv], cwd=board, stdin=subprocess.DEVNULL,
                                capture_output=True, preexec_fn=as_owner)
        self.assertEqual(direct.returncode, 70)
        self.assertIn(b"Permission denied in module KESTIV", direct.stdout)
        self.assertEqual(first.communicate(timeout=30), (b"", None))
        self.assertEqual(first.returncode, 0)
        cfg, log = (read_bytes(os.path.join(board, n)) for n in ("KESTIV.CFG", "ACTIVITY.LOG"))
        self.assertEqual(read_bytes(os.path.join(board, "KESTIV.BBS")),
                         OLD_BBS + fresh_bulletins(cfg, log)[0])

    def test_a_program_that_cannot_be_started_is_never_handed_to_a_shell(self):
        wrapper = os.path.join(self.work.alone, "kestiv-nightly")
        marks = os.path.join(self.work.top, "marks")
        os.mkdir(marks)
        os.chown(marks, *owner_ids())
        shell_ran = os.path.join(marks, "shell-ran")
        other = os.path.join(self.work.top, "other-processor")
        with open(other, "wb") as f:
            f.write(f"echo ran by a shell > {shell_ran}\n".encode())
        os.chmod(other, 0o755)
        unrunnable = self.work.stand_in("not-executable", "exit 0\n")
        os.chmod(unrunnable, 0o644)
        missing = os.path.join(self.work.top, "missing")
        cases = [(other, "Exec format error"), (unrunnable, "Permission denied"),
                 (missing, "No such file or directory")]
        for program, reason in cases:
            with self.subTest(reason):
                board = self.work.board()
                before = snapshot(board)
                status, out, _ = night(board, "--rotate", "3", stand_in=program, wrapper=wrapper)
                self.assertEqual((status, out), (127, f"kestiv-nightly: kestiv ({program}) could "
                                                 f"not be started: {reason}; the bulletins and "
                                                 f"the log are as they were in {board}\n"))
                self.assertEqual(snapshot(board), before)
        self.assertFalse(os.path.exists(shell_ran))

    def test_a_file_size_limit_fails_the_night_with_its_line(self):
        # Bulletins past the limit: the copy fails, the night says so, and
        # puts everything back; no death by SIGXFSZ.
        board = self.work.board()
        big = OLD_BBS * 4000
        with open(os.path.join(board, "KESTIV.BBS"), "wb") as f:
            f.write(big)
        os.chown(os.path.join(board, "KESTIV.BBS"), *owner_ids())
        before = snapshot(board)
        limit = 64 * 1024
        status, out, _ = night(board, "--rotate", "3", preexec_fn=lambda: resource.setrlimit(
            resource.RLIMIT_FSIZE, (limit, limit)))
        self.assertEqual((status, out), (1, "kestiv-nightly: KESTIV.BBS could not be copied into "
                                         f"KESTIV-NIGHTLY.TMP: File too large in {board}\n"))
        self.assertEqual(snapshot(board), before)

    def test_an_owner_whose_user_and_group_numbers_differ(self):
        # A user whose primary group has another number and another name:
        # the night takes on that user and that group, not one for the other.
        if not shutil.which("useradd"):
            self.skipTest("useradd missing (Debian package passwd)")
        user, group = f"kestiv-night-{os.getpid()}", f"kestiv-boards-{os.getpid()}"
        try:
            with accounts_held():
                uid, gid = make_account(user, group)
            self.assertNotEqual(uid, gid)
            board = self.work.board()
            for entry in [board] + [os.path.join(board, n) for n in os.listdir(board)]:
                os.chown(entry, uid, gid)
            self.assertEqual(night(board, "--rotate", "3"), (0, "", ""))
            for name in ("KESTIV.BBS", "KESTIV.SCR", "ACTIVITY.LOG", "ACTIVITY.LOG.0",
                         "KESTIV-NIGHTLY.STATE"):
                info = os.stat(os.path.join(board, name))
                self.assertEqual((info.st_uid, info.st_gid), (uid, gid), name)
        finally:
            with accounts_held():
                remove_account(user, group)

    def test_a_night_run_by_a_user_follows_roots_links_and_its_own_only(self):
        # Run by the board's owner, not root: the board's path may pass a
        # link of root's or of that user's own; one of another user's stops
        # the night before it touches anything.
        if not shutil.which("useradd"):
            self.skipTest("useradd missing (Debian package passwd)")
        uid, _ = owner_ids()
        board = self.work.board()
        user, group = f"kestiv-other-{os.getpid()}", f"kestiv-others-{os.getpid()}"
        try:
            with accounts_held():
                other, _ = make_account(user, group)
            for name, owner in (("roots-link", 0), ("own-link", uid), ("others-link", other)):
                link = os.path.join(self.work.top, name)
                os.symlink(board, link)
                os.lchown(link, owner, owner)
            for name in ("roots-link", "own-link"):
                with self.subTest(name):
                    self.assertEqual(night(self.work.top, "--fresh",
                                           os.path.join(self.work.top, name),
                                           preexec_fn=as_owner), (0, "", ""))
            before = snapshot(board)
            link = os.path.join(self.work.top, "others-link")
            status, out, err = night(self.work.top, "--fresh", link, preexec_fn=as_owner)
            self.assertEqual((status, out), (1, ""))
            self.assertEqual(err, f"kestiv-nightly: the board cannot be entered: {link} is a "
                             f"symbolic link of user {user} ({other}), and only the superuser's "
                             f"links and the night's own user's are followed in {link}\n")
            self.assertEqual(snapshot(board), before)
        finally:
            with accounts_held():
                remove_account(user, group)

    def test_a_board_its_owner_cannot_enter_says_so(self):
        board = self.work.board()
        os.chmod(board, 0)
        status, out, err = night(board, "--fresh")
        self.assertEqual((status, out, err), (
            1, "", f"kestiv-nightly: the board cannot be entered: Permission denied in {board}\n"))


class TransactionOnTheRealSystem(NightTest):
    """A few real faults of the night's transaction; the rest are swept
    through the board in memory."""

    def board_with_bulletins(self):
        board = self.work.board()
        for name, data in (("KESTIV.BBS", OLD_BBS), ("KESTIV.SCR", OLD_SCR)):
            with open(os.path.join(board, name), "wb") as f:
                f.write(data)
            os.chown(os.path.join(board, name), *owner_ids())
        return board

    def test_a_night_killed_at_its_commit_is_finished_or_dropped_by_the_next(self):
        if not shutil.which("strace"):
            self.skipTest("strace missing (Debian package strace)")
        cfg, log = b"Killed Night BBS\r\n", CALL * 5
        want_bbs, want_scr = fresh_bulletins(cfg, log)
        # The first rename names the record, the second and third put the
        # bulletins in place. Killed at the first, the night did nothing;
        # at the others, the next night finishes its work before its own.
        for when, finished in ((1, False), (2, True), (3, True)):
            with self.subTest(rename=when):
                board = self.work.board({"KESTIV.CFG": cfg, "ACTIVITY.LOG": log,
                                         "KESTIV.BBS": OLD_BBS, "KESTIV.SCR": OLD_SCR})
                self.assertIn(self.killed_night(board, when)[0], (-9, 128 + 9))
                self.assertEqual(os.path.exists(os.path.join(board, "KESTIV-NIGHTLY.TMP", "COMMIT")),
                                 finished)
                with open(os.path.join(board, "ACTIVITY.LOG"), "ab") as f:
                    f.write(CALL)
                self.assertEqual(night(board, "--rotate", "3"), (0, "", ""))
                bbs, scr = (read_bytes(os.path.join(board, n)) for n in ("KESTIV.BBS", "KESTIV.SCR"))
                if finished:
                    # Both nights, each with its own calls.
                    self.assertTrue(bbs.startswith(OLD_BBS + want_bbs))
                    self.assertTrue(scr.startswith(OLD_SCR + want_scr))
                    self.assertEqual(total_calls(bbs[len(OLD_BBS + want_bbs):]), 1)
                    # The killed night's log, with the line that came after
                    # it, grew after it was counted: it stands a night as
                    # ACTIVITY.LOG.0 for more late lines.
                    self.assertEqual(read_bytes(os.path.join(board, "ACTIVITY.LOG.0")), log + CALL)
                    self.assertFalse(os.path.exists(os.path.join(board, "ACTIVITY.LOG.1")))
                else:
                    self.assertEqual(bbs, OLD_BBS + fresh_bulletins(cfg, log + CALL)[0])
                self.assertEqual(scr.count(b"Total Calls"), bbs.count(b"Total Calls"))
                self.assertEqual(read_bytes(os.path.join(board, "ACTIVITY.LOG")), b"")
                self.assert_owner_only(board)
                # A line for each night that committed, once.
                self.assertEqual([row[2] for row in history(board)],
                                 ["5", "1"] if finished else ["6"])
                shutil.rmtree(board)

    def killed_night(self, board, when):
        env = {"PATH": "/usr/bin:/bin"}
        done = subprocess.run(
            ["strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat2",
             "-e", f"inject=renameat2:signal=KILL:when={when}", NIGHTLY_BIN, "--rotate", "3"],
            cwd=board, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def test_a_failing_read_or_write_ends_the_night_with_its_reason(self):
        # The night's own copy loops meet a write that takes nothing and a
        # read that fails: each ends the night at once with the system's
        # reason, and the board is as it was.
        if not shutil.which("strace"):
            self.skipTest("strace missing (Debian package strace)")
        cases = [
            # (the file the faults are put on, the faults, the line's middle)
            ("KESTIV-NIGHTLY.TMP/ACTIVITY.LOG",
             ["-e", "inject=copy_file_range:error=EXDEV", "-e", "inject=write:retval=0"],
             "ACTIVITY.LOG could not be copied into KESTIV-NIGHTLY.TMP: Input/output error"),
            ("ACTIVITY.LOG", ["-e", "inject=pread64:error=EIO"],
             "ACTIVITY.LOG could not be read: Input/output error"),
        ]
        for path, faults, said in cases:
            with self.subTest(said):
                board = self.work.board()
                before = snapshot(board)
                done = subprocess.run(
                    ["strace", "-qq", "-o", "/dev/null", "-P", os.path.join(board, path), *faults,
                     NIGHTLY_BIN, "--rotate", "3"],
                    cwd=board, env={"PATH": "/usr/bin:/bin"}, stdin=subprocess.DEVNULL,
                    capture_output=True, timeout=60)
                self.assertEqual((done.returncode, done.stdout.decode()),
                                 (1, f"kestiv-nightly: {said} in {board}\n"))
                self.assertEqual(snapshot(board), before)
                shutil.rmtree(board)

    def test_a_status_the_system_cannot_give_ends_the_night_and_changes_nothing(self):
        # Once read as "missing": the history wiped to tonight's line, the
        # plain bulletin's earlier nights dropped. Each is now a bad night
        # with the system's reason, and the board is as it was.
        if not shutil.which("strace"):
            self.skipTest("strace missing (Debian package strace)")
        for name in ("KESTIV-NIGHTLY.LOG", "KESTIV.BBS", "ACTIVITY.LOG.0"):
            with self.subTest(name):
                board = self.board_with_bulletins()
                self.assertEqual(night(board, "--rotate", "3")[0], 0)
                with open(os.path.join(board, "ACTIVITY.LOG"), "ab") as f:
                    f.write(CALL)
                before = snapshot(board)
                history_before = read_bytes(os.path.join(board, HISTORY))
                done = subprocess.run(
                    ["strace", "-qq", "-o", "/dev/null", "-P", os.path.join(board, name),
                     "-e", "inject=statx,newfstatat:error=EIO", NIGHTLY_BIN, "--rotate", "3"],
                    cwd=board, env=TRACED_ENV, stdin=subprocess.DEVNULL,
                    capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 1, done.stdout)
                line = done.stdout.decode()
                self.assertIn(": Input/output error", line)
                if name == HISTORY:
                    # The history as it was: the night stopped before its
                    # commit, or, where only the history's own reads
                    # failed, after it, with its line waiting for the next.
                    self.assertEqual(read_bytes(os.path.join(board, HISTORY)), history_before)
                    self.assertRegex(line, r"^kestiv-nightly: (KESTIV-NIGHTLY.LOG could not be "
                                           r"|the night's line waits for KESTIV-NIGHTLY.LOG: )")
                else:
                    self.assertTrue(line.startswith(f"kestiv-nightly: {name} could not be "), line)
                    self.assertEqual(snapshot(board), before)
                self.assertEqual(night(board, "--rotate", "3")[0], 0)
                # Every line counted once, by one good night each.
                self.assertEqual(sum(int(row[2]) for row in history(board) if row[1] == "0"), 61)
                shutil.rmtree(board)

    def test_a_kestiv_started_while_the_new_bulletins_go_in_place_meets_the_lock(self):
        # The night holds the old bulletins under kestiv's lock until the
        # new ones stand at their names: a kestiv started by hand in that
        # moment ends with 70 and writes nothing, instead of appending to a
        # bulletin that is then swapped away. The night is held there by
        # strace, at its first exchange of names.
        if not shutil.which("strace"):
            self.skipTest("strace missing (Debian package strace)")
        board = self.board_with_bulletins()
        held = subprocess.Popen(
            ["strace", "-qq", "-o", "/dev/null",
             "-e", "inject=renameat2:delay_enter=2000000:when=2", NIGHTLY_BIN, "--rotate", "3"],
            cwd=board, env=TRACED_ENV, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE)
        try:
            time.sleep(1)
            direct = subprocess.run([KESTIV], cwd=board, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=60)
        finally:
            out, _ = held.communicate(timeout=60)
        self.assertEqual(direct.returncode, 70, direct.stdout[-200:])
        self.assertEqual((held.returncode, out), (0, b""))
        want_bbs, _ = fresh_bulletins(*(read_bytes(os.path.join(SOURCE, "examples/board", n))
                                        for n in ("KESTIV.CFG", "ACTIVITY.LOG")))
        self.assertEqual(read_bytes(os.path.join(board, "KESTIV.BBS")), OLD_BBS + want_bbs)
        shutil.rmtree(board)

    def test_a_file_system_without_the_exchange_gets_the_pair_by_renames(self):
        # renameat2 refused as by a file system that has neither the
        # exchange nor the rename without replacing: the night goes by three
        # renames and by a second name, and the pair is the same.
        if not shutil.which("strace"):
            self.skipTest("strace missing (Debian package strace)")
        board = self.board_with_bulletins()
        done = subprocess.run(
            ["strace", "-qq", "-o", "/dev/null", "-e", "inject=renameat2:error=EINVAL",
             NIGHTLY_BIN, "--rotate", "3"],
            cwd=board, env=TRACED_ENV, stdin=subprocess.DEVNULL,
            capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout), (0, b""))
        want_bbs, want_scr = fresh_bulletins(*(read_bytes(os.path.join(SOURCE, "examples/board", n))
                                               for n in ("KESTIV.CFG", "ACTIVITY.LOG")))
        self.assertEqual(read_bytes(os.path.join(board, "KESTIV.BBS")), OLD_BBS + want_bbs)
        self.assertEqual(read_bytes(os.path.join(board, "KESTIV.SCR")), OLD_SCR + want_scr)
        self.assertFalse(os.path.exists(os.path.join(board, "KESTIV-NIGHTLY.TMP")))
        shutil.rmtree(board)

    def test_a_night_started_with_its_children_ignored_still_learns_how_kestiv_ended(self):
        # A caller that ignores SIGCHLD hands that on: the system would take
        # the run's end away. The night waits for its run as its own.
        board = self.work.board()
        ignored = lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN)
        self.assertEqual(night(board, "--rotate", "3", preexec_fn=ignored), (0, "", ""))
        os.remove(os.path.join(board, "KESTIV.CFG"))
        status, out, _ = night(board, "--rotate", "3", preexec_fn=ignored)
        self.assertEqual(status, 53, out)
        shutil.rmtree(board)

    def test_a_full_disk_during_the_count_changes_nothing(self):
        top = tempfile.mkdtemp(dir=self.work.top)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0755", "tmpfs", top],
                          capture_output=True).returncode != 0:
            self.skipTest("no tmpfs can be mounted here")
        try:
            board = os.path.join(top, "board")
            os.mkdir(board)
            files = {"KESTIV.CFG": b"Full Disk BBS\r\n", "ACTIVITY.LOG": CALL * 4000,
                     "KESTIV.BBS": OLD_BBS, "KESTIV.SCR": OLD_SCR}
            for name, data in files.items():
                with open(os.path.join(board, name), "wb") as f:
                    f.write(data)
            for name in [""] + list(files):
                os.chown(os.path.join(board, name), *owner_ids())
            before = snapshot(board)
            status, out, _ = night(board, "--rotate", "3")
            self.assertEqual((status, out), (
                1, "kestiv-nightly: ACTIVITY.LOG could not be copied into KESTIV-NIGHTLY.TMP: No "
                f"space left on device in {board}\n"))
            self.assertEqual(snapshot(board), before)
        finally:
            subprocess.run(["umount", top])


class HistoryAndTrend(NightTest):
    """The history's line and the trend come after the night's transaction:
    real faults there cost a line, and every line the nights print stands
    in the history once, in order."""

    def expect_every_line_once(self, board, said, written):
        rows = history(board)
        bad = [row[16] for row in rows if row[1] not in ("0", "")]
        self.assertEqual(bad, said)
        self.assertEqual(sum(int(row[2]) for row in rows if row[1] == "0"), written)

    def traced_night(self, board, faults, *options, follow=True):
        done = subprocess.run(["strace", *(["-f"] if follow else []), "-qq", "-o", "/dev/null",
                               *faults, NIGHTLY_BIN, *options], cwd=board, env=TRACED_ENV,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return done.returncode, done.stdout.decode()

    def test_a_request_to_end_all_through_the_night_is_honoured_and_says_what_stands(self):
        # SIGTERM at the Nth call of each kind of system call the wrapper
        # makes, for every N until no kind has that many (every fourth N
        # under the sanitizers, whose nights cost far more): so at points
        # all through the night. The night ends with 143 and a line that
        # says what stands, or, before its commit, changes nothing (before
        # it has started to record requests, it ends by the signal itself);
        # the next night loses and cuts no line, and every line printed is
        # in the history once.
        if not shutil.which("strace"):
            self.skipTest("strace missing (Debian package strace)")
        options = ("--fresh", "--rotate", "3", "--trend")
        stride = 4 if b"__asan_init" in read_bytes(NIGHTLY_BIN) else 1
        model = self.work.board({"KESTIV.CFG": b"Night Owl BBS\r\n", "ACTIVITY.LOG": CALL * 60})
        self.assertEqual(night(model, *options), (0, "", ""))
        with open(os.path.join(model, "ACTIVITY.LOG"), "ab") as f:
            f.write(CALL)
        when = 1
        while True:
            with self.subTest(call=when):
                board = model + f"-{when}"
                subprocess.run(["cp", "-a", model, board], check=True)
                status, out = self.traced_night(
                    board, ["-e", f"inject=all:signal=TERM:when={when}"], *options, follow=False)
                said = out.splitlines()
                if status == -signal.SIGTERM:
                    self.assertEqual(said, [])
                elif status != 0:
                    self.assertEqual(status, 128 + signal.SIGTERM, out)
                    self.assertRegex(said[-1], r"^kestiv-nightly: ended by SIGTERM; (the bulletins "
                                               r"and the log are as they were|tonight's night is "
                                               r"done; the trend bulletin waits for the next "
                                               r"night) in ")
                self.assertEqual(night(board, *options), (0, "", ""))
                self.expect_every_line_once(board, said, 61)
                shutil.rmtree(board)
            if status == 0 and not said:
                break  # no kind of call comes that often
            when += stride

    def test_a_request_to_end_while_the_last_night_is_finished_says_so(self):
        # A night killed once its record is written; the next is asked to
        # end while it finishes that one: it finishes it, begins nothing of
        # its own, and says so.
        if not shutil.which("strace"):
            self.skipTest("strace missing (Debian package strace)")
        board = self.work.board({"KESTIV.CFG": b"Night Owl BBS\r\n", "ACTIVITY.LOG": CALL * 60})
        status, _ = self.traced_night(board, ["-e", "trace=renameat2",
                                              "-e", "inject=renameat2:signal=KILL:when=2"],
                                      "--rotate", "3", follow=False)
        self.assertIn(status, (-9, 128 + 9))
        self.assertTrue(os.path.exists(os.path.join(board, "KESTIV-NIGHTLY.TMP", "COMMIT")))
        with open(os.path.join(board, "ACTIVITY.LOG"), "ab") as f:
            f.write(CALL)
        status, out = self.traced_night(board, ["-e", "trace=renameat2",
                                                "-e", "inject=renameat2:signal=TERM:when=1"],
                                        "--rotate", "3", follow=False)
        self.assertEqual((status, out), (128 + signal.SIGTERM,
                                         "kestiv-nightly: ended by SIGTERM; the last night is "
                                         f"finished; tonight's was not begun in {board}\n"))
        self.assertFalse(os.path.exists(os.path.join(board, "KESTIV-NIGHTLY.TMP")))
        self.assertEqual(night(board, "--rotate", "3"), (0, "", ""))
        self.expect_every_line_once(board, out.splitlines(), 61)

    def test_a_reader_gone_from_the_output_keeps_the_line_in_the_history(self):
        # `kestiv-nightly BOARD | true`: the night's line goes to the
        # history, and the night ends as it would have.
        board = self.work.board({"ACTIVITY.LOG": CALL})
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            done = subprocess.run([NIGHTLY_BIN, "--rotate", "3"], cwd=board,
                                  env={"PATH": "/usr/bin:/bin"}, stdin=subprocess.DEVNULL,
                                  stdout=write_end, stderr=subprocess.PIPE, timeout=60)
        finally:
            os.close(write_end)
        # kestiv's own status for a missing KESTIV.CFG, and its line.
        self.assertEqual(done.returncode, 53, done.stderr)
        (row,) = history(board)
        self.assertEqual(row[1], "53")
        self.assertRegex(row[16], r"^File not found in module KESTIV ")

    def test_a_first_night_whose_renames_or_removals_fail_keeps_every_line_once(self):
        # EIO at each rename in turn (the new history's among them), and at
        # each removal (the record's, the staging directory's), on a board's
        # first night: the nights after it finish what is left, and every
        # committed night's calls and every printed line are in the history
        # once.
        if not shutil.which("strace"):
            self.skipTest("strace missing (Debian package strace)")
        options = ("--fresh", "--rotate", "3", "--trend")
        for calls, count in (("renameat2,rename,renameat", 6), ("unlinkat,unlink,rmdir", 7)):
            for when in range(1, count + 1):
                with self.subTest(calls=calls, when=when):
                    # A log without the sample's end-of-file byte, after
                    # which no line is read.
                    board = self.work.board({"KESTIV.CFG": b"First Night BBS\r\n",
                                             "ACTIVITY.LOG": CALL * 60})
                    status, out = self.traced_night(
                        board, ["-e", f"trace={calls}",
                                "-e", f"inject={calls}:error=EIO:when={when}"], *options)
                    said = out.splitlines()
                    self.assertEqual(status != 0, bool(said), out)
                    # The board's program writes its log as the owner, and
                    # makes it where the night could not.
                    with open(os.path.join(board, "ACTIVITY.LOG"), "ab") as f:
                        f.write(CALL)
                    os.chown(os.path.join(board, "ACTIVITY.LOG"), *owner_ids())
                    self.assertEqual(night(board, *options), (0, "", ""))
                    self.assertEqual(night(board, *options), (0, "", ""))
                    self.expect_every_line_once(board, said, 61)
                    self.assertNotIn("KESTIV-NIGHTLY.WAIT", os.listdir(board))
                    shutil.rmtree(board)

    def test_a_history_the_owner_may_not_write_costs_a_line_a_night(self):
        # chmod 000 on the history for two nights: each night's bulletins
        # and logs go on, its lines wait; given back, every line goes in,
        # once and in order.
        board = self.work.board({"KESTIV.CFG": b"Night Owl BBS\r\n", "ACTIVITY.LOG": CALL * 3})
        self.assertEqual(night(board, "--rotate", "3", "--trend"), (0, "", ""))
        os.chmod(os.path.join(board, HISTORY), 0)
        said = []
        for calls in (1, 2):
            with open(os.path.join(board, "ACTIVITY.LOG"), "ab") as f:
                f.write(CALL * calls)
            status, out, _ = night(board, "--rotate", "3", "--trend")
            self.assertEqual(status, 1, out)
            self.assertRegex(out, r"^kestiv-nightly: the night's line waits for "
                                  r"KESTIV-NIGHTLY.LOG: Permission denied; ")
            said += out.splitlines()
            self.assertNotIn("KESTIV-NIGHTLY.TMP", os.listdir(board))
        os.chmod(os.path.join(board, HISTORY), 0o644)
        self.assertEqual(night(board, "--rotate", "3", "--trend"), (0, "", ""))
        self.expect_every_line_once(board, said, 6)
        self.assertEqual([row[1] for row in history(board)], ["0", "0", "1", "0", "1", "0"])
        self.assertNotIn("KESTIV-NIGHTLY.WAIT", os.listdir(board))

    def test_a_history_of_one_huge_line_is_read_in_bounded_memory_and_time(self):
        # The heading and then a gigabyte of zeros, as a power cut may leave:
        # the night ends within its time and the grace, holding little.
        board = self.work.board()
        path = os.path.join(board, HISTORY)
        with open(path, "wb") as f:
            f.write(",".join(HISTORY_HEADING).encode() + b"\r\n")
            f.truncate(1 << 30)
        os.chown(path, *owner_ids())
        measure = ("import resource, subprocess, sys\n"
                   "done = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL,\n"
                   "                      stdout=subprocess.PIPE)\n"
                   "peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss\n"
                   "print(done.returncode, peak, done.stdout.decode().strip())\n")
        start = time.monotonic()
        done = subprocess.run(["/usr/bin/python3", "-c", measure, NIGHTLY_BIN, "--rotate", "3",
                               "--trend", "--timeout", "5"], cwd=board,
                              env={"PATH": "/usr/bin:/bin"}, capture_output=True, timeout=120)
        took = time.monotonic() - start
        status, peak_kib, said = done.stdout.decode().split(" ", 2)
        self.assertIn(int(status), (0, 1, 124), said)
        self.assertLess(took, 5 + 5 + 20)
        # Under the address sanitizer its own shadow memory is most of it.
        if b"__asan_init" not in read_bytes(NIGHTLY_BIN):
            self.assertLess(int(peak_kib), 64 * 1024, "KiB at the most")


class WithoutBirthTimes(NightTest):
    """A board on an ext4 made with 128-byte inodes, as older and small ones
    are: it keeps no birth time, and a new file takes a removed one's inode
    number."""

    def test_a_new_log_at_a_removed_ones_number_is_counted_from_its_start(self):
        if not shutil.which("mkfs.ext4"):
            self.skipTest("mkfs.ext4 missing (Debian package e2fsprogs)")
        image = os.path.join(self.work.top, "ext4.img")
        mount = os.path.join(self.work.top, "mnt")
        os.mkdir(mount)
        with open(image, "wb") as f:
            f.truncate(32 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-I", "128", image], check=True,
                       capture_output=True)
        if subprocess.run(["mount", "-o", "loop", image, mount], capture_output=True).returncode:
            self.skipTest("a loop mount is refused here")
        try:
            board = os.path.join(mount, "board")
            os.mkdir(board)
            os.chown(board, *owner_ids())
            written = 0
            numbers = set()
            # The same lines in every log: only the file's identity tells a
            # new log from the one counted.
            for night_number in range(6):
                for name in os.listdir(board):
                    if name.startswith("ACTIVITY.LOG"):
                        os.remove(os.path.join(board, name))
                for name, data in (("KESTIV.CFG", b"Reuse BBS\r\n"), ("ACTIVITY.LOG", CALL * 40)):
                    with open(os.path.join(board, name), "wb") as f:
                        f.write(data)
                    os.chown(os.path.join(board, name), *owner_ids())
                numbers.add(os.stat(os.path.join(board, "ACTIVITY.LOG")).st_ino)
                written += 40
                self.assertEqual(night(board, "--fresh", "--rotate", "0"), (0, "", ""))
            self.assertLess(len(numbers), 6, "no inode number came back")
            self.assertEqual(sum(int(row[2]) for row in history(board) if row[1] == "0"), written)
        finally:
            subprocess.run(["umount", mount], check=True)


class ConcurrentWriter(NightTest):
    WRITER = """
import os, sys, time
count = 0
while not os.path.exists(sys.argv[1]):
    with open("ACTIVITY.LOG", "ab") as log:
        # Some lines come a moment after the log was opened, as from a
        # board that opens its log before it has the line ready.
        if count % 3 == 0:
            time.sleep(0.005)
        log.write(b"[%08d] - caller logged on\\r\\n" % count)
    count += 1
print(count)
"""

    def test_every_line_is_counted_exactly_once_over_many_nights(self):
        # A board that opens, appends to and closes its log for each line,
        # all through nights run back to back; some of them bad.
        board = self.work.board({"KESTIV.CFG": b"Busy Board\r\n", "ACTIVITY.LOG": b""})
        stop = os.path.join(self.work.top, "stop")
        bad_night = os.path.join(self.work.top, "bad-night")
        stand_in = self.work.stand_in(
            "sometimes-failing", f"if [ -e {bad_night} ]; then exit 57; fi\nexec {KESTIV}\n")
        wrapper = os.path.join(self.work.alone, "kestiv-nightly")
        writer = subprocess.Popen(["/usr/bin/python3", "-c", self.WRITER, stop], cwd=board,
                                  stdout=subprocess.PIPE, preexec_fn=as_owner)
        counted = 0
        nights = 24
        for number in range(nights):
            # A writer's line comes within moments of its open; the nights
            # are further apart than that, as real nights are.
            time.sleep(0.1)
            bad = number % 5 == 3
            if bad:
                open(bad_night, "w").close()
            status, out, _ = night(board, "--fresh", "--rotate", "100", stand_in=stand_in,
                                   wrapper=wrapper)
            if bad:
                os.remove(bad_night)
                self.assertEqual(status, 57, out)
            else:
                self.assertEqual((status, out), (0, ""))
                counted += total_calls(read_bytes(os.path.join(board, "KESTIV.BBS")))
        open(stop, "w").close()
        written = int(writer.communicate(timeout=60)[0])
        time.sleep(0.1)
        self.assertEqual(night(board, "--fresh", "--rotate", "100", stand_in=stand_in,
                               wrapper=wrapper)[0], 0)
        counted += total_calls(read_bytes(os.path.join(board, "KESTIV.BBS")))
        print(f"{written} lines over {nights + 1} nights", file=sys.stderr)
        self.assertEqual(counted, written)
        self.assertGreater(written, 300)
        # The history: a line a night, the bad ones with their status, and
        # the good ones' calls add up to every line.
        rows = history(board)
        self.assertEqual([row[1] for row in rows],
                         ["57" if n % 5 == 3 else "0" for n in range(nights)] + ["0"])
        self.assertEqual(sum(int(row[2]) for row in rows if row[1] == "0"), written)
        # The logs hold every line once: none was moved, copied or put back.
        lines = b""
        for name in ["ACTIVITY.LOG"] + [f"ACTIVITY.LOG.{n}" for n in range(101)]:
            path = os.path.join(board, name)
            if os.path.exists(path):
                lines += read_bytes(path)
        numbers = [int(n) for n in re.findall(rb"\[(\d{8})\]", lines)]
        self.assertEqual(sorted(numbers), list(range(written)))
        self.assert_owner_only(board)


def left_running(pids, seconds):
    """Those of `pids` still running after up to `seconds` (an ended one
    that nobody has waited for yet is no longer running)."""
    deadline = time.monotonic() + seconds
    while True:
        running = []
        for pid in pids:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                        running.append(pid)
            except FileNotFoundError:
                pass
        if not running or time.monotonic() >= deadline:
            return running
        time.sleep(0.05)


class WhatTheNightLeavesRunning(NightTest):
    """Nothing of a run outlives its night, however the night ends, and
    nothing of it makes the night wait."""

    def setUp(self):
        super().setUp()
        # Where the stand-ins, as the owner, write down their processes.
        self.marks = os.path.join(self.work.top, "marks")
        os.mkdir(self.marks)
        os.chown(self.marks, *owner_ids())
        self.wrapper = os.path.join(self.work.alone, "kestiv-nightly")

    def started(self, board, script, *options):
        """A night whose stand-in runs `script`, once the stand-in has
        written its own number to MARKS/run."""
        stand_in = self.work.stand_in("stand-in", f"echo $$ > {self.marks}/run.new\n"
                                      f"mv {self.marks}/run.new {self.marks}/run\n" + script)
        process = subprocess.Popen([self.wrapper, *options], cwd=board,
                                   env={"PATH": "/usr/bin:/bin", "KESTIV": stand_in},
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.mark("run")) and time.monotonic() < deadline:
            time.sleep(0.05)
        return process

    def mark(self, name):
        return os.path.join(self.marks, name)

    def marked(self, name):
        with open(self.mark(name)) as f:
            return int(f.read())

    def test_a_killed_wrapper_takes_its_run_with_it(self):
        night = self.started(self.work.board(), "exec sleep 1000\n")
        run = self.marked("run")
        night.kill()
        night.communicate(timeout=30)
        self.assertEqual(left_running([run], 3), [])

    def test_a_request_to_end_ends_the_run_and_all_it_started(self):
        for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal_number.name):
                for name in ("run", "leftover"):
                    if os.path.exists(self.mark(name)):
                        os.remove(self.mark(name))
                board = self.work.board()
                before = snapshot(board)
                night = self.started(board, f"setsid sleep 1000 &\n"
                                     f"echo $! > {self.marks}/leftover\nexec sleep 1000\n",
                                     "--timeout", "600")
                run = self.marked("run")
                time.sleep(0.2)
                leftover = self.marked("leftover")
                start = time.monotonic()
                night.send_signal(signal_number)
                out, _ = night.communicate(timeout=60)
                # The wrapper ended of its own accord, well before its limit,
                # with 128 + the signal's number and its line, the board as
                # it was but for that line in the history.
                self.assertLess(time.monotonic() - start, 20)
                self.assertEqual(left_running([run, leftover], 3), [])
                self.assertEqual(night.returncode, 128 + signal_number)
                self.assertEqual(out.decode(), f"kestiv-nightly: ended by {signal_number.name}; "
                                 f"the bulletins and the log are as they were in {board}\n")
                self.assertEqual(snapshot(board), before)
                self.assertEqual([row[1] for row in history(board)], [str(128 + signal_number)])

    def test_a_leftover_of_the_run_neither_holds_the_night_nor_outlives_it(self):
        board = self.work.board()
        start = time.monotonic()
        night = self.started(board, f"setsid sleep 1000 &\necho $! > {self.marks}/leftover\n"
                             f"exec {KESTIV}\n", "--timeout", "600")
        self.assertEqual(night.communicate(timeout=120), (b"", None))
        self.assertEqual(night.returncode, 0)
        self.assertLess(time.monotonic() - start, 60)
        self.assertEqual(left_running([self.marked("leftover")], 3), [])

    def test_a_first_night_under_root_umask_000_makes_no_file_others_may_write(self):
        board = self.work.board()
        stand_in = self.work.stand_in("umask", f"umask > {self.marks}/umask\nexec {KESTIV}\n")
        self.assertEqual(night(board, stand_in=stand_in, wrapper=self.wrapper,
                               preexec_fn=lambda: os.umask(0)), (0, "", ""))
        with open(self.mark("umask")) as f:
            self.assertEqual(f.read(), "0022\n")
        for name in ("KESTIV.BBS", "KESTIV.SCR", HISTORY):
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(board, name)).st_mode), 0o644, name)

    def test_a_kestiv_its_owner_cannot_reach_is_not_started_for_that_reason(self):
        # Under a folder of root's that nobody else may search.
        locked = os.path.join(self.work.top, "locked")
        os.mkdir(locked, 0o700)
        shutil.copy(KESTIV, os.path.join(locked, "kestiv"))
        cases = [
            # ($KESTIV, PATH, the name in the line)
            (os.path.join(locked, "kestiv"), "/usr/bin:/bin", os.path.join(locked, "kestiv")),
            (None, f"{locked}:/usr/bin:/bin", "kestiv"),
        ]
        for program, path, name in cases:
            with self.subTest(path=path, program=program):
                board = self.work.board()
                before = snapshot(board)
                self.assertEqual(night(board, stand_in=program, wrapper=self.wrapper, path=path), (
                    127, f"kestiv-nightly: kestiv ({name}) could not be started: Permission "
                    f"denied; the bulletins and the log are as they were in {board}\n", ""))
                self.assertEqual(snapshot(board), before)


class Examples(unittest.TestCase):
    def test_the_service_and_timer_as_systemd_reads_them(self):
        if not shutil.which("systemd-analyze"):
            self.skipTest("systemd-analyze missing (Debian package systemd)")
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(SOURCE, "examples/kestiv.service")) as f:
                unit = f.read()
            self.assertIn("\nExecStart=/usr/bin/kestiv-nightly --fresh --rotate 30 --trend\n", unit)
            self.assertNotRegex(unit, r"\nExecStart(Pre|Post)=")
            self.assertRegex(unit, r"\nTimeoutStartSec=\d+")
            self.assertIn("\nStandardInput=null\n", unit)
            with open(os.path.join(work, "kestiv.service"), "w") as f:
                f.write(unit.replace("/usr/bin/kestiv-nightly", NIGHTLY_BIN)
                        .replace("/srv/bbs", work))
            shutil.copy(os.path.join(SOURCE, "examples/kestiv.timer"), work)
            done = subprocess.run(["systemd-analyze", "verify", "kestiv.service", "kestiv.timer"],
                                  cwd=work, capture_output=True, text=True)
            self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))

    def test_the_template_units_run_one_board_an_instance_as_its_owner(self):
        if not shutil.which("systemd-analyze"):
            self.skipTest("systemd-analyze missing (Debian package systemd)")
        work = Work()
        try:
            boards = [work.board(), work.board()]
            with open(os.path.join(SOURCE, "examples/kestiv-nightly@.service")) as f:
                unit = f.read()
            self.assertNotRegex(unit, r"\n(User|WorkingDirectory|ExecStart(Pre|Post))=")
            self.assertIn("\nStandardInput=null\n", unit)
            start = re.search(r"\nExecStart=(.*)\n", unit).group(1)
            self.assertEqual(shlex.split(start)[0], "/usr/bin/kestiv-nightly")
            with open(os.path.join(work.top, "kestiv-nightly@.service"), "w") as f:
                f.write(unit.replace("/usr/bin/kestiv-nightly", NIGHTLY_BIN))
            shutil.copy(os.path.join(SOURCE, "examples/kestiv-nightly@.timer"), work.top)
            for board in boards:
                instance = subprocess.run(["systemd-escape", "--path", board], check=True,
                                          capture_output=True, text=True).stdout.strip()
                done = subprocess.run(
                    ["systemd-analyze", "verify", f"./kestiv-nightly@{instance}.service",
                     f"./kestiv-nightly@{instance}.timer"],
                    cwd=work.top, capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
                # What the service runs for the instance, as root: the night
                # takes the board owner's identity itself.
                command = [word.replace("%f", board) for word in shlex.split(start)]
                command[0] = NIGHTLY_BIN
                ran = subprocess.run(command, cwd="/", env={"PATH": "/usr/bin:/bin"},
                                     stdin=subprocess.DEVNULL, capture_output=True)
                self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (0, b"", b""))
                self.assertTrue(os.path.exists(os.path.join(board, "KESTIV.BBS")))
                uid, _ = owner_ids()
                for name, (owner, _) in snapshot(board).items():
                    self.assertEqual(owner, uid, name)
        finally:
            work.remove()

    def test_the_scheduled_task_parses_with_its_fields(self):
        ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
        task = ElementTree.parse(os.path.join(SOURCE, "examples/kestiv-task.xml")).getroot()
        self.assertEqual(task.tag, "{%s}Task" % ns["t"])
        action = task.find("t:Actions/t:Exec", ns)
        self.assertTrue(action.find("t:Command", ns).text.endswith("kestiv-nightly.exe"))
        self.assertEqual(action.find("t:Arguments", ns).text, "--fresh --rotate 30 --trend")
        self.assertTrue(action.find("t:WorkingDirectory", ns).text)
        # Whether the sysop is logged on or not: a password logon.
        self.assertEqual(task.find("t:Principals/t:Principal/t:LogonType", ns).text, "Password")
        limit = task.find("t:Settings/t:ExecutionTimeLimit", ns).text
        self.assertRegex(limit, r"^PT\d+[HMS]")
        self.assertIsNotNone(task.find("t:Triggers/t:CalendarTrigger/t:ScheduleByDay", ns))

    def test_the_task_and_the_windows_readme_agree(self):
        # What the task's comment and README.txt say of the import: the same
        # account, the program's path in Command and the board's folder in
        # WorkingDirectory.
        with open(os.path.join(SOURCE, "examples/kestiv-task.xml")) as f:
            task = f.read()
        with open(os.path.join(SOURCE, "packaging/windows/README.txt.in")) as f:
            readme = f.read()
        accounts = {text: set(re.findall(r"/RU (\S+)", text)) for text in (task, readme)}
        self.assertEqual(accounts[task], accounts[readme])
        self.assertEqual(len(accounts[task]), 1)
        comment = re.search(r"<!--(.*?)-->", task, re.S).group(1)
        self.assertRegex(" ".join(comment.split()), r"in Command the path of kestiv-nightly\.exe")
        self.assertRegex(" ".join(comment.split()), r"in WorkingDirectory the board's folder")
        self.assertIn("the path of kestiv-nightly.exe in <Command>", " ".join(readme.split()))
        self.assertIn("the board's folder in <WorkingDirectory>", " ".join(readme.split()))


if __name__ == "__main__":
    SOURCE, KESTIV, NIGHTLY = (os.path.abspath(a) for a in sys.argv[1:4])
    # Any further arguments name the tests to run.
    if os.geteuid() != 0:
        print("SKIP: the nightly tests run as root, with boards of the user nobody")
        sys.exit(77)
    work = tempfile.mkdtemp(prefix="kestiv-nightly-bin-")
    os.chmod(work, 0o755)
    try:
        # The wrapper as installed, beside the kestiv it runs.
        shutil.copy(KESTIV, os.path.join(work, "kestiv"))
        NIGHTLY_BIN = os.path.join(work, "kestiv-nightly")
        shutil.copy(NIGHTLY, NIGHTLY_BIN)
        program = unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2, exit=False)
    finally:
        shutil.rmtree(work)
    sys.exit(0 if program.result.wasSuccessful() else 1)
