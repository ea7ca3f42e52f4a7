"""The screens of a run, on a real terminal emulator.

Runs the built program in an 80 x 25 pseudo-terminal whose screen already
shows old content, plays back what it wrote, and checks cell by cell (glyph,
foreground, background) that the banner, the status screen, the cleared
status window, the summary and the final blank screen appear in that order.

Usage: /usr/bin/python3 screens_test.py PATH_TO_KESTIV
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_run import PtyRun, screen_cell, screen_cursor, screen_row_text  # noqa: E402

KESTIV = None

FILES = {"KESTIV.CFG": b"The Night Owl BBS\r\n", "ACTIVITY.LOG": b"nothing to count\r\n"}
CREDITS = [(3, 30, "KESTIV Board Reporter"), (4, 29, "Statistics for your BBS log"),
           (5, 30, "Made by the KESTIV team"), (6, 30, "Free for every board"),
           (7, 30, "Run it every night.")]
SUMMARY = [
    ("Total Calls       ", "Sysop Paged       "),
    ("New Mail Read     ", "Marked Mail Read  "),
    ("Total Msgs Left   ", "Arcs/ZIPs Viewed  "),
    ("Total No. of DL's ", "Total Uploads     "),
    ("New Files Searched", "Viewed File Stats "),
    ("DL Ratio Warnings ", "Average CPS Rate  "),
    ("Doors Entered     ", "Bulletins Read    "),
]
WHITE_ON_BLUE = (15, 1)
BLACK_ON_GREEN = (0, 2)
WHITE_ON_BLACK = (15, 0)
OLD = (None, None)  # the terminal's default colours, as the old content has them


def old_rows(rows=25):
    return ["old content of row %02d" % r + "~" * 20 for r in range(1, rows + 1)]


def placed(column, text, width=80):
    row = [" "] * width
    row[column - 1:column - 1 + len(text)] = text
    return "".join(row)


def summary_row(left, right):
    return placed(1, " " * 12 + left + ":     0" + " " * 5 + right + ":     0")


def banner_rows():
    rows = {r: (" " * 80, WHITE_ON_BLUE) for r in (1, 2, 8, 10, 25)}
    for row, column, text in CREDITS:
        rows[row] = (placed(column, text), WHITE_ON_BLUE)
    rows[9] = ("\u2500" * 80, WHITE_ON_BLUE)
    return rows


class Stage:
    """One expected screen: row -> (text, (fg, bg)), and the cursor."""

    def __init__(self, name, rows, cursor):
        self.name = name
        self.rows = rows
        self.cursor = cursor

    def mismatch(self, screen):
        for row, (text, colours) in sorted(self.rows.items()):
            shown = screen_row_text(screen, row)[:len(text)]
            if shown != text:
                return "row %d shows %r, not %r" % (row, shown, text)
            for column in range(1, len(text) + 1):
                cell = screen_cell(screen, row, column)
                if (cell.fg, cell.bg) != colours:
                    return "row %d column %d has colours %r, not %r" % (
                        row, column, (cell.fg, cell.bg), colours)
        if screen_cursor(screen) != self.cursor:
            return "cursor at %r, not %r" % (screen_cursor(screen), self.cursor)
        return None


def expect_stages(test, run, stages, boundary=None):
    """The terminal passes through every stage, in order (looked at after each
    piece of output that ends with a match of `boundary`, see PtyRun.replay)."""
    screens = run.replay() if boundary is None else run.replay(boundary)
    for stage in stages:
        last = "no output"
        for screen in screens:
            last = stage.mismatch(screen)
            if last is None:
                break
        else:
            test.fail("the screen %s never appeared: %s" % (stage.name, last))


def run_stages(old):
    """The screens of a normal run, rows 11 to 24 showing `old` after the banner."""
    banner = banner_rows()
    banner.update({r: (old[r - 1], OLD) for r in range(11, 25)})
    status = {r: (" " * 80, BLACK_ON_GREEN) for r in range(10, 26)}
    status[11] = (placed(34, "KESTIV REPORT"), BLACK_ON_GREEN)
    status[13] = (placed(32, "OPENING ACTIVITY.LOG"), BLACK_ON_GREEN)
    cleared = {r: (" " * 80, BLACK_ON_GREEN) for r in range(10, 26)}
    summary = dict(cleared)
    for i, (left, right) in enumerate(SUMMARY):
        summary[12 + i] = (summary_row(left, right), BLACK_ON_GREEN)
    final = {r: (" " * 80, WHITE_ON_BLACK) for r in range(1, 26)}
    unchanged = dict(banner_rows())
    del unchanged[10], unchanged[25]
    return [
        Stage("after the banner", banner, (10, 1)),
        Stage("after the status screen", {**status, **unchanged}, (14, 1)),
        Stage("after the status window's clear", {**cleared, **unchanged}, (10, 1)),
        Stage("after the summary", {**summary, **unchanged}, (19, 1)),
        Stage("after the final clear", final, (1, 1)),
    ]


class Screens(unittest.TestCase):
    def test_screens_appear_in_order_over_the_old_content(self):
        old = old_rows()
        with PtyRun([KESTIV], files=FILES, prefill=old, cursor=(22, 5)) as run:
            self.assertEqual(run.wait_exit(), 0)
            expect_stages(self, run, run_stages(old))
            self.assertFalse(run.cursor_hidden())
            self.assertEqual(run.cursor(), (1, 1))
            self.assertTrue(run.output.endswith(b"\x1b[?25h"))
            self.assertNotIn(b"\x1b[2J", run.output)  # cells only, never a whole-screen erase

    def test_cursor_on_the_last_row_scrolls_only_the_banner_window(self):
        old = old_rows()
        with PtyRun([KESTIV], files=FILES, prefill=old, cursor=(25, 1)) as run:
            self.assertEqual(run.wait_exit(), 0)
            # Rows 11 to 24 keep their old content in place: the first
            # scroll moved rows 1 to 10 only, and the terminal never scrolled.
            expect_stages(self, run, run_stages(old))

    def test_cursor_is_hidden_while_the_screens_stand(self):
        with PtyRun([KESTIV], files=FILES, prefill=old_rows(), cursor=(3, 1)) as run:
            run.wait_exit()
            for screen in run.replay():
                if screen_row_text(screen, 11).startswith(" " * 33 + "KESTIV REPORT"):
                    self.assertTrue(screen.cursor.hidden)
                    break
            else:
                self.fail("no status screen")

    def test_small_terminal_draws_what_fits_and_never_scrolls(self):
        old = old_rows(20)
        with PtyRun([KESTIV], files=FILES, rows=20, columns=60, prefill=old,
                    cursor=(20, 1)) as run:
            self.assertEqual(run.wait_exit(), 0)
            banner = {9: ("\u2500" * 60, WHITE_ON_BLUE),
                      3: (placed(30, "KESTIV Board Reporter", 60), WHITE_ON_BLUE)}
            banner.update({r: (old[r - 1][:60], OLD) for r in range(11, 21)})
            summary = {12: (summary_row(*SUMMARY[0])[:60], BLACK_ON_GREEN),
                       20: (" " * 60, BLACK_ON_GREEN)}
            final = {r: (" " * 60, WHITE_ON_BLACK) for r in range(1, 21)}
            expect_stages(self, run, [Stage("banner", banner, (10, 1)),
                                      Stage("summary", summary, (19, 1)),
                                      Stage("final", final, (1, 1))])

    def test_terminal_that_reports_no_size_is_drawn_as_80_by_25(self):
        # A pseudo-terminal whose size was never set tells 0 rows or 0
        # columns: the screens are the whole 80 x 25 ones, not nothing and
        # not the one size it does tell.
        old = old_rows()
        for reported in ((0, 0), (0, 60), (20, 0)):
            with self.subTest(reported=reported):
                with PtyRun([KESTIV], files=FILES, prefill=old, cursor=(22, 5),
                            reported_size=reported) as run:
                    self.assertEqual(run.wait_exit(), 0)
                    expect_stages(self, run, run_stages(old))

    def test_redirected_output_gets_the_text_and_the_terminal_the_clears(self):
        old = old_rows()
        with PtyRun([KESTIV], files=FILES, prefill=old, cursor=(5, 1),
                    stdout_path="out.txt") as run:
            self.assertEqual(run.wait_exit(), 0)
            lines = [text.encode("cp437") for _, _, text in CREDITS]
            expected = (lines[0] + b"\r\n" + lines[1] + b"\r\n\r\n" + lines[2] + b"\r\n" +
                        lines[3] + b"\r\n\r\n" + lines[4] + b"\r\n" + b"\xc4" * 80 + b"\r\n" +
                        b"KESTIV REPORT\r\nOPENING ACTIVITY.LOG\r\n\r\n\r\n")
            for left, right in SUMMARY:
                expected += summary_row(left, right).rstrip().encode() + b"\r\n"
            self.assertEqual(run.stdout_bytes(), expected)
            # The window stayed at rows 1 to 24: every clear blanked the
            # whole terminal, and no text was drawn on it.
            blue = {r: (" " * 80, WHITE_ON_BLUE) for r in range(1, 26)}
            green = {r: (" " * 80, BLACK_ON_GREEN) for r in range(1, 26)}
            final = {r: (" " * 80, WHITE_ON_BLACK) for r in range(1, 26)}
            expect_stages(self, run, [Stage("blue", blue, (1, 1)), Stage("green", green, (1, 1)),
                                      Stage("final", final, (1, 1))])
            self.assertNotIn(b"KESTIV", run.output)


if __name__ == "__main__":
    KESTIV = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
