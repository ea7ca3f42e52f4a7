"""Nights that meet trouble in the board, run by the built kestiv on real
files: names that are no files (pipes, sockets, devices), closed standard
streams, a run in the background of a shell with job control, a cursor
answer that comes late, a terminal as a bulletin that takes no more bytes,
termination signals between two writes of a bulletin, failing system calls
on a bulletin, and the syncs of a good night. Each of them must end the run
within moments, leave both bulletins byte for byte as they were (or whole,
after a good night), and keep screen text out of them.

Usage: trouble_test.py PATH_TO_KESTIV   (with /usr/bin/python3, python3-pyte; strace for some)
"""
import os
import pty
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pty_run  # noqa: E402
from board_files import CONFIG as BOARD  # noqa: E402
from board_files import LOG as SAMPLE_LOG  # noqa: E402
from board_files import STRACE, UNDER_STRACE, clean_run_bulletins, device_of_its_own  # noqa: E402
from board_files import reports as reports_and_sites  # noqa: E402

KESTIV = None
AS_ROOT = os.geteuid() == 0
LOG = SAMPLE_LOG * 40
# Old bulletins whose ends the run writes over: a byte 26 near the end, and bytes after it.
PLAIN_OLD = b"old plain bulletin\r\n" * 30 + b"\x1a" + b"after the mark"
COLOUR_OLD = b"old colour bulletin\r\n" * 30


# A shell command run after kestiv on its terminal: prints "left=" and the
# bytes typed and not read, in hexadecimal.
LEFT_FOR_THE_SHELL = (sys.executable + " -c 'import os, select, termios; "
                      "a = termios.tcgetattr(0); a[3] &= ~(termios.ICANON | termios.ECHO); "
                      "termios.tcsetattr(0, termios.TCSANOW, a); "
                      "r = select.select([0], [], [], 0.5)[0]; "
                      "print(\"left=\" + (os.read(0, 64).hex() if r else \"\"))'")


def reports(data):
    return [text for text, _ in reports_and_sites(data)]


class Board:
    """A board in a fresh directory: KESTIV.CFG, ACTIVITY.LOG and the old bulletins."""

    def __init__(self, test, bulletins=True):
        self.path = tempfile.mkdtemp(prefix="kestiv-trouble-")
        test.addCleanup(shutil.rmtree, self.path, True)
        self.put("KESTIV.CFG", BOARD)
        self.put("ACTIVITY.LOG", LOG)
        if bulletins:
            self.put("KESTIV.BBS", PLAIN_OLD)
            self.put("KESTIV.SCR", COLOUR_OLD)

    def file(self, name):
        return os.path.join(self.path, name)

    def put(self, name, data):
        if os.path.lexists(self.file(name)):
            os.remove(self.file(name))
        with open(self.file(name), "wb") as f:
            f.write(data)

    def replace(self, name, make):
        """Puts what `make(path)` makes (a pipe, a link...) where `name` was."""
        if os.path.lexists(self.file(name)):
            os.remove(self.file(name))
        make(self.file(name))

    def read(self, name):
        with open(self.file(name), "rb") as f:
            return f.read()

    def run(self, argv=None, timeout=10, **kwargs):
        """A run off the terminal: (status, standard output)."""
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        done = subprocess.run(argv or [KESTIV], cwd=self.path, stdout=subprocess.PIPE,
                              timeout=timeout, **kwargs)
        return done.returncode, done.stdout


def good_bulletins():
    """What a good night appends to the old bulletins, from a clean run."""
    return clean_run_bulletins(KESTIV, {"KESTIV.CFG": BOARD, "ACTIVITY.LOG": LOG,
                                        "KESTIV.BBS": PLAIN_OLD, "KESTIV.SCR": COLOUR_OLD})


def make_fifo(path):
    os.mkfifo(path)


def make_socket(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()


def link_to(target):
    return lambda path: os.symlink(target, path)


def link_to_null(path):
    """A link to a null device of the board's own: another run's lock on
    /dev/null itself would refuse the lock this run takes."""
    os.symlink(device_of_its_own(os.path.dirname(path), "/dev/null"), path)


def make_block_device(path):
    os.mknod(path, 0o600 | stat.S_IFBLK, os.makedev(7, 0))  # a loop device


class NamesThatAreNoFiles(unittest.TestCase):
    """A pipe with no writer blocked the open for ever, /dev/zero spun for
    ever, and a bulletin that is a pipe swallowed the bulletin with status
    0. Each is refused at its open now, within moments, with nothing
    written to either bulletin."""

    def test_refused_at_the_open(self):
        cases = [
            ("KESTIV.CFG", "a pipe", make_fifo, 75),
            ("ACTIVITY.LOG", "a pipe", make_fifo, 75),
            ("KESTIV.BBS", "a pipe", make_fifo, 75),
            ("KESTIV.SCR", "a pipe", make_fifo, 75),
            ("KESTIV.CFG", "/dev/zero", link_to("/dev/zero"), 75),
            ("ACTIVITY.LOG", "/dev/zero", link_to("/dev/zero"), 75),
            ("ACTIVITY.LOG", "/dev/urandom", link_to("/dev/urandom"), 75),
            ("ACTIVITY.LOG", "a socket", make_socket, 68),
            ("KESTIV.SCR", "a socket", make_socket, 68),
            ("KESTIV.CFG", "the null device", link_to_null, 62),
        ]
        if AS_ROOT:
            cases += [("ACTIVITY.LOG", "a block device", make_block_device, 75),
                      ("KESTIV.BBS", "a block device", make_block_device, 75)]
        texts = {75: b"Path/File access error", 68: b"Device unavailable",
                 62: b"Input past end of file"}
        for name, what, make, number in cases:
            with self.subTest(name=name, what=what):
                board = Board(self)
                board.replace(name, make)
                status, output = board.run()
                self.assertEqual(status, number, output)
                self.assertEqual(reports(output), [texts[number]])
                for bulletin, old in (("KESTIV.BBS", PLAIN_OLD), ("KESTIV.SCR", COLOUR_OLD)):
                    if bulletin != name:
                        self.assertEqual(board.read(bulletin), old, bulletin)

    def test_null_device_as_a_bulletin_takes_the_bulletin(self):
        plain, _ = good_bulletins()
        board = Board(self)
        board.replace("KESTIV.SCR", link_to_null)
        status, output = board.run()
        self.assertEqual(status, 0, output)
        self.assertEqual(board.read("KESTIV.BBS"), plain)


class ClosedStandardStreams(unittest.TestCase):
    """With standard output closed, KESTIV.BBS was opened as descriptor 1
    and got the screen's summary rows; now each closed stream is the null
    device, and the bulletins hold bulletins only."""

    def test_closed_streams_never_reach_a_bulletin(self):
        plain, colour = good_bulletins()
        for closed in ("1", "0 1", "0 1 2"):
            with self.subTest(closed=closed):
                board = Board(self)
                redirections = " ".join("%s>&-" % fd if fd != "0" else "<&-"
                                        for fd in closed.split())
                status, _ = board.run(["/bin/sh", "-c", 'exec "$0" ' + redirections, KESTIV])
                self.assertEqual(status, 0)
                self.assertEqual(board.read("KESTIV.BBS"), plain)
                self.assertEqual(board.read("KESTIV.SCR"), colour)

    def test_failure_line_with_output_closed(self):
        # KESTIV.BBS is open when KESTIV.SCR is refused: the report goes
        # nowhere, and KESTIV.BBS is put back.
        board = Board(self)
        board.replace("KESTIV.SCR", make_fifo)
        status, _ = board.run(["/bin/sh", "-c", 'exec "$0" >&- <&-', KESTIV])
        self.assertEqual(status, 75)
        self.assertEqual(board.read("KESTIV.BBS"), PLAIN_OLD)


class DevicesThatDoNotDrain(unittest.TestCase):
    """A bulletin that is a terminal nobody reads: once its buffer is full it
    takes no more bytes. The run kept the device non-blocking so that this
    ends in "Device timeout" at once; a blocking device would wait for ever."""

    def test_full_terminal_as_a_bulletin(self):
        for name in ("KESTIV.BBS", "KESTIV.SCR"):
            with self.subTest(file=name):
                board = Board(self)
                master, slave = pty.openpty()
                self.addCleanup(os.close, master)
                self.addCleanup(os.close, slave)
                tty.setraw(slave)
                board.replace(name, link_to(os.ttyname(slave)))
                os.set_blocking(slave, False)
                try:
                    while True:
                        os.write(slave, b"x" * 1024)
                except BlockingIOError:
                    pass
                status, output = board.run(timeout=10)
                self.assertEqual(status, 24, output)
                self.assertEqual(reports(output), [b"Device timeout"])
                other, old = (("KESTIV.SCR", COLOUR_OLD) if name == "KESTIV.BBS"
                              else ("KESTIV.BBS", PLAIN_OLD))
                self.assertEqual(board.read(other), old)


@unittest.skipUnless(STRACE, "needs strace (Debian package strace)")
class SignalsBetweenWrites(unittest.TestCase):
    """SIGTERM, SIGHUP or SIGQUIT between two of a bulletin's 512-byte writes
    left the bulletin torn; now both are put back before the run ends by the
    signal."""

    def test_signal_at_a_later_write(self):
        for name in ("KESTIV.BBS", "KESTIV.SCR"):
            for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
                with self.subTest(file=name, signal=number.name):
                    board = Board(self)
                    argv = UNDER_STRACE + ["-qq", "-o", "/dev/null", "-e", "trace=write",
                            "-e", "inject=write:signal=%s:when=2" % number.name[3:],
                            "-P", board.file(name), KESTIV]
                    status, output = board.run(argv)
                    self.assertEqual(status, -number, output)  # ended by the signal itself
                    self.assertEqual(board.read("KESTIV.BBS"), PLAIN_OLD)
                    self.assertEqual(board.read("KESTIV.SCR"), COLOUR_OLD)

    def test_good_night_syncs_each_bulletin_before_closing_it(self):
        board = Board(self)
        board.replace("KESTIV.SCR", link_to_null)
        null = os.path.realpath(board.file("KESTIV.SCR"))
        trace = os.path.join(board.path, "trace")
        argv = UNDER_STRACE + ["-qq", "-y", "-o", trace, "-e", "trace=fdatasync,fsync,close", KESTIV]
        status, _ = board.run(argv)
        self.assertEqual(status, 0)
        with open(trace) as f:
            lines = f.read().splitlines()
        plain = [i for i, line in enumerate(lines) if "KESTIV.BBS>" in line]
        synced = [i for i in plain if lines[i].startswith("fdatasync(")]
        closed = [i for i in plain if lines[i].startswith("close(")]
        self.assertTrue(synced and closed, lines)
        self.assertLess(synced[0], closed[0])
        # A device is not synced.
        self.assertFalse([line for line in lines if "sync(" in line and null + ">" in line])


@unittest.skipUnless(STRACE, "needs strace (Debian package strace)")
class SystemCallsThatFail(unittest.TestCase):
    """Errors of the system's own file calls on a bulletin, made by strace:
    each ends the run with its report and both bulletins as they were, but a
    file system that cannot sync (fdatasync gives EINVAL or EROFS) has
    nothing to lose, and the night is a good one."""

    def test_errors_of_the_calls_on_a_bulletin(self):
        cases = [
            # A write that takes nothing and gives no error would be tried for ever.
            ("write", "retval=0", 61, "Disk full"),
            ("close", "error=EIO", 57, "Device I/O error"),
            ("close", "error=ENOSPC", 61, "Disk full"),
            ("fdatasync", "error=EIO", 57, "Device I/O error"),
            ("fdatasync", "error=ENOSPC", 61, "Disk full"),
            ("fdatasync", "error=EINVAL", 0, None),
            ("fdatasync", "error=EROFS", 0, None),
        ]
        plain, colour = good_bulletins()
        for name in ("KESTIV.BBS", "KESTIV.SCR"):
            for call, answer, number, text in cases:
                with self.subTest(file=name, call=call, answer=answer):
                    board = Board(self)
                    argv = UNDER_STRACE + ["-qq", "-o", "/dev/null", "-e", "trace=" + call,
                                           "-e", "inject=%s:%s" % (call, answer),
                                           "-P", board.file(name), KESTIV]
                    status, output = board.run(argv)
                    self.assertEqual(status, number, output)
                    if text is None:
                        self.assertEqual(reports(output), [])
                        self.assertEqual(board.read("KESTIV.BBS"), plain)
                        self.assertEqual(board.read("KESTIV.SCR"), colour)
                    else:
                        self.assertEqual(reports(output), [text.encode()])
                        self.assertEqual(board.read("KESTIV.BBS"), PLAIN_OLD)
                        self.assertEqual(board.read("KESTIV.SCR"), COLOUR_OLD)


class BackgroundRuns(unittest.TestCase):
    """Started in the background of a shell with job control, the run was
    stopped by the terminal at its cursor query; now it never touches the
    terminal and runs to its end."""

    def test_background_job_runs_to_its_end(self):
        plain, colour = good_bulletins()
        board = Board(self)
        script = ('set -m; "$KESTIV" </dev/null >out 2>&1 & wait $!; echo status=$?; '
                  'sleep 0.2')
        env = dict(os.environ, TERM="xterm", KESTIV=KESTIV)
        with pty_run.PtyRun(["/bin/sh", "-c", script], cwd=board.path, env=env) as run:
            self.assertTrue(run.wait_output(b"status=", 20), run.output)
            run.wait_exit()
            self.assertIn(b"status=0", run.output)
            self.assertNotIn(b"\x1b[6n", run.output)
            self.assertNotIn(b"\x1b[?25l", run.output)
        self.assertEqual(board.read("KESTIV.BBS"), plain)
        self.assertEqual(board.read("KESTIV.SCR"), colour)
        self.assertIn(b"KESTIV REPORT", board.read("out"))  # the screens as text

    def test_late_cursor_answer_is_not_left_for_the_shell(self):
        board = Board(self)
        env = dict(os.environ, TERM="xterm", KESTIV=KESTIV)
        with pty_run.PtyRun(["/bin/sh", "-c", '"$KESTIV"; echo status=$?; ' + LEFT_FOR_THE_SHELL],
                            cwd=board.path, env=env, answer_reports=False) as run:
            self.assertTrue(run.wait_output(b"\x1b[6n"), run.output)
            time.sleep(0.6)  # past the query's own wait
            run.send(b"\x1b[5;1R")
            self.assertTrue(run.wait_output(b"left=", 20), run.output)
            run.wait_exit()
            self.assertIn(b"status=0", run.output)
            self.assertRegex(bytes(run.output), rb"left=\r?\n")


class CursorAnswers(unittest.TestCase):
    """The terminal's answer to the cursor query (ESC [ row ; column R) is
    read to its R, whether it comes at once or in pieces as on a slow line:
    the run then knows its cursor is on the last row (its first step scrolls
    rows 1 to 10 by one) and leaves nothing of the answer for the shell."""

    def test_whole_answer_is_taken(self):
        for pieces in ([b"\x1b[25;1R"], [b"\x1b", b"[25", b";1R"]):
            with self.subTest(pieces=pieces):
                board = Board(self)
                env = dict(os.environ, TERM="xterm", KESTIV=KESTIV)
                argv = ["/bin/sh", "-c", '"$KESTIV"; echo status=$?; ' + LEFT_FOR_THE_SHELL]
                with pty_run.PtyRun(argv, cwd=board.path, env=env, answer_reports=False) as run:
                    self.assertTrue(run.wait_output(b"\x1b[6n"), run.output)
                    for piece in pieces:
                        run.send(piece)
                        time.sleep(0.05)
                    self.assertTrue(run.wait_output(b"left=", 20), run.output)
                    run.wait_exit()
                    self.assertIn(b"status=0", run.output)
                    self.assertTrue(b"\x1b[1;10r\x1b[10;1H\x1bD" in run.output,
                                    "no first scroll: the cursor's row was not taken")
                    self.assertRegex(bytes(run.output), rb"left=\r?\n")


if __name__ == "__main__":
    KESTIV = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
