"""Runs the built kestiv on real boards in temporary directories and checks
what real faults of the file system make of a run: the report on standard
output, the exit status, and what is left of the bulletin files.

Usage: real_faults_test.py PATH_TO_KESTIV
"""
import fcntl
import os
import pwd
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

KESTIV = None
AS_ROOT = os.geteuid() == 0
NOBODY = pwd.getpwnam("nobody").pw_uid if AS_ROOT else None

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_files import BOARD_NAME as BOARD  # noqa: E402
from board_files import COLOUR_SIZE, LOG, PLAIN_SIZE, report_pattern  # noqa: E402
from board_files import STRACE, UNDER_STRACE, device_of_its_own  # noqa: E402

SAMPLE_BOARD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                            "board")


def manual_addresses():
    """The addresses the manual's table of failure addresses lists."""
    page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc", "kestiv.1")
    with open(page) as f:
        section = f.read().split(".SH FAILURE ADDRESSES", 1)[1].split("\n.SH ", 1)[0]
    return set(re.findall(r"^([0-9A-F]{4}:[0-9A-F]{4})\t", section, re.M))


MANUAL_ADDRESSES = manual_addresses()


class Board:
    """A board directory with a configuration and an activity log."""

    def __init__(self, config=BOARD + b"\r\n", log=LOG):
        self.path = tempfile.mkdtemp(prefix="kestiv-")
        os.chmod(self.path, 0o755)
        if config is not None:
            self.put("KESTIV.CFG", config)
        if log is not None:
            self.put("ACTIVITY.LOG", log)

    def put(self, name, data, mode=0o644):
        path = os.path.join(self.path, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        return path

    def file(self, name):
        return os.path.join(self.path, name)

    def read(self, name):
        with open(self.file(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.lexists(self.file(name))

    def run(self, as_nobody=False, file_size_limit=None):
        def prepare():
            if file_size_limit is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
            if as_nobody and AS_ROOT:
                os.setgid(65534)
                os.setuid(NOBODY)

        if as_nobody and AS_ROOT:
            os.chown(self.path, NOBODY, -1)  # nobody's own board
        done = subprocess.run([KESTIV], cwd=self.path, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              preexec_fn=prepare, timeout=60)
        return done.returncode, done.stdout

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class RealFaults(unittest.TestCase):
    def setUp(self):
        self.board = Board()

    def tearDown(self):
        self.board.remove()

    def expect_failure(self, result, number, text, address=None):
        status, output = result
        self.assertEqual(status, number, output)
        self.assertRegex(output, report_pattern(text))
        # Every address a run reports can be looked up in the manual.
        reported = report_pattern(text).search(output).group(1).decode()
        self.assertIn(reported, MANUAL_ADDRESSES)
        if address:
            self.assertEqual(reported, address)

    def test_normal_run_appends_both_bulletins(self):
        status, output = self.board.run()
        self.assertEqual(status, 0)
        self.assertNotIn(b" in module KESTIV", output)
        self.assertEqual(len(self.board.read("KESTIV.BBS")), PLAIN_SIZE)
        self.assertEqual(len(self.board.read("KESTIV.SCR")), COLOUR_SIZE)
        self.board.run()
        self.assertEqual(self.board.read("KESTIV.BBS"),
                         self.board.read("KESTIV.BBS")[:PLAIN_SIZE] * 2)

    def test_input_files_missing_empty_unreadable_or_directories(self):
        cases = [
            ("KESTIV.CFG", "missing", 53, "File not found", "0002:0001"),
            ("KESTIV.CFG", "empty", 62, "Input past end of file", "0002:0002"),
            ("KESTIV.CFG", "unreadable", 75, "Path/File access error", "0002:0001"),
            ("KESTIV.CFG", "directory", 75, "Path/File access error", "0002:0002"),
            ("ACTIVITY.LOG", "missing", 53, "File not found", "0003:0001"),
            ("ACTIVITY.LOG", "unreadable", 75, "Path/File access error", "0003:0001"),
            ("ACTIVITY.LOG", "directory", 75, "Path/File access error", "0003:0002"),
        ]
        for name, state, number, text, address in cases:
            with self.subTest(name=name, state=state):
                board = Board()
                try:
                    os.remove(board.file(name))
                    if state == "empty":
                        board.put(name, b"")
                    elif state == "unreadable":
                        board.put(name, b"x\r\n", mode=0o200)
                    elif state == "directory":
                        os.mkdir(board.file(name))
                    board.put("KESTIV.BBS", b"old")
                    self.expect_failure(board.run(as_nobody=True), number, text, address)
                    self.assertEqual(board.read("KESTIV.BBS"), b"old")
                    self.assertFalse(board.exists("KESTIV.SCR"))
                finally:
                    board.remove()

    def test_empty_activity_log_gives_zero_bulletins(self):
        self.board.put("ACTIVITY.LOG", b"")
        status, _ = self.board.run()
        self.assertEqual(status, 0)
        self.assertIn(b"Total Calls       :     0", self.board.read("KESTIV.BBS"))

    def test_read_only_plain_bulletin(self):
        self.board.put("KESTIV.BBS", b"old bulletins\x1a", mode=0o444)
        self.expect_failure(self.board.run(as_nobody=True), 75, "Path/File access error",
                            "0004:0002")
        self.assertEqual(self.board.read("KESTIV.BBS"), b"old bulletins\x1a")
        self.assertFalse(self.board.exists("KESTIV.SCR"))

    def test_missing_plain_bulletin_and_read_only_colour_bulletin(self):
        self.board.put("KESTIV.SCR", b"old", mode=0o444)
        self.expect_failure(self.board.run(as_nobody=True), 75, "Path/File access error")
        self.assertEqual(self.board.read("KESTIV.BBS"), b"")
        self.assertEqual(self.board.read("KESTIV.SCR"), b"old")

    def test_missing_bulletin_that_cannot_be_created(self):
        # The create's own failure is the report, with nothing else changed.
        def unwritable_directory(board):
            if AS_ROOT:
                os.chown(board.path, NOBODY, -1)
            os.chmod(board.path, 0o555)

        def link_into_a_missing_directory(board):
            os.symlink(os.path.join(board.path, "gone", "KESTIV.BBS"), board.file("KESTIV.BBS"))

        cases = [
            ("directory not writable", unwritable_directory, 75, "Path/File access error"),
            ("link into a missing directory", link_into_a_missing_directory, 76, "Path not found"),
        ]
        for name, make, number, text in cases:
            with self.subTest(name):
                board = Board()
                try:
                    make(board)
                    self.expect_failure(board.run(as_nobody=True), number, text, "0004:0002")
                    self.assertFalse(os.path.exists(board.file("KESTIV.BBS")))
                    self.assertFalse(board.exists("KESTIV.SCR"))
                finally:
                    os.chmod(board.path, 0o755)
                    board.remove()

    @unittest.skipUnless(AS_ROOT, "needs root to run as another user")
    def test_board_directory_searched_but_not_read(self):
        # The run opens its files by name: a directory it may enter and
        # write but not list still gets both bulletins, new or old.
        for mode, bulletins_exist in ((0o300, False), (0o100, True)):
            with self.subTest(mode=oct(mode), bulletins_exist=bulletins_exist):
                board = Board()
                try:
                    if bulletins_exist:
                        board.put("KESTIV.BBS", b"old\r\n", mode=0o666)
                        board.put("KESTIV.SCR", b"old\r\n", mode=0o666)
                    os.chmod(board.path, mode)
                    status, output = board.run(as_nobody=True)
                    os.chmod(board.path, 0o755)
                    self.assertEqual(status, 0, output)
                    old = 5 if bulletins_exist else 0
                    self.assertEqual(len(board.read("KESTIV.BBS")), old + PLAIN_SIZE)
                    self.assertEqual(len(board.read("KESTIV.SCR")), old + COLOUR_SIZE)
                finally:
                    os.chmod(board.path, 0o755)
                    board.remove()

    def test_lock_held_by_another_process(self):
        for name in ("KESTIV.BBS", "KESTIV.SCR", "ACTIVITY.LOG", "KESTIV.CFG"):
            with self.subTest(name=name):
                board = Board()
                try:
                    path = board.file(name)
                    if not os.path.exists(path):
                        board.put(name, b"old")
                    before = board.read(name)
                    with open(path, "rb") as held:
                        fcntl.flock(held, fcntl.LOCK_EX)
                        self.expect_failure(board.run(), 70, "Permission denied")
                    self.assertEqual(board.read(name), before)
                    if board.exists("KESTIV.BBS") and name != "KESTIV.BBS":
                        self.assertEqual(board.read("KESTIV.BBS"), b"")
                finally:
                    board.remove()

    def test_file_size_limit_in_the_second_block(self):
        # SIGXFSZ at its default: the run itself ignores it, and the bulletin
        # files it created are left empty.
        self.expect_failure(self.board.run(file_size_limit=700), 61, "Disk full", "0004:0004")
        self.assertEqual(self.board.read("KESTIV.BBS"), b"")
        self.assertEqual(self.board.read("KESTIV.SCR"), b"")

    def test_colour_bulletin_on_a_full_device(self):
        # A full device of the board's own, whose lock no other run holds.
        os.symlink(device_of_its_own(self.board.path, "/dev/full"), self.board.file("KESTIV.SCR"))
        self.board.put("KESTIV.BBS", b"old plain\r\n\x1a")
        self.expect_failure(self.board.run(), 57, "Device I/O error", "0004:0005")
        self.assertEqual(self.board.read("KESTIV.BBS"), b"old plain\r\n\x1a")

    def test_activity_log_whose_read_fails(self):
        os.remove(self.board.file("ACTIVITY.LOG"))
        os.symlink("/proc/self/mem", self.board.file("ACTIVITY.LOG"))
        self.expect_failure(self.board.run(), 57, "Device I/O error")
        self.assertFalse(self.board.exists("KESTIV.BBS"))

    @unittest.skipUnless(STRACE, "needs strace (Debian package strace)")
    def test_no_descriptor_left_for_a_bulletins_rollback_copy(self):
        # Each bulletin takes a second descriptor, its rollback copy, before
        # a byte is written to it. The sample board is run under a limit of
        # open files raised from the lowest until the run ends well; where
        # strace shows that the limit stopped a bulletin's copy, the run
        # fails at that bulletin's open with both bulletins as they were.
        old = {"KESTIV.BBS": b"old plain bulletin\r\n" * 3 + b"\x1a" + b"after the mark",
               "KESTIV.SCR": b"old colour bulletin\r\n" * 3}
        sites = {"KESTIV.BBS": "0004:0002", "KESTIV.SCR": "0004:0003"}
        stopped_at = {}
        # A sanitized kestiv's runtime takes descriptors of its own: at the
        # lowest limits it fails before the run's first bulletin.
        runtime_stopped = False
        trace = tempfile.NamedTemporaryFile(prefix="kestiv-trace-")
        self.addCleanup(trace.close)
        for limit in range(4, 33):
            board = Board(config=None, log=None)
            try:
                for name in ("KESTIV.CFG", "ACTIVITY.LOG"):
                    shutil.copy(os.path.join(SAMPLE_BOARD, name), board.file(name))
                for name, data in old.items():
                    board.put(name, data)
                argv = UNDER_STRACE + ["-qq", "-y", "-o", trace.name,
                                       "-e", "trace=fcntl,dup,dup2,dup3",
                                       "sh", "-c", 'ulimit -n "$1" && exec "$0"', KESTIV,
                                       str(limit)]
                # A session of its own: no terminal to open as the display.
                done = subprocess.run(argv, cwd=board.path, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=60, start_new_session=True)
                if done.returncode == 0:
                    break
                if b"Sanitizer" in done.stderr or b"runtime error:" in done.stderr:
                    runtime_stopped = True
                    continue
                with open(trace.name) as f:
                    refused = [line for line in f if "= -1 EMFILE" in line]
                for name, site in sites.items():
                    if any(name + ">" in line for line in refused):
                        stopped_at[name] = limit
                        self.expect_failure((done.returncode, done.stdout), 75,
                                            "Path/File access error", site)
                        for bulletin, data in old.items():
                            self.assertEqual(board.read(bulletin), data, (limit, bulletin))
            finally:
                board.remove()
        seen = "limits that stopped a rollback copy: %r" % stopped_at
        if runtime_stopped:
            self.assertTrue(stopped_at, seen)
        else:
            self.assertEqual(sorted(stopped_at), sorted(sites), seen)

    def test_arguments_are_ignored(self):
        status = subprocess.run([KESTIV, "--help", "x"], cwd=self.board.path,
                                stdin=subprocess.DEVNULL, capture_output=True).returncode
        self.assertEqual(status, 0)
        self.assertEqual(len(self.board.read("KESTIV.BBS")), PLAIN_SIZE)


if __name__ == "__main__":
    KESTIV = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
