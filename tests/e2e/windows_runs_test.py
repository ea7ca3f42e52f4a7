"""Whole runs of kestiv.exe under Wine: generated boards against the Linux
build, real Windows faults (a file held open without sharing by another
Windows process, a read-only bulletin, a directory in a bulletin's place,
a missing or empty configuration), and the screens and the key wait on
Wine's console in a pseudo-terminal, checked cell by cell.

Usage: windows_runs_test.py KESTIV_EXE LINUX_KESTIV HELPERS_DIR [BOARDS [TEST...]]
HELPERS_DIR holds the helpers of the Windows build (hold_file.exe,
divide_fault.exe, end_console.exe, start_bare.exe) and kestiv_tests.exe.
WINEPREFIX names the Wine prefix to use; WINEDEBUG=-all keeps Wine quiet.
"""
import concurrent.futures
import os
import pwd
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from generated_boards_test import random_board  # noqa: E402
from pty_run import PtyRun, screen_cursor  # noqa: E402
from screens_test import (BLACK_ON_GREEN, SUMMARY, WHITE_ON_BLACK, Stage, banner_rows,  # noqa: E402
                          expect_stages, summary_row)

WINE = "/usr/lib/wine/wine64"
KESTIV_EXE = LINUX_KESTIV = HELPERS = None
BOARDS = 40

from board_files import LOG, report_pattern  # noqa: E402
OLD_BBS = b"yesterday's plain bulletin\r\n"
OLD_SCR = b"yesterday's colour bulletin\r\n"


def make_board(files):
    # Writable by its owner only: a root run refuses a root directory that
    # others may write.
    path = tempfile.mkdtemp(prefix="kestiv-win-")
    os.chmod(path, 0o755)
    for name, data in files.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)
    return path


def read(path, name):
    full = os.path.join(path, name)
    if os.path.isdir(full):
        return "directory"
    if not os.path.exists(full):
        return None
    with open(full, "rb") as f:
        return f.read()


def run(argv, cwd, env=None, preexec=None):
    """One run with standard input from the null device and standard output
    a pipe, away from any terminal: (exit status, standard output)."""
    done = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, start_new_session=True, env=env,
                          preexec_fn=preexec, timeout=120)
    return done.returncode, done.stdout


def run_exe(cwd, env=None, preexec=None):
    return run([WINE, KESTIV_EXE], cwd, env, preexec)


class GeneratedBoards(unittest.TestCase):
    """The same boards through the Linux build and through kestiv.exe: the
    same bulletins byte for byte, the same standard output, the same status."""

    def test_boards_give_what_the_linux_build_gives(self):
        rng = random.Random(20261224)
        boards = [random_board(rng) for _ in range(BOARDS)]

        def compare(k):
            results = []
            paths = [make_board(boards[k]) for _ in range(2)]
            try:
                for argv, path in zip(([LINUX_KESTIV], [WINE, KESTIV_EXE]), paths):
                    status, output = run(argv, path)
                    results.append((status, output, read(path, "KESTIV.BBS"),
                                    read(path, "KESTIV.SCR")))
            finally:
                for path in paths:
                    shutil.rmtree(path, ignore_errors=True)
            return k, results

        statuses = {}
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for k, (linux, windows) in pool.map(compare, range(BOARDS)):
                statuses[linux[0]] = statuses.get(linux[0], 0) + 1
                for what, a, b in zip(("status", "output", "KESTIV.BBS", "KESTIV.SCR"),
                                      linux, windows):
                    self.assertEqual(a, b, "board %d: %s differs" % (k, what))
        print("\n%d boards, exit statuses met: %s" % (BOARDS, dict(sorted(statuses.items()))),
              file=sys.stderr)


class HeldFile:
    """Another Windows process holding a file open with no sharing."""

    def __init__(self, board, name):
        self.process = subprocess.Popen([WINE, os.path.join(HELPERS, "hold_file.exe"), name], cwd=board,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        if self.process.stdout.readline().strip() != b"held":
            raise RuntimeError("the helper could not hold " + name)

    def release(self):
        self.process.communicate(b"\n", timeout=60)


def as_nobody_environment():
    """What a run as an ordinary user needs when these tests run as root: a
    Wine prefix of that user's own. (env, preexec) or (None, None)."""
    if os.geteuid() != 0:
        return None, None
    nobody = pwd.getpwnam("nobody")
    home = tempfile.mkdtemp(prefix="kestiv-wine-nobody-")
    os.chown(home, nobody.pw_uid, nobody.pw_gid)
    env = dict(os.environ, HOME=home, WINEPREFIX=os.path.join(home, "prefix"), WINEDEBUG="-all")

    def preexec():
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)

    return env, preexec


class RealFaults(unittest.TestCase):
    def setUp(self):
        self.board = make_board({"KESTIV.CFG": b"The Night Owl BBS\r\n", "ACTIVITY.LOG": LOG,
                                 "KESTIV.BBS": OLD_BBS, "KESTIV.SCR": OLD_SCR})

    def tearDown(self):
        shutil.rmtree(self.board, ignore_errors=True)

    def expect_failure(self, result, number, text):
        status, output = result
        self.assertEqual(status, number, output)
        self.assertRegex(output, report_pattern(text))

    def test_normal_run_appends_to_both_bulletins(self):
        status, output = run_exe(self.board)
        self.assertEqual(status, 0, output)
        self.assertTrue(read(self.board, "KESTIV.BBS").startswith(OLD_BBS + b"\r\n"))
        self.assertGreater(len(read(self.board, "KESTIV.SCR")), 1900)

    def test_a_file_held_without_sharing_gives_permission_denied(self):
        for name in ("KESTIV.BBS", "KESTIV.SCR", "ACTIVITY.LOG"):
            with self.subTest(held=name):
                held = HeldFile(self.board, name)
                try:
                    result = run_exe(self.board)
                finally:
                    held.release()
                self.expect_failure(result, 70, "Permission denied")
                self.assertEqual(read(self.board, "KESTIV.BBS"), OLD_BBS)
                self.assertEqual(read(self.board, "KESTIV.SCR"), OLD_SCR)

    def test_a_read_only_plain_bulletin_gives_access_error(self):
        os.remove(os.path.join(self.board, "KESTIV.SCR"))
        os.chmod(os.path.join(self.board, "KESTIV.BBS"), 0o444)
        env, preexec = as_nobody_environment()
        try:
            kestiv = KESTIV_EXE
            if env:  # a copy that user may start wherever the build lies
                kestiv = os.path.join(env["HOME"], "kestiv.exe")
                shutil.copy(KESTIV_EXE, kestiv)
                # The board is that user's, so only the read-only file stops it.
                os.chown(self.board, pwd.getpwnam("nobody").pw_uid, -1)
            self.expect_failure(run([WINE, kestiv], self.board, env, preexec), 75,
                                "Path/File access error")
        finally:
            if env:
                shutil.rmtree(env["HOME"], ignore_errors=True)
        self.assertEqual(read(self.board, "KESTIV.BBS"), OLD_BBS)
        self.assertIsNone(read(self.board, "KESTIV.SCR"))  # never opened

    def test_a_directory_in_a_bulletins_place_gives_access_error(self):
        for name in ("KESTIV.BBS", "KESTIV.SCR"):
            with self.subTest(directory=name):
                os.remove(os.path.join(self.board, name))
                os.mkdir(os.path.join(self.board, name))
                self.expect_failure(run_exe(self.board), 75, "Path/File access error")
                os.rmdir(os.path.join(self.board, name))
                with open(os.path.join(self.board, name), "wb") as f:
                    f.write(OLD_BBS if name == "KESTIV.BBS" else OLD_SCR)
                self.assertEqual(read(self.board, "KESTIV.BBS"), OLD_BBS)
                self.assertEqual(read(self.board, "KESTIV.SCR"), OLD_SCR)

    def test_a_closed_pipe_on_standard_output_is_no_failure(self):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            done = subprocess.run([WINE, KESTIV_EXE], cwd=self.board, stdin=subprocess.DEVNULL,
                                  stdout=writer, stderr=subprocess.DEVNULL,
                                  start_new_session=True, timeout=120)
        finally:
            os.close(writer)
        self.assertEqual(done.returncode, 0)
        self.assertTrue(read(self.board, "KESTIV.BBS").startswith(OLD_BBS + b"\r\n"))
        self.assertGreater(len(read(self.board, "KESTIV.SCR")), 1900)

    def test_a_divide_fault_is_reported_as_failure_11(self):
        status, output = run([WINE, os.path.join(HELPERS, "divide_fault.exe")], self.board)
        self.assertEqual(status, 11, output)
        self.assertRegex(output, report_pattern("Division by zero"))

    def test_missing_and_empty_configuration(self):
        for config, number, text in ((None, 53, "File not found"),
                                     (b"", 62, "Input past end of file")):
            with self.subTest(config=config):
                path = os.path.join(self.board, "KESTIV.CFG")
                os.remove(path)
                if config is not None:
                    with open(path, "wb") as f:
                        f.write(config)
                result = run_exe(self.board)
                self.expect_failure(result, number, text)
                self.assertEqual(result, run([LINUX_KESTIV], self.board))
                self.assertEqual(read(self.board, "KESTIV.BBS"), OLD_BBS)
                with open(path, "wb") as f:
                    f.write(b"The Night Owl BBS\r\n")


def bulletins_of(files):
    """The two bulletins a good run on a board of `files` leaves."""
    board = make_board(files)
    try:
        run_exe(board)
        return {name: read(board, name) for name in ("KESTIV.BBS", "KESTIV.SCR")}
    finally:
        shutil.rmtree(board, ignore_errors=True)


class NoFileInTheBoard(unittest.TestCase):
    """A FIFO or a Unix device in the place of one of the four files, as
    Wine shows them to kestiv.exe: a FIFO is a pipe, refused at its open
    with nothing written; the null device reads as empty and takes every
    write. Wine gives /dev/zero the null device's type, so it must end at
    once as the null device does, never spin."""

    FILES = {"KESTIV.CFG": b"The Night Owl BBS\r\n", "ACTIVITY.LOG": LOG,
             "KESTIV.BBS": OLD_BBS, "KESTIV.SCR": OLD_SCR}
    # The status of a run with the null device in each place.
    NULL_STATUS = {"KESTIV.CFG": 62, "ACTIVITY.LOG": 0, "KESTIV.BBS": 0, "KESTIV.SCR": 0}

    def test_pipes_are_refused_and_the_null_device_ends(self):
        old = {"KESTIV.BBS": OLD_BBS, "KESTIV.SCR": OLD_SCR}
        new = bulletins_of(self.FILES)
        empty_log = bulletins_of(dict(self.FILES, **{"ACTIVITY.LOG": b""}))
        for name in ("ACTIVITY.LOG", "KESTIV.CFG", "KESTIV.BBS", "KESTIV.SCR"):
            for kind in ("fifo", "/dev/null", "/dev/zero"):
                with self.subTest(name=name, kind=kind):
                    board = make_board({n: d for n, d in self.FILES.items() if n != name})
                    try:
                        if kind == "fifo":
                            os.mkfifo(os.path.join(board, name))
                        else:
                            os.symlink(kind, os.path.join(board, name))
                        status, output = run_exe(board)  # a wait or a spin meets the timeout
                        if kind == "fifo":
                            self.assertEqual(status, 75, output)
                            self.assertRegex(output, report_pattern("Path/File access error"))
                        else:
                            self.assertEqual(status, self.NULL_STATUS[name], output)
                        expected = old if status else empty_log if name == "ACTIVITY.LOG" else new
                        for bulletin in ("KESTIV.BBS", "KESTIV.SCR"):
                            if bulletin != name:
                                self.assertEqual(read(board, bulletin), expected[bulletin],
                                                 bulletin)
                    finally:
                        shutil.rmtree(board, ignore_errors=True)


class FullDisk:
    """A board on a small tmpfs, filled to its last byte once its files are
    in: a real full disk, as Wine passes it on. Needs root."""

    def __init__(self, files):
        self.path = tempfile.mkdtemp(prefix="kestiv-win-full-")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs",
                                  self.path], capture_output=True)
        if mounted.returncode != 0:
            os.rmdir(self.path)
            raise unittest.SkipTest("cannot mount a tmpfs here")
        for name, data in files.items():
            with open(os.path.join(self.path, name), "wb") as f:
                f.write(data)
        with open(os.path.join(self.path, "FILLER"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 512)
            except OSError:
                pass

    def remove(self):
        subprocess.run(["umount", self.path])
        os.rmdir(self.path)


class FailedNight(unittest.TestCase):
    """A night that fails after a bulletin was written leaves both
    bulletins byte for byte as they were."""

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root")
    def test_a_full_disk_puts_both_bulletins_back(self):
        page = os.sysconf("SC_PAGE_SIZE")
        # The disk fills in the bulletin whose old end stands close to a page's end:
        # the colour one after the plain one was written, or the plain one itself.
        near_end = page - 100
        for full in ("KESTIV.SCR", "KESTIV.BBS"):
            with self.subTest(full=full):
                old = {"KESTIV.BBS": OLD_BBS, "KESTIV.SCR": OLD_SCR}
                old[full] = (b"x" * (near_end - 2)) + b"\r\n"
                disk = FullDisk({"KESTIV.CFG": b"The Night Owl BBS\r\n", "ACTIVITY.LOG": LOG,
                                 **old})
                try:
                    status, output = run_exe(disk.path)
                    self.assertEqual(status, 61, output)
                    self.assertRegex(output, report_pattern("Disk full"))
                    for name in old:
                        self.assertEqual(read(disk.path, name), old[name], name)
                finally:
                    disk.remove()


class ClosedConsole(unittest.TestCase):
    """The console closed in the middle of the night (the system's close
    event, as end_console.exe sends it once KESTIV.BBS has grown): the run
    ends with the status of a closed console and both bulletins as they
    were."""

    def test_both_bulletins_are_put_back(self):
        complete = bulletins_of({"KESTIV.CFG": b"The Night Owl BBS\r\n", "ACTIVITY.LOG": LOG,
                                 "KESTIV.BBS": OLD_BBS, "KESTIV.SCR": OLD_SCR})
        complete_sizes = [len(complete["KESTIV.BBS"]), len(complete["KESTIV.SCR"])]
        caught = 0
        for _ in range(5):
            board = make_board({"KESTIV.CFG": b"The Night Owl BBS\r\n", "ACTIVITY.LOG": LOG,
                                "KESTIV.BBS": OLD_BBS, "KESTIV.SCR": OLD_SCR})
            try:
                status, output = run([WINE, os.path.join(HELPERS, "end_console.exe"),
                                      "KESTIV.BBS", str(len(OLD_BBS)), KESTIV_EXE], board)
                seen = re.search(rb"caught (\d+) (\d+)", output)
                if not seen or [int(n) for n in seen.groups()] == complete_sizes:
                    continue  # the night was over before the console closed
                caught += 1
                self.assertEqual(status, 0xC000013A & 0xFF, output)
                self.assertEqual(read(board, "KESTIV.BBS"), OLD_BBS)
                self.assertEqual(read(board, "KESTIV.SCR"), OLD_SCR)
            finally:
                shutil.rmtree(board, ignore_errors=True)
            if caught == 2:
                break
        self.assertGreater(caught, 0, "the console never closed in the middle of a night")


class StandardHandles(unittest.TestCase):
    """A run started with no standard handles, or with Wine's standard
    descriptors closed: nothing meant for standard output reaches a
    bulletin, and the run ends as a run with no console does."""

    FILES = {"KESTIV.CFG": b"The Night Owl BBS\r\n", "ACTIVITY.LOG": LOG,
             "KESTIV.BBS": OLD_BBS, "KESTIV.SCR": OLD_SCR}

    def start_bare(self, board, how):
        return run([WINE, os.path.join(HELPERS, "start_bare.exe"), how, KESTIV_EXE], board)

    def closed_descriptors(self, board, closed):
        def close():
            for fd in closed:
                os.close(fd)
        done = subprocess.run([WINE, KESTIV_EXE], cwd=board, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True, preexec_fn=close, timeout=120)
        return done.returncode, b""

    def test_no_standard_handle_reaches_a_bulletin(self):
        expected = bulletins_of(self.FILES)
        starts = [("handles " + how, lambda board, how=how: self.start_bare(board, how))
                  for how in ("null", "invalid", "stale")]
        # With descriptors 0 and 1 closed (or all three), Wine gives the
        # program its own server connection as standard output, and the server
        # ends the program at the first write to it: nothing is done, status 0.
        starts += [("descriptors %s closed" % (closed,),
                    lambda board, closed=closed: self.closed_descriptors(board, closed))
                   for closed in ((1,), (1, 2), (0, 2))]
        for what, start in starts:
            with self.subTest(start=what):
                board = make_board(self.FILES)
                try:
                    status, output = start(board)
                    self.assertEqual(status, 0, output)
                    self.assertEqual(read(board, "KESTIV.BBS"), expected["KESTIV.BBS"])
                    self.assertEqual(read(board, "KESTIV.SCR"), expected["KESTIV.SCR"])
                finally:
                    shutil.rmtree(board, ignore_errors=True)


def pty_run(files, **options):
    env = dict(os.environ, TERM="xterm", WINEDEBUG="-all")
    return PtyRun([WINE, KESTIV_EXE], files=files, env=env, **options)


class WineStage(Stage):
    """A stage as Wine's console shows it. Wine sets bright colours with the
    aixterm codes (90-97), which the emulator takes as bold for the colours
    after them too: so only the base colour of a foreground is compared.
    A cursor of None is not compared."""

    def __init__(self, name, rows, cursor=None):
        super().__init__(name, {r: (text, (fg & 7, bg)) for r, (text, (fg, bg)) in rows.items()},
                         cursor)

    def mismatch(self, screen):
        shown = _BaseColours(screen)
        cursor, self.cursor = self.cursor, self.cursor or screen_cursor(screen)
        try:
            return super().mismatch(shown)
        finally:
            self.cursor = cursor


class _BaseColours:
    """A pyte screen seen with its foregrounds in their base colours."""

    def __init__(self, screen):
        self.buffer = _Lookup(lambda y: _Lookup(lambda x: screen.buffer[y][x]._replace(bold=False)))
        self.columns = screen.columns
        self.cursor = screen.cursor


class _Lookup:
    def __init__(self, get):
        self._get = get

    def __getitem__(self, key):
        return self._get(key)


# Wine's console draws in its own way: every sequence it sends is a moment to
# look at.
WINE_MOMENTS = rb"\x1b\[[0-9;?]*[A-Za-z]"


class Screens(unittest.TestCase):
    FILES = {"KESTIV.CFG": b"The Night Owl BBS\r\n", "ACTIVITY.LOG": b"nothing to count\r\n"}

    def test_banner_summary_and_final_blank_screen(self):
        banner = banner_rows()
        summary = {r: (" " * 80, BLACK_ON_GREEN) for r in range(10, 26)}
        for i, (left, right) in enumerate(SUMMARY):
            summary[12 + i] = (summary_row(left, right), BLACK_ON_GREEN)
        summary.update({r: banner[r] for r in banner if r < 10})
        final = {r: (" " * 80, WHITE_ON_BLACK) for r in range(1, 26)}
        with pty_run(self.FILES) as run:
            self.assertEqual(run.wait_exit(60), 0)
            expect_stages(self, run, [WineStage("banner", banner),
                                      WineStage("summary", summary),
                                      WineStage("final blank screen", final, (1, 1))],
                          WINE_MOMENTS)
            self.assertFalse(run.cursor_hidden())
            self.assertEqual(run.cursor(), (1, 1))


    def test_a_small_window_shows_what_fits(self):
        banner = {r: (text[:60], colours) for r, (text, colours) in banner_rows().items()
                  if r <= 20}
        summary = {r: (" " * 60, BLACK_ON_GREEN) for r in range(10, 21)}
        for i, (left, right) in enumerate(SUMMARY):
            summary[12 + i] = (summary_row(left, right)[:60], BLACK_ON_GREEN)
        final = {r: (" " * 60, WHITE_ON_BLACK) for r in range(1, 21)}
        with pty_run(self.FILES, rows=20, columns=60) as run:
            self.assertEqual(run.wait_exit(60), 0)
            expect_stages(self, run, [WineStage("banner", banner),
                                      WineStage("summary", summary),
                                      WineStage("final blank screen", final, (1, 1))],
                          WINE_MOMENTS)

    def test_redirected_output_gets_the_text_and_the_console_the_clears(self):
        board = make_board(self.FILES)
        try:
            linux_status, linux_output = run([LINUX_KESTIV], board)
        finally:
            shutil.rmtree(board, ignore_errors=True)
        with pty_run(self.FILES, stdout_path="OUT.TXT") as run_:
            self.assertEqual(run_.wait_exit(60), linux_status)
            self.assertEqual(run_.stdout_bytes(), linux_output)
            final = {r: (" " * 80, WHITE_ON_BLACK) for r in range(1, 26)}
            expect_stages(self, run_, [WineStage("final blank screen", final, (1, 1))],
                          WINE_MOMENTS)
            self.assertNotIn(b"KESTIV Board Reporter", bytes(run_.output))


class ConsoleDevices(unittest.TestCase):
    """The host's test of the console as a file needs a console, which Wine
    gives a program in a pseudo-terminal only: CON, CONIN$ and CONOUT$ are
    refused at every open there."""

    def test_the_console_is_refused_at_every_open(self):
        argv = [WINE, os.path.join(HELPERS, "kestiv_tests.exe"),
                "--gtest_filter=WindowsHostTest.TheConsoleIsRefused"]
        env = dict(os.environ, TERM="xterm", WINEDEBUG="-all")
        with PtyRun(argv, env=env, stdout_path="OUT.TXT") as run:
            self.assertEqual(run.wait_exit(60), 0, run.stdout_bytes())
            report = run.stdout_bytes()
            self.assertIn(b"[  PASSED  ] 1 test", report)
            self.assertNotIn(b"SKIPPED", report)


class KeyWait(unittest.TestCase):
    def test_no_wait_with_input_from_the_null_device(self):
        with pty_run({"ACTIVITY.LOG": LOG}, stdin_devnull=True) as run:
            self.assertEqual(run.wait_exit(60), 53)
            self.assertIn(b"File not found in module KESTIV", bytes(run.output))
            self.assertNotIn(b"Hit any key", bytes(run.output))

    def test_keys_typed_ahead_do_not_end_the_wait(self):
        for key in (b"x", b"\x03"):  # Ctrl-C is a key like any other here
            with self.subTest(key=key):
                with pty_run({"ACTIVITY.LOG": LOG}) as run:
                    run.send(b"abc\r")  # typed before the report appears
                    self.assertTrue(run.wait_text("Hit any key to return to system", 60))
                    self.assertTrue(run.wait_text("File not found in module KESTIV", 5))
                    time.sleep(1.5)
                    self.assertIsNone(run.exit_status, "the wait took a key typed ahead")
                    run.send(key)
                    self.assertEqual(run.wait_exit(30), 53)
                    rows = [run.row_text(r).rstrip() for r in range(1, 26)]
                    prompt = [i for i, row in enumerate(rows) if row.endswith("system")]
                    self.assertTrue(prompt, "the key was echoed after the prompt: %r" % rows)
                    self.assertNotEqual(rows[prompt[0] + 1][:1], "x", "the key was echoed")


if __name__ == "__main__":
    KESTIV_EXE, LINUX_KESTIV, HELPERS = (os.path.abspath(p) for p in sys.argv[1:4])
    if len(sys.argv) > 4:
        BOARDS = int(sys.argv[4])
    # Further arguments name the tests to run, as unittest takes them. The
    # tests on Wine's console come first: keys typed into a console ahead of
    # the run reach it late once many Wine programs have come and gone, and
    # the key wait's test then meets them after the run has discarded them.
    console_first = ["KeyWait", "Screens", "ConsoleDevices"]
    names = sys.argv[5:] or console_first + sorted(
        name for name, value in list(globals().items())
        if isinstance(value, type) and issubclass(value, unittest.TestCase)
        and name not in console_first)
    unittest.main(argv=sys.argv[:1] + names, verbosity=2)
