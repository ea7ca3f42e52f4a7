"""Runs a program in a pseudo-terminal whose output feeds a terminal emulator.

A small harness for the end-to-end tests: it starts a program in a fresh
directory (or a given one) on a pseudo-terminal of a given size, feeds all
that the program writes to the terminal into a pyte screen (which also
answers the program's cursor position reports), and lets a test send keys,
wait for output or for the exit, and read the screen cell by cell.

Needs Debian's python3-pyte (run with the Python that has it, /usr/bin/python3).

    with PtyRun([binary], files={"KESTIV.CFG": b"Board\\r\\n"}) as run:
        run.wait_exit()
        assert run.exit_status == 0
        assert run.cell(1, 1).char == " "

Rows and columns are numbered from 1 everywhere in this module.
"""

import collections
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import threading
import time

try:
    import pyte
except ImportError:
    # A test that needs the emulator is skipped (77) where it is missing;
    # scripts/test-all.sh installs it.
    print("skipped: %s has no pyte (Debian package python3-pyte)" % sys.executable)
    sys.exit(77)

# pyte's colour names in ANSI order; the index is the ANSI colour number.
ANSI_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]
# PC text colour number (0-7) to ANSI colour number.
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]
ANSI_TO_PC = [PC_TO_ANSI.index(i) for i in range(8)]

# One cell as the terminal shows it. fg and bg are PC colour numbers
# (foreground 0-15, where 8-15 are the bright forms; background 0-7), or None
# for the terminal's default colour.
Cell = collections.namedtuple("Cell", "char fg bg bold reverse")


class _Screen(pyte.Screen):
    """A pyte screen that answers the program's terminal reports."""

    def __init__(self, columns, lines, answer):
        super().__init__(columns, lines)
        self._answer = answer

    def write_process_input(self, data):
        if self._answer is not None:
            self._answer(data.encode())


def _pc_colour(name, bright):
    if name not in ANSI_NAMES:
        return None
    return ANSI_TO_PC[ANSI_NAMES.index(name)] + (8 if bright else 0)


def screen_cell(screen, row, column):
    """The cell at (row, column) of a pyte screen."""
    c = screen.buffer[row - 1][column - 1]
    return Cell(c.data, _pc_colour(c.fg, c.bold), _pc_colour(c.bg, False), c.bold, c.reverse)


def screen_row_text(screen, row):
    """The characters of one row, all columns."""
    line = screen.buffer[row - 1]
    return "".join(line[x].data for x in range(screen.columns))


def screen_cursor(screen):
    """The cursor as (row, column)."""
    return screen.cursor.y + 1, screen.cursor.x + 1


def make_screen(rows=25, columns=80, prefill=None, cursor=None, answer=None):
    """A fresh emulator screen, optionally showing old content.

    prefill: bytes fed to the terminal as they are (escape sequences allowed),
    or a list of texts, one per row from row 1, drawn in the default colours.
    cursor: (row, column) placed after the prefill.
    Returns (screen, stream)."""
    screen = _Screen(columns, rows, answer)
    stream = pyte.ByteStream(screen)
    if prefill is not None:
        if isinstance(prefill, (bytes, bytearray)):
            stream.feed(bytes(prefill))
        else:
            for i, text in enumerate(prefill[:rows]):
                data = text.encode() if isinstance(text, str) else bytes(text)
                stream.feed(b"\x1b[%d;1H" % (i + 1) + data)
    if cursor is not None:
        stream.feed(b"\x1b[%d;%dH" % cursor)
    return screen, stream


class PtyRun:
    """One program run on a pseudo-terminal.

    argv: the program and its arguments.
    cwd: the directory to run in; a fresh temporary one (removed at close)
      when None. files: {name: bytes} written into it before the start.
    rows, columns: the terminal's size.
    reported_size: (rows, columns) that the pseudo-terminal tells the program
      when it asks, if not the emulator's own; (0, 0) is a terminal whose size
      was never set.
    prefill, cursor: old screen content and cursor (see make_screen).
    stdout_path: standard output goes to this file instead of the terminal
      (relative paths are taken in the run's directory).
    stdin_devnull: standard input comes from /dev/null.
    answer_reports: whether the terminal answers the program's reports (the
      cursor position); a terminal that does not leaves the program waiting.
    env: the environment (default: this process's, with TERM=xterm).
    """

    def __init__(self, argv, cwd=None, files=None, rows=25, columns=80, prefill=None,
                 cursor=None, stdout_path=None, stdin_devnull=False, env=None,
                 answer_reports=True, reported_size=None):
        self.rows = rows
        self.columns = columns
        self.reported_size = (rows, columns) if reported_size is None else reported_size
        self._own_dir = cwd is None
        self.cwd = tempfile.mkdtemp(prefix="pty_run.") if cwd is None else cwd
        for name, data in (files or {}).items():
            with open(os.path.join(self.cwd, name), "wb") as f:
                f.write(data)
        self.stdout_path = None
        if stdout_path is not None:
            self.stdout_path = os.path.join(self.cwd, stdout_path)
        self.output = bytearray()  # everything the program wrote to the terminal
        self.exit_status = None  # exit code, or -signal number
        self._lock = threading.Condition()
        self._prefill = prefill
        self._cursor = cursor
        self.screen, self._stream = make_screen(rows, columns, prefill, cursor,
                                                self.send if answer_reports else None)
        if env is None:
            env = dict(os.environ)
            env["TERM"] = "xterm"

        pid, fd = pty.fork()
        if pid == 0:
            self._exec_child(argv, env, stdin_devnull)
        self.pid = pid
        self.fd = fd
        self._reader = threading.Thread(target=self._pump, daemon=True)
        self._reader.start()

    def _exec_child(self, argv, env, stdin_devnull):
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", *self.reported_size, 0, 0))
            os.chdir(self.cwd)
            if self.stdout_path is not None:
                out = os.open(self.stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(out, 1)
                os.close(out)
            if stdin_devnull:
                null = os.open("/dev/null", os.O_RDONLY)
                os.dup2(null, 0)
                os.close(null)
            os.execvpe(argv[0], argv, env)
        finally:
            os._exit(127)

    def _pump(self):
        """Feeds the program's output to the screen until the terminal closes."""
        while True:
            try:
                ready, _, _ = select.select([self.fd], [], [], 0.05)
                data = os.read(self.fd, 65536) if ready else None
            except OSError:
                data = b""
            if data is None:
                self._reap(os.WNOHANG)
                continue
            if not data:
                break
            with self._lock:
                self.output += data
                self._stream.feed(data)
                self._lock.notify_all()
        self._reap(0)

    def _reap(self, flags):
        with self._lock:
            if self.exit_status is not None:
                return
            try:
                pid, status = os.waitpid(self.pid, flags)
            except ChildProcessError:
                return
            if pid == 0:
                return
            if os.WIFSIGNALED(status):
                self.exit_status = -os.WTERMSIG(status)
            else:
                self.exit_status = os.WEXITSTATUS(status)
            self._lock.notify_all()

    # Waiting.

    def wait_until(self, predicate, timeout=10):
        """Waits until predicate(self) holds; returns whether it did."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while not predicate(self):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._lock.wait(min(left, 0.05))
            return True

    def wait_output(self, data, timeout=10):
        """Waits until the terminal has received `data` (bytes or str)."""
        if isinstance(data, str):
            data = data.encode()
        return self.wait_until(lambda run: data in run.output, timeout)

    def wait_text(self, text, timeout=10):
        """Waits until `text` shows somewhere on the screen."""
        return self.wait_until(lambda run: any(text in run.row_text(r)
                                               for r in range(1, run.rows + 1)), timeout)

    def wait_exit(self, timeout=10):
        """Waits for the program to end and for all its output; returns the
        exit status, or None after the timeout."""
        self.wait_until(lambda run: run.exit_status is not None, timeout)
        self._reader.join(max(0.0, timeout))
        return self.exit_status

    # Input.

    def send(self, data):
        """Sends bytes (keys) to the program's terminal."""
        if isinstance(data, str):
            data = data.encode()
        try:
            os.write(self.fd, data)
        except OSError:
            pass

    def send_interrupt(self):
        """Types the terminal's interrupt character (Ctrl-C)."""
        self.send(b"\x03")

    # The screen.

    def cell(self, row, column):
        with self._lock:
            return screen_cell(self.screen, row, column)

    def row_text(self, row):
        with self._lock:
            return screen_row_text(self.screen, row)

    def cursor(self):
        """The terminal's cursor as (row, column)."""
        with self._lock:
            return screen_cursor(self.screen)

    def cursor_hidden(self):
        with self._lock:
            return bool(self.screen.cursor.hidden)

    def stdout_bytes(self):
        """What went to the redirected standard output."""
        with open(self.stdout_path, "rb") as f:
            return f.read()

    def replay(self, boundary=rb"\x1b\[\d+;\d+H|\x1b\[\?25[hl]"):
        """Plays the recorded output again on a fresh screen with the same old
        content, yielding the screen after each piece that ends with a match
        of `boundary` (by default every cursor placement) and at the end: the
        screens the terminal passed through, in order."""
        screen, stream = make_screen(self.rows, self.columns, self._prefill, self._cursor)
        data = bytes(self.output)
        start = 0
        for m in re.finditer(boundary, data):
            stream.feed(data[start:m.end()])
            start = m.end()
            yield screen
        stream.feed(data[start:])
        yield screen

    # Ending.

    def kill(self):
        if self.exit_status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def close(self):
        self.kill()
        self.wait_exit(5)
        try:
            os.close(self.fd)
        except OSError:
            pass
        if self._own_dir:
            shutil.rmtree(self.cwd, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
