#!/usr/bin/env python3
"""kestiv-nightly.exe under Wine: a good night, a bad night (its line also in
KESTIV-NIGHTLY.LOG, the bulletins kept), --fresh, --rotate, the time limit on
a hung stand-in, the lock, and wrong options.

Usage: windows_nightly_test.py BUILD_DIR
BUILD_DIR is the Windows build: kestiv.exe and kestiv-nightly.exe side by
side, tests/hung_kestiv.exe. WINEPREFIX names the Wine prefix to use.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

WINE = "/usr/lib/wine/wine64"
BUILD = None
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_files import CONFIG as CFG  # noqa: E402
from board_files import LOG  # noqa: E402
OLD_BBS = b"yesterday's plain bulletin\r\n"
OLD_SCR = b"yesterday's colour bulletin\r\n"
NOT_FOUND = "File not found in module KESTIV   at address 0002:0001"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def files_of(board):
    found = {}
    for name in os.listdir(board):
        full = os.path.join(board, name)
        if os.path.isdir(full):
            found[name] = "directory"
        else:
            with open(full, "rb") as f:
                found[name] = f.read()
    return found


class Nights(unittest.TestCase):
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

    def fresh_bulletins(self, log):
        with tempfile.TemporaryDirectory() as path:
            for name, data in (("KESTIV.CFG", CFG), ("ACTIVITY.LOG", log)):
                with open(os.path.join(path, name), "wb") as f:
                    f.write(data)
            subprocess.run([WINE, os.path.join(BUILD, "kestiv.exe")], cwd=path,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
            return files_of(path)["KESTIV.BBS"], files_of(path)["KESTIV.SCR"]

    def test_a_good_night_without_and_with_fresh(self):
        bbs, scr = self.fresh_bulletins(LOG)
        self.assertEqual(self.night(), (0, "", ""))
        files = files_of(self.board)
        self.assertEqual((files["KESTIV.BBS"], files["KESTIV.SCR"]), (OLD_BBS + bbs, OLD_SCR + scr))
        self.assertEqual(self.night("--fresh"), (0, "", ""))
        files = files_of(self.board)
        self.assertEqual((files["KESTIV.BBS"], files["KESTIV.SCR"]), (bbs, scr))
        self.assertEqual(sorted(files), ["ACTIVITY.LOG", "KESTIV.BBS", "KESTIV.CFG", "KESTIV.SCR"])

    def test_rotation_keeps_n_logs(self):
        logs = [LOG]
        for number in range(1, 4):
            self.assertEqual(self.night("--fresh", "--rotate", "2"), (0, "", ""))
            files = files_of(self.board)
            self.assertEqual(files["ACTIVITY.LOG"], b"")
            self.assertEqual(files["ACTIVITY.LOG.1"], logs[-1])
            self.assertEqual(files["KESTIV.BBS"], self.fresh_bulletins(logs[-1])[0])
            if number > 1:
                self.assertEqual(files["ACTIVITY.LOG.2"], logs[-2])
            self.assertNotIn("ACTIVITY.LOG.3", files)
            logs.append(b"[04:00:00] - caller %d logged on\r\n" % number)
            self.write({"ACTIVITY.LOG": logs[-1]})

    def test_a_bad_night_keeps_the_bulletins_and_logs_its_line(self):
        os.remove(os.path.join(self.board, "KESTIV.CFG"))
        before = files_of(self.board)
        for night in (1, 2):
            status, out, _ = self.night("--fresh", "--rotate", "2")
            # Standard output is in text mode: CR LF line ends.
            self.assertEqual((status, out), (53, NOT_FOUND + "\r\n"))
            files = files_of(self.board)
            lines = files.pop("KESTIV-NIGHTLY.LOG").decode().split("\r\n")
            self.assertEqual(files, before)
            self.assertEqual(len(lines), night + 1)
            self.assertRegex(lines[-2], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  " + re.escape(NOT_FOUND) + "$")

    def test_a_hung_run_is_ended_with_status_124(self):
        before = files_of(self.board)
        hung = windows_path(os.path.join(BUILD, "tests", "hung_kestiv.exe"))
        start = time.monotonic()
        status, out, _ = self.night("--fresh", "--rotate", "2", "--timeout", "2", alone=True,
                                    env={"KESTIV": hung})
        self.assertEqual(status, 124, out)
        self.assertLess(time.monotonic() - start, 20)
        self.assertIn("still running after 2 seconds and was ended", out)
        files = files_of(self.board)
        self.assertIn("still running after 2 seconds", files.pop("KESTIV-NIGHTLY.LOG").decode())
        self.assertEqual(files, before)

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

    def test_wrong_options_give_the_usage_and_status_2(self):
        for options in (["--rotate"], ["--timeout", "0"], ["--fast"]):
            with self.subTest(options):
                status, out, err = self.night(*options)
                self.assertEqual((status, out), (2, ""))
                self.assertTrue(err.startswith("usage: kestiv-nightly [--fresh]"), err)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
