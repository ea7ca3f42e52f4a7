#!/usr/bin/env python3
"""Power cuts on a real file system: the night and kestiv, cut off at each
change they make to the disk, and what comes back is only what they synced.

The board lives on power_cut_fs.py, a FUSE file system in memory that keeps
the synced state apart from the written one under the strict POSIX rule (a
file's data is durable after its fsync, a name after its directory's). At
the chosen change the night's processes get SIGKILL and the file system
hands back only what was synced: the disk after the power came back. The
nights after then run on that disk. Each sweep cuts at every change of one
kind of night, once with the renames' flags passed (as libfuse3 does) and
once refused with EINVAL (as libfuse2 does: the night then moves by link
and unlink and exchanges by three renames).

After each cut, the nights that follow end 0, and then: every log line is
counted once (the history's good nights' Total Calls add up to the call
lines written), each night's line is in the history once, nothing waits
for it, the bulletins are the pair of the last night, the trend pair is
the one the history gives, no two log names are one file, and nothing of
the night's own is left in the board. kestiv alone: its appends come back
whole or not at all, and what stood before is never changed.

Each night's clock stands an hour after the one before (its TZ), so that
no night waits for the second to turn, and each night's line is known by
its time. Under the sanitizers (--sanitized, from the build) the sweeps
cut at every third change only, each sweep starting at another one: on two
processors the whole sweep there takes three times as long as a plain
one, about three minutes. KESTIV_POWER_CUT_EVERY=K takes every K-th
change in any build (1: every one).

Usage: power_cut_test.py [--sanitized] SOURCE_DIR KESTIV KESTIV_NIGHTLY TREND_SAMPLE
Exit status 77 when not run as root, or where FUSE cannot be mounted.
"""
import ctypes
import errno
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_files import HISTORY, clean_run_bulletins, history  # noqa: E402
from nightly_test import CALL, owner_ids, read_bytes  # noqa: E402

SANITIZED = "--sanitized" in sys.argv
if SANITIZED:
    sys.argv.remove("--sanitized")
EVERY = int(os.environ.get("KESTIV_POWER_CUT_EVERY", "3" if SANITIZED else "1"))
SOURCE = KESTIV = NIGHTLY = TREND_SAMPLE = None
FS = None  # the file system, mounted once for every test
NIGHT = ["--fresh", "--rotate", "3", "--trend"]
# The night's own names; any other name left in the board after good nights
# is a leftover of a cut one.
BOARD_NAMES = {"KESTIV.CFG", "ACTIVITY.LOG", "ACTIVITY.LOG.0", "ACTIVITY.LOG.1", "ACTIVITY.LOG.2",
               "ACTIVITY.LOG.3", "KESTIV.BBS", "KESTIV.SCR", HISTORY, "KESTIV-NIGHTLY.STATE",
               "KESTREND.BBS", "KESTREND.SCR"}
# The renames' flags as libfuse3 passes them, and refused as libfuse2 does.
RENAME_FLAGS = (("renames with flags", True), ("renames without flags", False))


class MountRefused(Exception):
    pass


class PowerCutFs:
    """power_cut_fs.py mounted at `top`/mnt, and its control connection."""

    def __init__(self, top):
        self.mountpoint = os.path.join(top, "mnt")
        os.mkdir(self.mountpoint)
        control = os.path.join(top, "control")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "power_cut_fs.py"), self.mountpoint, control],
            stdout=subprocess.PIPE)
        said = self.process.stdout.readline().decode().strip()
        if said != "mounted":
            self.process.wait(30)
            if said.startswith("mount refused"):
                raise MountRefused(said)
            raise RuntimeError("the file system did not start: " + said)
        self.connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.connection.connect(control)
        self.stream = self.connection.makefile("rwb")

    def ask(self, do, **fields):
        self.stream.write(json.dumps(dict(fields, do=do)).encode() + b"\n")
        self.stream.flush()
        answer = json.loads(self.stream.readline())
        assert answer["ok"], answer
        return answer

    def close(self):
        """Unmounts whatever state the test left it in."""
        try:
            self.stream.close()
            self.connection.close()
            self.process.wait(30)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
        finally:
            if os.path.ismount(self.mountpoint):
                subprocess.run(["fusermount3", "-u", self.mountpoint], capture_output=True)
            if os.path.ismount(self.mountpoint):
                subprocess.run(["umount", "-l", self.mountpoint], capture_output=True)


def clock(hours):
    """A TZ that puts the night's clock `hours` ahead of UTC."""
    return "KST-%d" % hours


def local_time(seconds, hours):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds + hours * 3600))


class Board:
    """The board on the file system, and the nights and lines it has had."""

    def __init__(self, files=None):
        """A new board of `files` (name to bytes), or the one there now."""
        self.path = os.path.join(FS.mountpoint, "board")
        self.calls_written = 0
        if files is None:
            return
        if os.path.lexists(self.path):
            shutil.rmtree(self.path)
        os.mkdir(self.path, 0o755)
        for name, data in files.items():
            self.write(name, data)
        os.chown(self.path, *owner_ids())
        FS.ask("sync")

    def file(self, name):
        return os.path.join(self.path, name)

    def write(self, name, data, mode="wb"):
        with open(self.file(name), mode) as f:
            f.write(data)
        os.chown(self.file(name), *owner_ids())

    def add_calls(self, count):
        """`count` calls in the board's log, on the disk."""
        self.write("ACTIVITY.LOG", CALL * count, "ab")
        self.calls_written += count
        FS.ask("sync")

    def run(self, command, hours, cut_at=None, kill=False):
        """Runs `command` in the board with the clock `hours` ahead, cut off
        at its change `cut_at` (none: uncut), by a power cut or, with
        `kill`, a kill that keeps what was written. (status, output, the
        file system's answer, the night's times as its lines show them)."""
        FS.ask("arm", at=cut_at or 0, kill=kill)
        before = time.time()
        process = subprocess.Popen(command, cwd=self.path, env={"PATH": "/usr/bin:/bin",
                                                                "TZ": clock(hours)},
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, process_group=0)
        FS.ask("group", pid=process.pid)
        out, _ = process.communicate(timeout=300)
        after = time.time()
        answer = FS.ask("restore")
        return (process.returncode, out.decode(errors="replace"), answer,
                (local_time(before - 1, hours), local_time(after + 1, hours)))


def cut_points(changes, sweep_number):
    """The changes to cut at: all of them, or every EVERY-th, starting at
    another one in each sweep."""
    return list(range(1 + sweep_number % EVERY, changes + 1, EVERY))


class FileSystem(unittest.TestCase):
    """The file system itself keeps only what was synced."""

    def test_a_cut_keeps_what_was_synced_and_only_that(self):
        # (what the test does before the cut, the names and data after it)
        cases = [
            ("write and rename without a sync", [], {}),
            ("the file synced, not the directory", ["file"], {}),
            ("the directory synced, not the file", ["directory"], {"NEW": b""}),
            ("both synced, the file first", ["file", "directory"], {"NEW": b"tonight"}),
        ]
        for said, syncs, after in cases:
            with self.subTest(said):
                top = os.path.join(FS.mountpoint, "check")
                if os.path.lexists(top):
                    shutil.rmtree(top)
                os.mkdir(top)
                FS.ask("sync")
                with open(os.path.join(top, "NEW.TMP"), "wb") as f:
                    f.write(b"tonight")
                    if "file" in syncs:
                        f.flush()
                        os.fsync(f.fileno())
                os.rename(os.path.join(top, "NEW.TMP"), os.path.join(top, "NEW"))
                if "directory" in syncs:
                    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
                    os.fsync(fd)
                    os.close(fd)
                inode = os.stat(os.path.join(top, "NEW")).st_ino
                FS.ask("cut")
                self.assertTrue(FS.ask("restore")["cut"])
                self.assertEqual({name: read_bytes(os.path.join(top, name))
                                  for name in os.listdir(top)}, after)
                if after:
                    self.assertEqual(os.stat(os.path.join(top, "NEW")).st_ino, inode)
                shutil.rmtree(top)

    def test_the_renames_flags_are_passed_or_refused_on_request(self):
        libc = ctypes.CDLL(None, use_errno=True)
        top = os.path.join(FS.mountpoint, "flags")
        os.mkdir(top)
        first, second, free = (os.path.join(top, name).encode() for name in ("A", "B", "C"))
        for name, data in ((first, b"a"), (second, b"b")):
            with open(name, "wb") as f:
                f.write(data)
        AT_FDCWD, RENAME_NOREPLACE, RENAME_EXCHANGE = -100, 1, 2
        try:
            for passed in (True, False):
                FS.ask("rename_flags", **{"pass": passed})
                for flag, target in ((RENAME_EXCHANGE, second), (RENAME_NOREPLACE, free)):
                    with self.subTest(passed=passed, flag=flag):
                        ctypes.set_errno(0)
                        done = libc.renameat2(AT_FDCWD, first, AT_FDCWD, target, flag)
                        self.assertEqual((done, ctypes.get_errno()),
                                         (0, 0) if passed else (-1, errno.EINVAL))
                        if done == 0 and flag == RENAME_NOREPLACE:
                            os.rename(target, first)
        finally:
            FS.ask("rename_flags", **{"pass": True})
            shutil.rmtree(top)


class NightsCut(unittest.TestCase):
    """A --fresh --rotate 3 --trend night cut off at each of its changes."""

    def start(self, earlier_nights):
        """The board in its state before the night to cut, saved."""
        cfg, log = (read_bytes(os.path.join(SOURCE, "examples/board", name))
                    for name in ("KESTIV.CFG", "ACTIVITY.LOG"))
        # Without its end-of-file mark, so that the calls added after it
        # are lines of their own.
        log = log.removesuffix(b"\x1a")
        self.log_calls = self.calls_in(cfg, log)
        board = Board({"KESTIV.CFG": cfg, "ACTIVITY.LOG": log})
        board.calls_written = self.log_calls
        for hours in range(earlier_nights):
            status, out, _, _ = board.run([NIGHTLY_BIN, *NIGHT], hours)
            self.assertEqual((status, out), (0, ""))
            board.add_calls(3)
        FS.ask("save", name="start")
        self.history_before = history(board.path) if earlier_nights else []
        self.calls_before = board.calls_written
        self.first_hours = earlier_nights
        return cfg

    def calls_in(self, cfg, log):
        plain, _ = clean_run_bulletins(KESTIV, {"KESTIV.CFG": cfg, "ACTIVITY.LOG": log})
        return int(plain.rsplit(b"Total Calls", 1)[1].split(b":", 1)[1].split()[0])

    def sweep(self, earlier_nights, sweep_number, kill=False):
        cfg = self.start(earlier_nights)
        last_pair = clean_run_bulletins(KESTIV, {"KESTIV.CFG": cfg, "ACTIVITY.LOG": CALL})
        failures = []
        # Killed, where the moves are made by a second name and the first
        # one's removal: the state between the two is left as it is.
        for said, passed in RENAME_FLAGS[1:] if kill else RENAME_FLAGS:
            FS.ask("rename_flags", **{"pass": passed})
            FS.ask("load", name="start")
            board = Board()
            status, out, answer, _ = board.run([NIGHTLY_BIN, *NIGHT], self.first_hours)
            self.assertEqual((status, out), (0, ""), said)
            changes = answer["changes"]
            points = cut_points(changes, sweep_number)
            print("%s, %s: %d changes, cut at %d" % (self.id().rsplit(".", 1)[1], said, changes,
                                                      len(points)), file=sys.stderr)
            for at in points:
                FS.ask("load", name="start")
                board.calls_written = self.calls_before
                problems, where = self.cut_and_go_on(board, at, cfg, last_pair, kill)
                if problems:
                    failures.append("%s, cut at change %s: %s" % (said, where, "; ".join(problems)))
        FS.ask("rename_flags", **{"pass": True})
        if failures:
            self.fail("%d cut points failed:\n%s" % (len(failures), "\n".join(failures)))

    def cut_and_go_on(self, board, at, cfg, last_pair, kill=False):
        """The night cut at change `at`, two nights after it; what went
        wrong, and the change cut at as the file system tells it."""
        hours = self.first_hours
        status, out, answer, cut_night = board.run([NIGHTLY_BIN, *NIGHT], hours, cut_at=at,
                                                   kill=kill)
        where = answer["at"] or "%d (never reached: the night made %d changes, ended %d: %s)" % (
            at, answer["changes"], status, out.strip())
        if not answer["cut"]:
            return ["the cut night was not cut"], where
        problems = []
        windows = []
        for calls in (2, 1):
            hours += 1
            board.add_calls(calls)
            status, out, _, window = board.run([NIGHTLY_BIN, *NIGHT], hours)
            windows.append(window)
            if (status, out) != (0, ""):
                problems.append("night %d after the cut ended %d: %s" % (hours - self.first_hours,
                                                                         status, out.strip()))
        if problems:
            return problems, where
        return self.board_problems(board, cfg, last_pair, cut_night, windows), where

    def board_problems(self, board, cfg, last_pair, cut_night, windows):
        try:
            rows = history(board.path)
        except (OSError, AssertionError) as problem:
            return ["the history cannot be read: %r" % problem]
        if not rows:
            return ["no night in the history"]
        problems = []
        if rows[:len(self.history_before)] != self.history_before:
            problems.append("the history's earlier lines changed")
        counted = sum(int(row[2]) for row in rows if row[1] == "0")
        if counted != board.calls_written:
            problems.append("%d calls counted for %d written" % (counted, board.calls_written))
        times = [row[0] for row in rows]
        if len(set(times)) != len(times):
            problems.append("a line twice in the history")

        def lines_of(window):
            return [row for row in rows if window[0] <= row[0] <= window[1]]

        if len(lines_of(cut_night)) > 1:
            problems.append("the cut night's line %d times" % len(lines_of(cut_night)))
        for number, window in enumerate(windows, 1):
            if len(lines_of(window)) != 1:
                problems.append("night %d's line %d times" % (number, len(lines_of(window))))
        if os.path.exists(board.file("KESTIV-NIGHTLY.WAIT")) and \
                read_bytes(board.file("KESTIV-NIGHTLY.WAIT")):
            problems.append("lines wait for the history")
        pair = tuple(read_bytes(board.file(name)) if os.path.exists(board.file(name)) else None
                     for name in ("KESTIV.BBS", "KESTIV.SCR"))
        if pair != last_pair:
            problems.append("the bulletins are not the last night's pair")
        if self.trend_pair(board, cfg, rows[-1][0]) != self.trend_of(board, rows[-1][0]):
            problems.append("the trend pair is not the one the history gives")
        for name in sorted(os.listdir(board.path)):
            if name not in BOARD_NAMES:
                problems.append("%s left in the board" % name)
            elif name.startswith("ACTIVITY.LOG") and os.stat(board.file(name)).st_nlink != 1:
                problems.append("%s has %d names" % (name, os.stat(board.file(name)).st_nlink))
        return problems

    def trend_pair(self, board, cfg, tonight):
        """The trend pair that the board's history gives for `tonight`."""
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "KESTIV.CFG"), "wb") as f:
                f.write(cfg)
            subprocess.run([TREND_SAMPLE, board.file(HISTORY), os.path.join(folder, "KESTIV.CFG"),
                            tonight, folder], check=True, timeout=60)
            return tuple(read_bytes(os.path.join(folder, name))
                         for name in ("KESTREND.BBS", "KESTREND.SCR"))

    def trend_of(self, board, tonight):
        return tuple(read_bytes(board.file(name)) if os.path.exists(board.file(name)) else None
                     for name in ("KESTREND.BBS", "KESTREND.SCR"))

    def test_a_night_after_a_good_night(self):
        self.sweep(earlier_nights=1, sweep_number=0)

    def test_a_first_night(self):
        self.sweep(earlier_nights=0, sweep_number=1)

    def test_a_night_killed_where_renames_cannot_refuse_to_replace(self):
        self.sweep(earlier_nights=1, sweep_number=2, kill=True)


class KestivCut(unittest.TestCase):
    """kestiv alone on the sample board, cut off at each of its changes."""

    def sweep(self, runs_before, sweep_number):
        files = {name: read_bytes(os.path.join(SOURCE, "examples/board", name))
                 for name in ("KESTIV.CFG", "ACTIVITY.LOG")}
        new = clean_run_bulletins(KESTIV, files)
        board = Board(files)
        for _ in range(runs_before):
            self.assertEqual(board.run([KESTIV_BIN], 0)[0], 0)
        FS.ask("save", name="kestiv")
        before = [new_part * runs_before for new_part in new]
        status, _, answer, _ = board.run([KESTIV_BIN], 0)
        self.assertEqual(status, 0)
        points = cut_points(answer["changes"], sweep_number)
        print("%s: %d changes, cut at %d" % (self.id().rsplit(".", 1)[1], answer["changes"],
                                             len(points)), file=sys.stderr)
        failures = []
        for at in points:
            FS.ask("load", name="kestiv")
            status, _, answer, _ = board.run([KESTIV_BIN], 0, cut_at=at)
            where = answer["at"] or "%d (never reached)" % at
            problems = [] if answer["cut"] else ["the run was not cut"]
            kept = []
            for name, old, added in zip(("KESTIV.BBS", "KESTIV.SCR"), before, new):
                data = read_bytes(board.file(name)) if os.path.exists(board.file(name)) else None
                whole = [old + added, old] + ([None, b""] if not old else [])
                if data not in whole:
                    problems.append("%s is neither as it was nor with the run's bulletin whole"
                                    % name)
                kept.append(data or b"")
            for name, data in files.items():
                if read_bytes(board.file(name)) != data:
                    problems.append("%s changed" % name)
            status, _, _, _ = board.run([KESTIV_BIN], 0)
            if status != 0:
                problems.append("the run after the cut ended %d" % status)
            for name, old, added in zip(("KESTIV.BBS", "KESTIV.SCR"), kept, new):
                if read_bytes(board.file(name)) != old + added:
                    problems.append("the run after the cut did not append its bulletin to %s"
                                    % name)
            if problems:
                failures.append("cut at change %s: %s" % (where, "; ".join(problems)))
        if failures:
            self.fail("%d cut points failed:\n%s" % (len(failures), "\n".join(failures)))

    def test_a_run_on_the_sample_board(self):
        self.sweep(runs_before=1, sweep_number=0)

    def test_a_first_run_on_the_sample_board(self):
        self.sweep(runs_before=0, sweep_number=1)


def fuse_refusal():
    """Why FUSE cannot be used here, or None."""
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse (Debian package fuse3, and a kernel with FUSE)"
    for module, package in (("pyfuse3", "python3-pyfuse3"), ("trio", "python3-trio")):
        if subprocess.run(["/usr/bin/python3", "-c", "import " + module],
                          capture_output=True).returncode != 0:
            return "no %s for /usr/bin/python3 (Debian package %s)" % (module, package)
    if not shutil.which("fusermount3"):
        return "no fusermount3 (Debian package fuse3)"
    return None


if __name__ == "__main__":
    SOURCE, KESTIV, NIGHTLY, TREND_SAMPLE = (os.path.abspath(a) for a in sys.argv[1:5])
    if os.geteuid() != 0:
        print("SKIP: the power-cut tests run as root, with boards of the user nobody")
        sys.exit(77)
    refusal = fuse_refusal()
    if refusal:
        print("SKIP: " + refusal)
        sys.exit(77)
    work = tempfile.mkdtemp(prefix="kestiv-power-cut-")
    os.chmod(work, 0o755)
    try:
        # The programs as installed, the wrapper beside the kestiv it runs.
        KESTIV_BIN = os.path.join(work, "kestiv")
        NIGHTLY_BIN = os.path.join(work, "kestiv-nightly")
        shutil.copy(KESTIV, KESTIV_BIN)
        shutil.copy(NIGHTLY, NIGHTLY_BIN)
        try:
            FS = PowerCutFs(work)
        except MountRefused as problem:
            print("SKIP: the FUSE file system cannot be mounted here: %s" % problem)
            sys.exit(77)
        try:
            program = unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2, exit=False)
        finally:
            FS.close()
    finally:
        if not os.path.ismount(os.path.join(work, "mnt")):
            shutil.rmtree(work)
    sys.exit(0 if program.result.wasSuccessful() else 1)
