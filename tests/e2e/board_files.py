"""What the end-to-end tests share: the sample board's configuration and
log, the failure report's form, the bulletins of a clean run and their
figures, the history of nights read back, a kestiv held or signalled
under strace, and devices of a test's own."""
import csv
import io
import os
import re
import shutil
import stat
import subprocess
import tempfile

BOARD_NAME = b"The Night Owl BBS"
CONFIG = BOARD_NAME + b"\r\n"
# A call, a transfer with its rate and a door: three of the fourteen phrases.
LOG = (b"[10:01:02] - Carol Jones logged on\r\n"
       b"10:03:00 CPS:120 cps, Zmodem\r\n"
       b"  Opened DOOR: TRADEWARS\r\n")
# Bulletin sizes with every value in its field: 1,402 and 1,935 bytes plus
# the heading, (80 - 17) / 2 = 31.5 blanks going to the even 32.
HEADING = 32 + len(BOARD_NAME)
PLAIN_SIZE = 1402 + HEADING
COLOUR_SIZE = 1935 + HEADING

# One failure report: CR LF, the text, the module part, the call site, CR LF.
REPORT = re.compile(rb"\r\n([^\r\n]+) in module KESTIV   at address ([0-9A-F]{4}:[0-9A-F]{4})\r\n")

# The history of nights that kestiv-nightly keeps in the board.
HISTORY = "KESTIV-NIGHTLY.LOG"
HISTORY_HEADING = ["Date and time", "Status", "Total Calls", "Sysop Paged", "New Mail Read",
                   "Marked Mail Read", "Total Msgs Left", "Arcs/ZIPs Viewed", "Total No. of DL's",
                   "Total Uploads", "New Files Searched", "Viewed File Stats", "DL Ratio Warnings",
                   "Average CPS Rate", "Doors Entered", "Bulletins Read", "Line"]
# A statistic row of the plain bulletin: two labels, each with its figure.
ROW = re.compile(rb"^ {12}[A-Za-z/.' ]+?: +(\S+(?: \S+)?)  \xb3  [A-Za-z/.' ]+?: +(\S+(?: \S+)?)\r$",
                 re.M)


def bulletin_figures(bulletin):
    """The fourteen figures of a plain bulletin's last box, row by row, left
    then right, as it shows them."""
    return [figure.decode() for row in ROW.findall(bulletin)[-7:] for figure in row]


def history(board):
    """The history's nights, each its fields, after checking its heading, its
    columns and its CR LF line ends."""
    with open(os.path.join(board, HISTORY), "rb") as f:
        text = f.read()
    assert text.endswith(b"\r\n") and b"\n" not in text.replace(b"\r\n", b""), text
    rows = list(csv.reader(io.StringIO(text.decode("ascii"), newline="")))
    assert rows[0] == HISTORY_HEADING, rows[0]
    assert all(len(row) == len(HISTORY_HEADING) for row in rows), rows
    return rows[1:]


def report_pattern(text):
    """The report of failure `text` as the whole of an output; group 1 is
    its call site."""
    return re.compile(rb"\r\n" + re.escape(text.encode()) +
                      rb" in module KESTIV   at address ([0-9A-F]{4}:[0-9A-F]{4})\r\n\Z")


def reports(data):
    """The failure reports in `data` as (text, call site). What went through
    a terminal has each line feed turned into CR LF by it."""
    data = bytes(data).replace(b"\r\r\n", b"\r\n")
    return [(m.group(1), m.group(2)) for m in REPORT.finditer(data)]


def clean_run_bulletins(kestiv, files):
    """The two bulletins a good run of `kestiv` leaves in a board of `files`
    (name to bytes), as (plain, colour)."""
    path = tempfile.mkdtemp(prefix="kestiv-good-")
    try:
        for name, data in files.items():
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)
        done = subprocess.run([kestiv], cwd=path, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, timeout=60)
        assert done.returncode == 0, done.returncode
        bulletins = []
        for name in ("KESTIV.BBS", "KESTIV.SCR"):
            with open(os.path.join(path, name), "rb") as f:
                bulletins.append(f.read())
        return tuple(bulletins)
    finally:
        shutil.rmtree(path, ignore_errors=True)


STRACE = shutil.which("strace")
# The command prefix that runs a program under strace. LeakSanitizer cannot
# run under strace's ptrace: a sanitized kestiv there checks all but leaks.
UNDER_STRACE = ["env", "ASAN_OPTIONS=%s:detect_leaks=0" % os.environ.get("ASAN_OPTIONS", ""),
                STRACE] if STRACE else None


def device_of_its_own(directory, like):
    """A character device node in `directory` with the device numbers of
    `like` (/dev/null, /dev/full): the same device, but a file of its own,
    whose lock no other run on the machine can hold, as every run that
    locks `like` itself shares its lock. Making one needs root; without it,
    or where the file system opens no devices (nodev), `like` itself."""
    path = os.path.join(directory, os.path.basename(like) + "-device")
    if os.geteuid() != 0:
        return like
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.stat(like).st_rdev)
        os.close(os.open(path, os.O_RDWR))
        return path
    except OSError:
        if os.path.lexists(path):
            os.remove(path)
        return like
