#!/usr/bin/env python3
"""kestiv-nightly.exe under Wine: a good night, a bad night (the bulletins
kept), each night's line in the history KESTIV-NIGHTLY.LOG (one of the
earlier kind converted, one held open by another program), --fresh,
--rotate, a board of three nodes against Linux and the nodes refused, the
time limit on a hung stand-in, the lock, and wrong options; what a run of
kestiv is given (its environment, handles, input and console) and what it
is not; the bulletins held against a run of kestiv meanwhile; a program
that cannot be started.

Usage: windows_nightly_test.py BUILD_DIR LINUX_BUILD_DIR [TEST...]
BUILD_DIR is the Windows build: kestiv.exe and kestiv-nightly.exe side by
side, tests/hung_kestiv.exe, tests/hold_file.exe, tests/run_probe.exe.
WINEPREFIX names the Wine prefix to use.
"""
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

WINE = "/usr/lib/wine/wine64"
BUILD = None
LINUX_BUILD = None  # the Linux build of the same source, for the same bytes
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_files import CONFIG as CFG  # noqa: E402
from board_files import HISTORY, LOG, bulletin_figures, history  # noqa: E402
OLD_BBS = b"yesterday's plain bulletin\r\n"
OLD_SCR = b"yesterday's colour bulletin\r\n"
NOT_FOUND = "File not found in module KESTIV   at address 0002:0001"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def files_of(board):
    """The board's files but the history of nights, which every night adds
    to (read with history())."""
    found = {}
    for name in os.listdir(board):
        if name == HISTORY:
            continue
        full = os.path.join(board, name)
        if os.path.isdir(full):
            found[name] = "directory"
        else:
            with open(full, "rb") as f:
                found[name] = f.read()
    return found


def helper(name):
    return os.path.join(BUILD, "tests", name)


def run_in_pty(argv, cwd, env):
    """Runs `argv` with a pseudo-terminal as its standard streams, so that
    Wine gives it a console; returns its exit status. What it draws is read
    and dropped, and its cursor queries are answered."""
    master, slave = os.openpty()
    process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=slave, stdout=slave, stderr=slave,
                               start_new_session=True)
    os.close(slave)
    try:
        deadline = time.monotonic() + 120
        while process.poll() is None and time.monotonic() < deadline:
            if not select.select([master], [], [], 0.2)[0]:
                continue
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if b"\x1b[6n" in data:
                os.write(master, b"\x1b[1;1R")
        return process.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        os.close(master)


class Board(unittest.TestCase):
    """A board with yesterday's bulletins, and a copy of the wrapper alone."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="kestiv-win-nightly-")
        self.board = os.path.join(self.top, "board")
        os.mkdir(self.board)
        self.write({"KESTIV.CFG": CFG, "ACTIVITY.LOG": LOG, "KESTIV.BBS": OLD_BBS,
                    "KESTIV.SCR": OLD_SCR})
        # The wrapper without a kestiv.exe beside it, for $KESTIV.
        self.alone = os.path.join(self.top, "alone")
        os.mkdir(self.alone)
        shutil.copy(os.path.join(BUILD, "kestiv-nightly.exe"), self.alone)

    def tearDown(self):
        shutil.rmtree(self.top)

    def write(self, files):
        for name, data in files.items():
            with open(os.path.join(self.board, name), "wb") as f:
                f.write(data)

    def night(self, *options, alone=False, env=None, wait=True):
        wrapper = os.path.join(self.alone if alone else BUILD, "kestiv-nightly.exe")
        process = subprocess.Popen([WINE, wrapper, *options], cwd=self.board,
                                   env=dict(os.environ, **(env or {})),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        if not wait:
            return process
        out, err = process.communicate(timeout=120)
        return process.returncode, out.decode(), err.decode()

    def last_bad_night(self):
        return history(self.board)[-1][16]

    def fresh_bulletins(self, log):
        with tempfile.TemporaryDirectory() as path:
            for name, data in (("KESTIV.CFG", CFG), ("ACTIVITY.LOG", log)):
                with open(os.path.join(path, name), "wb") as f:
                    f.write(data)
            subprocess.run([WINE, os.path.join(BUILD, "kestiv.exe")], cwd=path,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
            return files_of(path)["KESTIV.BBS"], files_of(path)["KESTIV.SCR"]


class Nights(Board):
    def test_a_good_night_without_and_with_fresh(self):
        bbs, scr = self.fresh_bulletins(LOG)
        self.assertEqual(self.night(), (0, "", ""))
        files = files_of(self.board)
        self.assertEqual((files["KESTIV.BBS"], files["KESTIV.SCR"]), (OLD_BBS + bbs, OLD_SCR + scr))
        self.assertEqual(self.night("--fresh"), (0, "", ""))
        files = files_of(self.board)
        self.assertEqual((files["KESTIV.BBS"], files["KESTIV.SCR"]), (bbs, scr))
        self.assertEqual(sorted(files), ["ACTIVITY.LOG", "KESTIV.BBS", "KESTIV.CFG", "KESTIV.SCR"])
        # A line each night, with the bulletin's figures.
        nights = history(self.board)
        self.assertEqual([night[1:] for night in nights],
                         [["0"] + bulletin_figures(bbs) + [""]] * 2)
        self.assertRegex(nights[0][0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")

    def test_a_history_of_the_earlier_kind_is_converted(self):
        # Bad nights only, each its date, time, two blanks and line.
        old = "2026-12-20 03:00:01  kestiv-nightly: KESTIV.SCR is locked by a run of kestiv at work"
        self.write({HISTORY: old.encode() + b"\r\n"})
        self.assertEqual(self.night(), (0, "", ""))
        earlier, tonight = history(self.board)
        self.assertEqual(earlier, ["2026-12-20 03:00:01", ""] + [""] * 14 + [old[21:]])
        self.assertEqual(tonight[1], "0")

    def test_a_history_another_program_holds_costs_a_line_a_night_and_nothing_else(self):
        # A spreadsheet holds the history open for three nights: each
        # night's bulletins go in place and its lines are counted, it ends
        # with 1 and says so, and its lines wait. Let go, every line goes in,
        # once and in order.
        self.assertEqual(self.night("--fresh", "--rotate", "3"), (0, "", ""))
        holder = subprocess.Popen([WINE, helper("hold_file.exe"), HISTORY], cwd=self.board,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        said = []
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            for calls in (1, 2, 3):
                with open(os.path.join(self.board, "ACTIVITY.LOG"), "ab") as f:
                    f.write(LOG * calls)
                status, out, _ = self.night("--fresh", "--rotate", "3")
                self.assertEqual(status, 1, out)
                self.assertIn("the night's line waits for KESTIV-NIGHTLY.LOG: ", out)
                bbs = files_of(self.board)["KESTIV.BBS"]
                self.assertEqual(bulletin_figures(bbs)[0], str(calls))
                said.append(out.strip().replace("\\\\", "\\"))
        finally:
            holder.communicate(b"\n", timeout=60)
        self.assertEqual(self.night("--fresh", "--rotate", "3"), (0, "", ""))
        nights = history(self.board)
        self.assertEqual([night[1] for night in nights], ["0", "0", "1", "0", "1", "0", "1", "0"])
        self.assertEqual([night[2] for night in nights if night[1] == "0"][1:],
                         ["1", "2", "3", "0"])
        self.assertEqual([night[16] for night in nights if night[1] == "1"], said)
        self.assertNotIn("KESTIV-NIGHTLY.WAIT", os.listdir(self.board))
        self.assertNotIn("KESTIV-NIGHTLY.TMP", os.listdir(self.board))
        self.assertNotIn("KESTIV-NIGHTLY.WAIT", os.listdir(self.board))

    def test_nights_go_on_while_the_board_holds_its_log_open(self):
        bbs, scr = self.fresh_bulletins(LOG)
        # The log open as a program that keeps it open holds it, sharing
        # reading and writing but not its deletion.
        night = [WINE, helper("run_probe.exe"), "hold", "ACTIVITY.LOG",
                 windows_path(os.path.join(BUILD, "kestiv-nightly.exe"))]
        for number in (1, 2):
            done = subprocess.run(night, cwd=self.board, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120)
            self.assertEqual((done.returncode, done.stdout), (0, b""), done.stderr)
            files = files_of(self.board)
            self.assertEqual((files["KESTIV.BBS"], files["KESTIV.SCR"]),
                             (OLD_BBS + bbs * number, OLD_SCR + scr * number))
            self.assertEqual(sorted(files), ["ACTIVITY.LOG", "KESTIV.BBS", "KESTIV.CFG",
                                             "KESTIV.SCR"])

    def test_rotation_keeps_n_logs(self):
        # The log a night counted waits a night as ACTIVITY.LOG.0, for lines
        # that reach it late; then it joins the N kept logs.
        logs = [LOG]
        for number in range(1, 5):
            self.assertEqual(self.night("--fresh", "--rotate", "2"), (0, "", ""))
            files = files_of(self.board)
            self.assertEqual(files["ACTIVITY.LOG"], b"")
            self.assertEqual(files["KESTIV.BBS"], self.fresh_bulletins(logs[-1])[0])
            kept = [logs[-1]] + logs[-2:-4:-1]
            for age, data in enumerate(kept):
                self.assertEqual(files[f"ACTIVITY.LOG.{age}"], data)
            self.assertNotIn(f"ACTIVITY.LOG.{len(kept)}", files)
            self.assertNotIn("KESTIV-NIGHTLY.TMP", files)
            logs.append(b"[04:00:00] - caller %d logged on\r\n" % number)
            self.write({"ACTIVITY.LOG": logs[-1]})

    def test_a_trend_night_gives_the_bytes_of_a_night_on_linux(self):
        # The same board with the same history of a month, tonight on both:
        # the trend bulletin's two files are the same bytes.
        month = b"".join(b"2026-12-%02d 04:30:00,0,%d,0,0,0,0,0,0,0,0,0,0,%d,0,0,\r\n"
                         % (day, day * 3 % 17, 900 + day) for day in range(1, 29))
        boards = []
        for _ in range(2):
            board = tempfile.mkdtemp(prefix="trend-", dir=self.top)
            os.chmod(board, 0o755)
            for name in ("KESTIV.CFG", "ACTIVITY.LOG"):
                shutil.copy(os.path.join(self.board, name), board)
            boards.append(board)
        self.assertEqual(self.night("--fresh"), (0, "", ""))
        with open(os.path.join(self.board, HISTORY), "rb") as f:
            heading = f.read().split(b"\r\n")[0] + b"\r\n"
        for board in boards:
            with open(os.path.join(board, HISTORY), "wb") as f:
                f.write(heading + month)
        windows = subprocess.run([WINE, os.path.join(BUILD, "kestiv-nightly.exe"), "--fresh",
                                  "--rotate", "30", "--trend"], cwd=boards[0],
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        linux = subprocess.run([os.path.join(LINUX_BUILD, "kestiv-nightly"), "--fresh",
                                "--rotate", "30", "--trend"],
                               cwd=boards[1], env={"PATH": "/usr/bin:/bin",
                                                   "KESTIV": os.path.join(LINUX_BUILD, "kestiv")},
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual((windows.returncode, windows.stdout), (0, b""))
        self.assertEqual((linux.returncode, linux.stdout), (0, b""))
        for name in ("KESTREND.BBS", "KESTREND.SCR"):
            with open(os.path.join(boards[0], name), "rb") as w, \
                    open(os.path.join(boards[1], name), "rb") as lin:
                self.assertEqual(w.read(), lin.read(), name)

    def test_a_board_of_three_nodes_gives_the_bytes_of_the_same_board_on_linux(self):
        # Each node's own log, the second's last line without its end: two
        # nights of the same three nodes on both, lines added between them.
        logs = {"node1": LOG, "node2": LOG * 2 + b"10:05:00 CPS:240 cps, Zmodem",
                "node3": b"[11:00:00] - Dan Ek logged on\r\n" + LOG}
        later = {"node1": b"[12:00:00] - Eve Ng logged on\r\n", "node2": b"\r\n" + LOG,
                 "node3": b""}
        boards = {}
        for platform in ("windows", "linux"):
            board = boards[platform] = os.path.join(self.top, platform)
            os.mkdir(board)
            shutil.copy(os.path.join(self.board, "KESTIV.CFG"), board)
            for node, log in logs.items():
                os.mkdir(os.path.join(board, node))
                with open(os.path.join(board, node, "ACTIVITY.LOG"), "wb") as f:
                    f.write(log)
        options = ["--rotate", "2", "--nodes", "node1,node2,node3"]

        def nights():
            windows = subprocess.run([WINE, os.path.join(BUILD, "kestiv-nightly.exe"), *options],
                                     cwd=boards["windows"], stdin=subprocess.DEVNULL,
                                     capture_output=True, timeout=120)
            linux = subprocess.run([os.path.join(LINUX_BUILD, "kestiv-nightly"), *options],
                                   cwd=boards["linux"],
                                   env={"PATH": "/usr/bin:/bin",
                                        "KESTIV": os.path.join(LINUX_BUILD, "kestiv")},
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            self.assertEqual((windows.returncode, windows.stdout), (0, b""), windows.stderr)
            self.assertEqual((linux.returncode, linux.stdout), (0, b""), linux.stderr)
            return {platform: files_of(board) for platform, board in boards.items()}

        # (the night, the lines added before it, its calls, its line's words)
        for night, added, calls, words in (
                (1, {}, "5", "calls by node: node1 1, node2 2, node3 2"),
                (2, later, "2", "calls by node: node1 1, node2 1, node3 0")):
            for node, data in added.items():
                for board in boards.values():
                    with open(os.path.join(board, node, "ACTIVITY.LOG"), "ab") as f:
                        f.write(data)
            files = nights()
            for name in ("KESTIV.BBS", "KESTIV.SCR"):
                self.assertEqual(files["windows"][name], files["linux"][name], (night, name))
            self.assertEqual(bulletin_figures(files["windows"]["KESTIV.BBS"])[0], calls, night)
            # The line of the night for the board, with each node's calls.
            lines = [history(board)[-1][1:] for board in boards.values()]
            self.assertEqual(lines[0], lines[1], night)
            self.assertEqual(lines[0][-1], words, night)
            # Each node's logs moved in its own folder, the same on both.
            for node in logs:
                moved = {platform: files_of(os.path.join(board, node))
                         for platform, board in boards.items()}
                self.assertEqual(moved["windows"], moved["linux"], (night, node))
                self.assertEqual(moved["windows"]["ACTIVITY.LOG"], b"", (night, node))
            self.assertNotIn("KESTIV-NIGHTLY.TMP", files["windows"])

    def test_a_node_that_is_no_folder_of_the_boards_is_a_bad_night_that_moves_nothing(self):
        os.mkdir(os.path.join(self.board, "node1"))
        shutil.copy(os.path.join(self.board, "ACTIVITY.LOG"), os.path.join(self.board, "node1"))
        outside = os.path.join(self.top, "outside")
        os.mkdir(outside)
        shutil.copy(os.path.join(self.board, "ACTIVITY.LOG"), outside)
        link = ("cannot be entered: it is a junction or a symbolic link, and on Windows no link "
                "is followed at a node's name")
        # (what stands at node2, the night's words of it)
        cases = [(None, "is missing"), ("file", "is not a directory"),
                 # Wine shows a link of the file system beneath as a reparse
                 # point, as Windows shows a junction.
                 ("link", link)]
        for planted, words in cases:
            with self.subTest(planted):
                node2 = os.path.join(self.board, "node2")
                if planted == "file":
                    shutil.copy(os.path.join(self.board, "ACTIVITY.LOG"), node2)
                elif planted == "link":
                    os.symlink(outside, node2)
                before = files_of(self.board), files_of(outside)
                status, out, _ = self.night("--rotate", "2", "--nodes", "node1,node2")
                self.assertEqual(status, 1, out)
                self.assertTrue(out.startswith(f"kestiv-nightly: the node node2 {words}; the "
                                               "bulletins and the logs are as they were in "), out)
                self.assertEqual((files_of(self.board), files_of(outside)), before)
                self.assertEqual(files_of(os.path.join(self.board, "node1")),
                                 {"ACTIVITY.LOG": LOG})
                self.assertIn(f"the node node2 {words}", self.last_bad_night())
                if planted:
                    os.remove(node2)

    def test_the_timeout_bounds_the_whole_night_on_a_huge_log(self):
        # A log of 20 GB (sparse) with no line end: reading it for its last
        # line's end would take the night far past --timeout 2.
        os.truncate(os.path.join(self.board, "ACTIVITY.LOG"), 20 * 1024 ** 3)
        start = time.monotonic()
        status, out, _ = self.night("--rotate", "2", "--timeout", "2")
        self.assertEqual(status, 124, out)
        self.assertIn("the night was still at work after 2 seconds and was ended", out)
        self.assertLess(time.monotonic() - start, 20)
        self.assertNotIn("KESTIV-NIGHTLY.TMP", os.listdir(self.board))

    def test_a_bad_night_keeps_the_bulletins_and_logs_its_line(self):
        os.remove(os.path.join(self.board, "KESTIV.CFG"))
        before = files_of(self.board)
        for night in (1, 2):
            status, out, _ = self.night("--fresh", "--rotate", "2")
            # Standard output is in text mode: CR LF line ends. kestiv's
            # line as it stands, then what the night knows of it.
            said = NOT_FOUND + " (opening the configuration, KESTIV.CFG: it is missing) in "
            self.assertEqual(status, 53)
            self.assertTrue(out.startswith(said) and out.endswith("\r\n"), out)
            self.assertEqual(files_of(self.board), before)
            nights = history(self.board)
            self.assertEqual(len(nights), night)
            self.assertEqual(nights[-1][1:16], ["53"] + [""] * 14)
            self.assertTrue(nights[-1][16].startswith(said), nights[-1][16])

    def test_a_hung_run_is_ended_with_status_124(self):
        before = files_of(self.board)
        hung = windows_path(os.path.join(BUILD, "tests", "hung_kestiv.exe"))
        start = time.monotonic()
        status, out, _ = self.night("--fresh", "--rotate", "2", "--timeout", "2", alone=True,
                                    env={"KESTIV": hung})
        self.assertEqual(status, 124, out)
        self.assertLess(time.monotonic() - start, 20)
        self.assertIn("still running after 2 seconds and was ended", out)
        self.assertIn("still running after 2 seconds", self.last_bad_night())
        self.assertEqual(files_of(self.board), before)

    def test_a_second_night_at_once_does_nothing(self):
        hung = windows_path(os.path.join(BUILD, "tests", "hung_kestiv.exe"))
        first = self.night("--timeout", "6", alone=True, env={"KESTIV": hung}, wait=False)
        time.sleep(3)
        status, out, err = self.night("--fresh")
        self.assertEqual(status, 1)
        self.assertIn("another run is still at work; this one did nothing", err)
        first.communicate(timeout=60)
        self.assertEqual(first.returncode, 124)
        self.assertEqual(files_of(self.board)["KESTIV.BBS"], OLD_BBS)

    def test_a_killed_wrapper_leaves_no_run_behind(self):
        # A copy of the hung stand-in in this test's own folder, so that only
        # this test's run is looked for among the machine's processes.
        hung = os.path.join(self.top, "killed_night_kestiv.exe")
        shutil.copy(helper("hung_kestiv.exe"), hung)

        def runs_left():
            found = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        command = f.read()
                    with open(f"/proc/{pid}/stat") as f:
                        state = f.read().rsplit(")", 1)[1].split()[0]
                except OSError:
                    continue
                if b"killed_night_kestiv" in command and state != "Z":
                    found.append(pid)
            return found

        night = self.night("--timeout", "60", alone=True, env={"KESTIV": windows_path(hung)},
                           wait=False)
        deadline = time.monotonic() + 30
        while not runs_left() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(runs_left(), "the run never started")
        night.kill()
        night.communicate(timeout=30)
        deadline = time.monotonic() + 10
        while runs_left() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(runs_left(), [])

    def test_wrong_options_give_the_usage_and_status_2(self):
        for options in (["--rotate"], ["--timeout", "0"], ["--fast"], ["--trend"]):
            with self.subTest(options):
                status, out, err = self.night(*options)
                self.assertEqual((status, out), (2, ""))
                self.assertTrue(err.startswith("usage: kestiv-nightly [--fresh]"), err)

    def test_help_names_the_manual_of_the_zip(self):
        # A Windows sysop has kestiv.html, no manual pages.
        status, out, err = self.night("--help")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("usage: kestiv-nightly [--fresh]"), out)
        self.assertEqual(out.splitlines()[-1], "See kestiv.html.")


# What a run is given of the wrapper's environment: the system's folders and
# the user's name and profile, and a PATH of the system's folders alone.
KEPT_VARIABLES = ("SystemRoot", "windir", "SystemDrive", "USERNAME", "USERPROFILE")
RUN_PATH = r"C:\windows\system32;C:\windows"
# Wine adds these to every process's environment as it starts, whatever
# environment it was given.
WINE_OWN_VARIABLE = re.compile(r"WINE(DATADIR|HOMEDIR|BUILDDIR|CONFIGDIR|DLLDIR\d+|LOADER|"
                               r"USERNAME|USERLOCALE)$")
FILE_TYPE_CHAR, FILE_TYPE_PIPE = 2, 3
PROBE_ERRORS = "run-probe: a line on standard error"


class WhatARunIsGiven(Board):
    """run_probe.exe as the night's kestiv, against the same probe started
    straight from the same caller: what reaches the probe directly must not
    reach it through a night."""

    def setUp(self):
        super().setUp()
        self.probe = windows_path(helper("run_probe.exe"))
        # The probe writes its report in the parent of its directory: the
        # board, whether it runs in the staging directory or here.
        self.beside = os.path.join(self.board, "sub")
        os.mkdir(self.beside)
        self.marker = windows_path(os.path.join(self.top, "MARKER.TXT"))
        self.caller_env = dict(os.environ, ROOT_API_TOKEN="the caller's secret")

    def report(self):
        """The probe's report, which is then removed: the environment as a
        dictionary, the console, the input's file type, the files held."""
        path = os.path.join(self.board, "RUN-PROBE.TXT")
        with open(path) as f:
            lines = f.read().splitlines()
        os.remove(path)
        words = [line.split(" ", 1) for line in lines]
        env = dict(value.split("=", 1) for key, value in words if key == "env")
        found = {key: value for key, value in words if key != "env" and key != "file"}
        return {"env": env, "console": found["console"], "input": int(found["input"]),
                "files": [value for key, value in words if key == "file"]}

    def from_careless_caller(self, program, cwd, env):
        """Runs `program` from a caller with an inheritable handle of
        MARKER.TXT open and a pipe as standard input."""
        process = subprocess.Popen([WINE, helper("run_probe.exe"), "hold", self.marker, program],
                                   cwd=cwd, env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = process.communicate(timeout=120)
        return process.returncode, out.decode(), err.decode()

    def test_a_run_gets_its_own_environment_null_input_and_only_its_standard_handles(self):
        status, _, _ = self.from_careless_caller(self.probe, self.beside, self.caller_env)
        self.assertEqual(status, 0)
        direct = self.report()
        # The probe sees what a careless caller passes on, under Wine too.
        self.assertEqual(direct["env"]["ROOT_API_TOKEN"], "the caller's secret")
        self.assertIn(self.marker, "\n".join(direct["files"]))
        self.assertEqual(direct["input"], FILE_TYPE_PIPE)

        before = files_of(self.board)
        status, out, err = self.from_careless_caller(
            windows_path(os.path.join(self.alone, "kestiv-nightly.exe")), self.board,
            dict(self.caller_env, KESTIV=self.probe))
        self.assertEqual((status, out), (0, ""), err)
        self.assertIn(PROBE_ERRORS, err)
        run = self.report()
        env = {name: value for name, value in run["env"].items()
               if not WINE_OWN_VARIABLE.match(name)}
        expected = {name: direct["env"][name] for name in KEPT_VARIABLES if name in direct["env"]}
        self.assertEqual(env, dict(expected, PATH=RUN_PATH))
        self.assertNotIn(self.marker, "\n".join(run["files"]))
        self.assertEqual(run["input"], FILE_TYPE_CHAR)  # the null device
        self.assertEqual(files_of(self.board), before)

    def test_a_run_has_no_console_of_the_callers(self):
        self.assertEqual(run_in_pty([WINE, helper("run_probe.exe")], self.beside, os.environ), 0)
        self.assertEqual(self.report()["console"], "yes")
        night = [WINE, os.path.join(self.alone, "kestiv-nightly.exe")]
        self.assertEqual(run_in_pty(night, self.board, dict(os.environ, KESTIV=self.probe)), 0)
        self.assertEqual(self.report()["console"], "no")


class HeldWhileARunIsAtWork(Board):
    """The night holds the bulletins under a lock that keeps a run of kestiv
    in the board out, and stops where another program is writing one; it
    holds the staging directory so that nobody moves it or puts another in
    its place."""

    def hung_night(self):
        """A night whose run hangs, once its bulletins are staged: the
        bulletins are held before they are copied there."""
        night = self.night("--timeout", "8", alone=True,
                           env={"KESTIV": windows_path(helper("hung_kestiv.exe"))}, wait=False)
        staged = os.path.join(self.board, "KESTIV-NIGHTLY.TMP", "KESTIV.SCR")
        deadline = time.monotonic() + 30
        while not os.path.exists(staged) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(staged), "the night never staged its bulletins")
        return night

    def test_a_run_of_kestiv_meanwhile_meets_the_lock(self):
        before = files_of(self.board)
        first = self.hung_night()
        direct = subprocess.run([WINE, os.path.join(BUILD, "kestiv.exe")], cwd=self.board,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(direct.returncode, 70, direct.stdout)
        self.assertIn(b"Permission denied", direct.stdout)
        out, _ = first.communicate(timeout=60)
        self.assertEqual(first.returncode, 124, out)
        self.assertEqual(files_of(self.board), before)

    def test_the_staging_directory_cannot_be_moved_meanwhile(self):
        night = self.hung_night()
        # Wine's own move command, through the system's rename.
        move = subprocess.run([WINE, "cmd", "/c", "move", "KESTIV-NIGHTLY.TMP", "ELSEWHERE"],
                              cwd=self.board, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60)
        self.assertIn(b"Sharing violation", move.stdout + move.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.board, "ELSEWHERE")))
        night.communicate(timeout=60)
        self.assertEqual(night.returncode, 124)
        self.assertNotIn("KESTIV-NIGHTLY.TMP", os.listdir(self.board))

    def test_a_bulletin_held_by_a_writer_stops_the_night(self):
        for bulletin in ("KESTIV.BBS", "KESTIV.SCR"):
            with self.subTest(bulletin):
                before = files_of(self.board)
                holder = subprocess.Popen([WINE, helper("hold_file.exe"), bulletin],
                                          cwd=self.board, stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE)
                try:
                    self.assertEqual(holder.stdout.readline().strip(), b"held")
                    status, out, _ = self.night("--rotate", "2")
                finally:
                    holder.communicate(b"\n", timeout=60)
                self.assertEqual(status, 70)
                self.assertIn(bulletin + " is locked by a run of kestiv at work; the bulletins "
                              "and the log are as they were", out)
                self.assertIn(bulletin + " is locked", self.last_bad_night())
                self.assertEqual(files_of(self.board), before)


class ProgramsNotStarted(Board):
    def test_a_program_that_cannot_be_started_gives_127_and_the_reason(self):
        with open(os.path.join(self.board, "NOPROGRAM.EXE"), "wb") as f:
            f.write(b"no program at all\r\n")
        shutil.copy(helper("run_probe.exe"), self.board)
        missing = windows_path(os.path.join(self.top, "MISSING.EXE"))
        no_program = windows_path(os.path.join(self.board, "NOPROGRAM.EXE"))
        cases = [
            # (what $KESTIV names, PATH entries Wine puts before its own, the
            # reason in Wine's words)
            (missing, "", "File not found"),
            (no_program, "", "Bad EXE format for the file"),
            # A bare name is looked up on PATH's absolute folders only, never
            # in the board that a relative one would name.
            ("run_probe", ".", "File not found"),
        ]
        for program, path, reason in cases:
            with self.subTest(program=program, path=path):
                before = files_of(self.board)
                status, out, err = self.night(alone=True,
                                              env={"KESTIV": program, "WINEPATH": path})
                self.assertEqual(status, 127, out + err)
                match = re.match(r"kestiv-nightly: kestiv \((.*)\) could not be started: (.+); "
                                 r"the bulletins and the log are as they were in ", out)
                self.assertTrue(match, out)
                # Printed, a backslash is doubled; the history keeps it.
                self.assertEqual(match.group(1), program.replace("\\", "\\\\"))
                self.assertEqual(match.group(2), reason)
                self.assertIn(match.group(0).replace("\\\\", "\\"), self.last_bad_night())
                self.assertEqual(files_of(self.board), before)

    def test_a_bare_name_is_found_in_an_absolute_path_folder(self):
        tests = windows_path(os.path.join(BUILD, "tests"))
        status, out, err = self.night(alone=True, env={"KESTIV": "run_probe", "WINEPATH": tests})
        self.assertEqual((status, out), (0, ""), err)
        self.assertIn(PROBE_ERRORS, err)
        self.assertTrue(os.path.exists(os.path.join(self.board, "RUN-PROBE.TXT")))


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv[1])
    LINUX_BUILD = os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
