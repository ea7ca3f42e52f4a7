"""How every run of the built kestiv ends, on a pseudo-terminal and off it:
the failure report at the screen cursor, the key wait and the terminal's
settings, Ctrl-C during a run, termination signals, a disk that fills while
the bulletins are written, and a standard output that fails.

Usage: ending_test.py PATH_TO_KESTIV   (with /usr/bin/python3 and python3-pyte)
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pty_run  # noqa: E402
from board_files import CONFIG as BOARD  # noqa: E402
from board_files import LOG, REPORT, STRACE, UNDER_STRACE, clean_run_bulletins, reports  # noqa: E402

KESTIV = None
AS_ROOT = os.geteuid() == 0
PROMPT = b"Hit any key to return to system"
# A shell snippet that reports what the terminal still holds for the next
# program: the bytes waiting in the input queue.
LEFT_FOR_SHELL = (sys.executable + " -c 'import os, select, termios; "
                  "a = termios.tcgetattr(0); a[3] &= ~(termios.ICANON | termios.ECHO); "
                  "termios.tcsetattr(0, termios.TCSANOW, a); "
                  "r = select.select([0], [], [], 0.3)[0]; "
                  "print(\"left=\" + (os.read(0, 64).hex() if r else \"\"))'")


def shell_run(script, **kwargs):
    """A PtyRun of a /bin/sh script in which $KESTIV names the program."""
    env = dict(os.environ, TERM="xterm", KESTIV=KESTIV)
    return pty_run.PtyRun(["/bin/sh", "-c", script], env=env, **kwargs)


needs_strace = unittest.skipUnless(STRACE, "needs strace (Debian package strace)")


def held_in_the_log(cwd, seconds=1.5):
    """The command that runs kestiv in `cwd` with its first read of the
    activity log held back for `seconds`, so that the run is surely still
    reading the log meanwhile (strace; its own keyboard signals blocked)."""
    return UNDER_STRACE + ["-qq", "-I4", "-o", "/dev/null", "-e", "trace=read",
            "-e", "inject=read:delay_enter=%d:when=1" % (seconds * 1000000),
            "-P", os.path.join(cwd, "ACTIVITY.LOG"), KESTIV]


def reference_bulletins(config=BOARD, log=LOG):
    """The two bulletins a good run appends to missing files."""
    return clean_run_bulletins(KESTIV, {"KESTIV.CFG": config, "ACTIVITY.LOG": log})


class KeyWait(unittest.TestCase):
    def test_missing_configuration_at_the_console(self):
        script = ('before=$(stty -g); "$KESTIV"; status=$?; '
                  '[ "$before" = "$(stty -g)" ] && echo settings=same; '
                  'echo status=$status; ' + LEFT_FOR_SHELL + '; sleep 0.2')
        with shell_run(script) as run:
            self.assertTrue(run.wait_output(PROMPT), run.output)
            # The report begins on the line after the screen cursor as the
            # run had left it.
            at = run.output.index(b"\r\nFile not found in module KESTIV")
            screen, stream = pty_run.make_screen(run.rows, run.columns)
            stream.feed(bytes(run.output[:at]))
            cursor_row, _ = pty_run.screen_cursor(screen)
            report_row = min(cursor_row + 1, run.rows - 2)
            self.assertRegex(run.row_text(report_row),
                             r"^File not found in module KESTIV   at address "
                             r"[0-9A-F]{4}:[0-9A-F]{4} *$")
            # One empty line, then the prompt.
            self.assertEqual(run.row_text(report_row + 1).strip(), "")
            self.assertEqual(run.row_text(report_row + 2).rstrip(), PROMPT.decode())
            # Only a key typed after the prompt ends the wait.
            time.sleep(0.5)
            self.assertNotIn(b"status=", run.output)
            run.send(b"\x1b[A")  # an arrow key: three bytes
            self.assertTrue(run.wait_output(b"left="), run.output)
            run.wait_exit()
            tail = bytes(run.output[run.output.index(PROMPT):])
            self.assertIn(b"status=53", tail)
            self.assertIn(b"settings=same", tail)
            self.assertRegex(tail, rb"left=\r?\n")  # nothing of the key reached the shell
            self.assertTrue(tail.startswith(PROMPT + b"\r\r\n"), tail)
            self.assertEqual(len(reports(run.output)), 1)

    @needs_strace
    def test_keys_typed_before_the_prompt_do_not_end_the_wait(self):
        # The keys are typed while the run is held in the log, whose line is
        # then rejected.
        cwd = tempfile.mkdtemp(prefix="kestiv-keys-")
        self.addCleanup(shutil.rmtree, cwd, True)
        for name, data in (("KESTIV.CFG", BOARD), ("ACTIVITY.LOG", b"Xfer at CPS: .5%\r\n")):
            with open(os.path.join(cwd, name), "wb") as f:
                f.write(data)
        with pty_run.PtyRun(held_in_the_log(cwd), cwd=cwd) as run:
            self.assertTrue(run.wait_text("OPENING ACTIVITY.LOG"), run.output)
            run.send(b"typed early\r")
            run.send(b"x")
            self.assertTrue(run.wait_output(PROMPT), run.output)
            time.sleep(0.5)
            self.assertIsNone(run.exit_status)
            run.send(b"k")
            self.assertEqual(run.wait_exit(), 13)
            self.assertEqual([text for text, _ in reports(run.output)], [b"Type mismatch"])

    def test_ctrl_c_is_a_key_in_the_wait(self):
        with pty_run.PtyRun([KESTIV]) as run:
            self.assertTrue(run.wait_output(PROMPT), run.output)
            time.sleep(0.2)
            run.send_interrupt()
            self.assertEqual(run.wait_exit(), 53)

    def test_no_wait_without_the_console(self):
        for how in ("stdin_devnull", "stdout_path"):
            with self.subTest(how=how):
                kwargs = {"stdin_devnull": True} if how == "stdin_devnull" else {
                    "stdout_path": "out.txt"}
                with pty_run.PtyRun([KESTIV], **kwargs) as run:
                    self.assertEqual(run.wait_exit(5), 53)
                    self.assertNotIn(PROMPT, run.output)
                    out = run.stdout_bytes() if how == "stdout_path" else bytes(run.output)
                    self.assertNotIn(PROMPT, out)
                    self.assertEqual([text for text, _ in reports(out)], [b"File not found"])
                    if how == "stdout_path":
                        # The report closes what went to the file.
                        self.assertEqual(REPORT.search(out).end(), len(out), out)


class CtrlCDuringTheRun(unittest.TestCase):
    @needs_strace
    def test_interrupt_character_does_not_stop_the_run(self):
        # Ctrl-C is typed while the run is held in the log.
        log = LOG * 20000
        plain, colour = reference_bulletins(log=log)
        cwd = tempfile.mkdtemp(prefix="kestiv-ctrl-c-")
        self.addCleanup(shutil.rmtree, cwd, True)
        for name, data in (("KESTIV.CFG", BOARD), ("ACTIVITY.LOG", log)):
            with open(os.path.join(cwd, name), "wb") as f:
                f.write(data)
        with pty_run.PtyRun(held_in_the_log(cwd), cwd=cwd) as run:
            self.assertTrue(run.wait_text("OPENING ACTIVITY.LOG"), run.output)
            run.send_interrupt()
            self.assertTrue(run.wait_output(b"^C"))  # the terminal took it as an interrupt
            time.sleep(0.3)
            self.assertIsNone(run.exit_status)
            self.assertEqual(run.wait_exit(30), 0)
            with open(os.path.join(cwd, "KESTIV.BBS"), "rb") as f:
                self.assertEqual(f.read(), plain)
            with open(os.path.join(cwd, "KESTIV.SCR"), "rb") as f:
                self.assertEqual(f.read(), colour)


def parent_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def kestiv_under(shell_pid, timeout=10):
    """The process id of the kestiv that the shell `shell_pid` started,
    directly or through strace."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                if os.readlink("/proc/%s/exe" % name) != KESTIV:
                    continue
                parent = parent_of(int(name))
                if shell_pid in (parent, parent_of(parent)):
                    return int(name)
            except (OSError, IndexError, ValueError):
                continue
        time.sleep(0.02)
    raise AssertionError("kestiv never started")


class TerminationSignals(unittest.TestCase):
    """SIGTERM, SIGHUP and SIGQUIT end a run at once, but hand the terminal
    back first: its settings, its colours and a visible cursor."""

    # The settings before and after, the status as the shell sees it, then
    # text in whatever colours the terminal is left with. No core file.
    SCRIPT = ('ulimit -c 0; before=$(stty -g); "$KESTIV"; status=$?; '
              '[ "$before" = "$(stty -g)" ] && echo settings=same; '
              'echo status=$status; printf after; sleep 0.3')

    def check_handed_back(self, run, number):
        self.assertTrue(run.wait_output(b"status="), run.output)
        run.wait_exit()
        tail = bytes(run.output[-100:])
        self.assertIn(b"settings=same\r\nstatus=%d\r\n" % (128 + number), tail)
        self.assertFalse(run.cursor_hidden())
        row = next(r for r in range(1, run.rows + 1) if run.row_text(r).startswith("after"))
        cell = run.cell(row, 1)
        self.assertEqual((cell.fg, cell.bg, cell.bold), (None, None, False), cell)

    def test_in_the_key_wait(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=number.name):
                with shell_run(self.SCRIPT, files={"KESTIV.BBS": b"old plain"}) as run:
                    self.assertTrue(run.wait_output(PROMPT), run.output)
                    # The wait has the terminal in raw mode, its cursor hidden.
                    self.assertTrue(run.wait_until(
                        lambda r: not termios.tcgetattr(r.fd)[3] & termios.ICANON))
                    self.assertTrue(run.cursor_hidden())
                    os.kill(kestiv_under(run.pid), number)
                    self.check_handed_back(run, number)
                    with open(os.path.join(run.cwd, "KESTIV.BBS"), "rb") as f:
                        self.assertEqual(f.read(), b"old plain")

    def test_in_the_cursor_query(self):
        # A terminal that never answers: the run waits for the answer, a
        # moment, with the terminal in raw mode. With its output sent to a
        # file, the run asks through the terminal it opens for itself.
        for output in ("", " >OUTPUT"):
            with self.subTest(output=output):
                script = self.SCRIPT.replace('"$KESTIV"', '"$KESTIV"' + output)
                with shell_run(script, answer_reports=False) as run:
                    self.assertTrue(run.wait_output(b"\x1b[6n"), run.output)
                    self.assertTrue(run.wait_until(
                        lambda r: not termios.tcgetattr(r.fd)[3] & termios.ICANON))
                    os.kill(kestiv_under(run.pid), signal.SIGTERM)
                    self.check_handed_back(run, signal.SIGTERM)

    @needs_strace
    def test_while_the_log_is_read(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=number.name):
                cwd = tempfile.mkdtemp(prefix="kestiv-signal-")
                self.addCleanup(shutil.rmtree, cwd, True)
                for name, data in (("KESTIV.CFG", BOARD), ("KESTIV.BBS", b"old plain"),
                                   ("ACTIVITY.LOG", LOG)):
                    with open(os.path.join(cwd, name), "wb") as f:
                        f.write(data)
                script = self.SCRIPT.replace('"$KESTIV"', " ".join(
                    "'%s'" % word for word in held_in_the_log(cwd)))
                with shell_run(script, cwd=cwd) as run:
                    self.assertTrue(run.wait_text("OPENING ACTIVITY.LOG"), run.output)
                    self.assertTrue(run.cursor_hidden())
                    os.kill(kestiv_under(run.pid), number)
                    self.check_handed_back(run, number)
                    with open(os.path.join(run.cwd, "KESTIV.BBS"), "rb") as f:
                        self.assertEqual(f.read(), b"old plain")
                    self.assertFalse(os.path.exists(os.path.join(run.cwd, "KESTIV.SCR")))

    def test_hangup_ignored_at_the_start_stays_ignored(self):
        # As under nohup: the run outlives the hangup.
        with shell_run("trap '' HUP; exec \"$KESTIV\"") as run:
            self.assertTrue(run.wait_output(PROMPT), run.output)
            self.assertTrue(run.wait_until(
                lambda r: not termios.tcgetattr(r.fd)[3] & termios.ICANON))
            os.kill(run.pid, signal.SIGHUP)
            time.sleep(0.3)
            self.assertIsNone(run.exit_status)
            run.send(b"k")
            self.assertEqual(run.wait_exit(), 53)


# The disk fills in the colour bulletin's first block, after the plain
# bulletin's first two; or in the plain bulletin's first block, which writes
# over a byte 26. Either way both bulletins are put back as they were.
LIMIT = 64 * 1024
FILLS = {
    "colour": (b"p" * (LIMIT - 1100), b"c" * (LIMIT - 100)),
    "plain": (b"p" * (LIMIT - 101) + b"\x1a", b"c" * (LIMIT - 3000)),
}


class DiskFull(unittest.TestCase):
    def check_disk_full(self, run, cwd, plain_old, colour_old, address):
        self.assertTrue(run.wait_output(PROMPT), run.output)
        time.sleep(0.3)
        self.assertIsNone(run.exit_status)
        run.send(b"k")
        self.assertEqual(run.wait_exit(), 61)
        self.assertEqual(reports(run.output), [(b"Disk full", address)], run.output)
        self.assertEqual(run.output.count(PROMPT), 1)
        self.assertGreater(run.output.index(PROMPT), run.output.rindex(b"Disk full"))
        with open(os.path.join(cwd, "KESTIV.BBS"), "rb") as f:
            self.assertEqual(f.read(), plain_old)
        with open(os.path.join(cwd, "KESTIV.SCR"), "rb") as f:
            self.assertEqual(f.read(), colour_old)

    def test_file_size_limit(self):
        # SIGXFSZ at its default, as a shell gives it: the run ignores it itself.
        script = ("exec " + sys.executable + " -c 'import os, resource, signal, sys; "
                  "signal.signal(signal.SIGXFSZ, signal.SIG_DFL); "
                  "resource.setrlimit(resource.RLIMIT_FSIZE, (%d, %d)); "
                  "os.execv(sys.argv[1], sys.argv[1:])' \"$KESTIV\"" % (LIMIT, LIMIT))
        for fills, address in (("colour", b"0004:0005"), ("plain", b"0004:0004")):
            with self.subTest(fills=fills):
                plain_old, colour_old = FILLS[fills]
                files = {"KESTIV.CFG": BOARD, "ACTIVITY.LOG": LOG,
                         "KESTIV.BBS": plain_old, "KESTIV.SCR": colour_old}
                with shell_run(script, files=files) as run:
                    self.check_disk_full(run, run.cwd, plain_old, colour_old, address)

    @unittest.skipUnless(AS_ROOT, "mounting a small file system needs root")
    def test_small_tmpfs(self):
        page = os.sysconf("SC_PAGE_SIZE")
        if LIMIT % page:
            self.skipTest("page size does not divide the old bulletins' room")
        for fills, address in (("colour", b"0004:0005"), ("plain", b"0004:0004")):
            with self.subTest(fills=fills):
                plain_old, colour_old = FILLS[fills]
                mount_point = tempfile.mkdtemp(prefix="kestiv-tmpfs-")
                # Exactly the pages the four files fill before the run.
                pages = 2 + 2 * (LIMIT // page)
                mounted = subprocess.run(["mount", "-t", "tmpfs", "-o",
                                          "size=%d,mode=0755" % (pages * page), "tmpfs",
                                          mount_point], capture_output=True)
                if mounted.returncode != 0:
                    os.rmdir(mount_point)
                    self.skipTest("cannot mount a tmpfs here")
                try:
                    for name, data in (("KESTIV.CFG", BOARD), ("ACTIVITY.LOG", LOG),
                                       ("KESTIV.BBS", plain_old), ("KESTIV.SCR", colour_old)):
                        with open(os.path.join(mount_point, name), "wb") as f:
                            f.write(data)
                    with pty_run.PtyRun([KESTIV], cwd=mount_point) as run:
                        self.check_disk_full(run, mount_point, plain_old, colour_old, address)
                finally:
                    subprocess.run(["umount", mount_point])
                    os.rmdir(mount_point)


class FailingStandardOutput(unittest.TestCase):
    """Standard output that refuses what it is given never stops a run or
    changes its exit status."""

    def setUp(self):
        self.path = tempfile.mkdtemp(prefix="kestiv-out-")
        self.addCleanup(shutil.rmtree, self.path, True)
        for name, data in (("KESTIV.CFG", BOARD), ("ACTIVITY.LOG", LOG)):
            with open(os.path.join(self.path, name), "wb") as f:
                f.write(data)

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()

    def closed_pipe(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        self.addCleanup(os.close, write_end)
        return write_end

    def full_device(self):
        out = os.open("/dev/full", os.O_WRONLY)
        self.addCleanup(os.close, out)
        return out

    def test_good_run_and_failure_keep_their_status(self):
        plain, colour = reference_bulletins()
        for output in ("closed pipe", "full device"):
            for config in (True, False):
                with self.subTest(output=output, config=config):
                    for name in ("KESTIV.BBS", "KESTIV.SCR", "KESTIV.CFG"):
                        if os.path.exists(os.path.join(self.path, name)):
                            os.remove(os.path.join(self.path, name))
                    if config:
                        with open(os.path.join(self.path, "KESTIV.CFG"), "wb") as f:
                            f.write(BOARD)
                    out = self.closed_pipe() if output == "closed pipe" else self.full_device()
                    done = subprocess.run([KESTIV], cwd=self.path, stdin=subprocess.DEVNULL,
                                          stdout=out, timeout=60)
                    if config:
                        self.assertEqual(done.returncode, 0)
                        self.assertEqual(self.read("KESTIV.BBS"), plain)
                        self.assertEqual(self.read("KESTIV.SCR"), colour)
                    else:
                        self.assertEqual(done.returncode, 53)

    def test_head_takes_ten_bytes(self):
        # The pipeline a user would type; pipefail gives kestiv's status.
        done = subprocess.run(["/bin/bash", "-c", "set -o pipefail; \"$0\" | head -c 10", KESTIV],
                              cwd=self.path, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(len(done.stdout), 10)
        plain, colour = reference_bulletins()
        self.assertEqual(self.read("KESTIV.BBS"), plain)
        self.assertEqual(self.read("KESTIV.SCR"), colour)


if __name__ == "__main__":
    KESTIV = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
