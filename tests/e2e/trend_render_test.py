"""The trend bulletin through a real terminal emulator.

Writes KESTREND.BBS and KESTREND.SCR from histories with the test helper,
feeds the colour file (code page 437) to an 80 x 25 pyte screen, and checks
that it shows the plain file's characters cell for cell with nothing
scrolled off, in the bulletin's colours; and that the figures, bars and
marks it shows for a generated month are those of an independent reading
of the month here, and its legend says what the marks mean.

Usage: /usr/bin/python3 trend_render_test.py PATH_TO_TREND_SAMPLE
"""
import csv
import datetime
import io
import os
import re
import subprocess
import sys
import tempfile
import unittest

try:
    import pyte
except ImportError:
    print("skipped: %s has no pyte (Debian package python3-pyte)" % sys.executable)
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from trend_history import (AVERAGE_CPS, SAMPLE_TONIGHT, TOTAL_CALLS, calls_day,  # noqa: E402
                           figures, heading, night, sample_month, stamp)

SAMPLE = None
ROOT = os.path.dirname(os.path.dirname(HERE))
SAMPLE_CONFIG = os.path.join(ROOT, "examples", "board", "KESTIV.CFG")
# The bulletin's five colour codes and pyte's names of their colours.
CODES = {b"\x1b[00;37;40;1m": "white", b"\x1b[00;34;40;1m": "blue",
         b"\x1b[00;36;40;1m": "cyan", b"\x1b[00;32;40;1m": "green",
         b"\x1b[00;33;40;1m": "brown"}  # bright yellow: pyte's brown, bold
CODE = re.compile(b"|".join(re.escape(code) for code in CODES))
CHART_ROWS = 10
CHART_TOP = 5  # the chart's first row, from 0
BASE = CHART_TOP + CHART_ROWS
DAYS = 30
SHADE = "\u2591"  # a day without figures
MORE = "+"  # under a bar of more than one day's calls
LEGEND = " " * 10 + SHADE + " no figures for the day   " + MORE + " the calls of more than one day"


def drawn(history, config, tonight):
    """(plain bytes, colour bytes) of the trend bulletin of `history`
    (bytes, or None for a board without one)."""
    with tempfile.TemporaryDirectory() as folder:
        history_path = os.path.join(folder, "KESTIV-NIGHTLY.LOG")
        if history is not None:
            with open(history_path, "wb") as f:
                f.write(history)
        config_path = os.path.join(folder, "KESTIV.CFG")
        with open(config_path, "wb") as f:
            f.write(config)
        subprocess.run([SAMPLE, history_path, config_path, stamp(tonight), folder],
                       check=True, timeout=60)
        with open(os.path.join(folder, "KESTREND.BBS"), "rb") as f:
            plain = f.read()
        with open(os.path.join(folder, "KESTREND.SCR"), "rb") as f:
            colour = f.read()
    return plain, colour


def shown(colour):
    screen = pyte.Screen(80, 25)
    stream = pyte.Stream(screen)
    stream.feed(colour.decode("cp437"))
    return screen


def row_text(screen, row):
    return "".join(screen.buffer[row][x].data for x in range(screen.columns))


def with_calls(total):
    """Fourteen figures of a night whose Total Calls shows as `total`."""
    shown = figures(0, 1000)
    shown[TOTAL_CALLS] = total
    return shown


def sample_config():
    with open(SAMPLE_CONFIG, "rb") as f:
        return f.read()


class TrendOnATerminal(unittest.TestCase):
    def cases(self):
        """(what, history, configuration, tonight, the lines the form is
        moved up by: 1 where a row of the nodes' calls takes the first's)."""
        month, _, _ = sample_month()
        nodes_month, _, _ = sample_month(nodes=True)
        # Tonight's calls past the field in both of its forms; a leap day.
        tonight = datetime.datetime(2024, 3, 1, 3, 0, 1)
        big = heading()
        for back, total in enumerate(["%123456", "50", "0"]):
            big += night((tonight - datetime.timedelta(days=back)).date(), 0, with_calls(total))
        big += night(tonight.date(), 0, with_calls("% 1234E+07"))
        return [
            ("the sample board's month", month, sample_config(), SAMPLE_TONIGHT, 0),
            ("a board of nodes", nodes_month, sample_config(), SAMPLE_TONIGHT, 1),
            ("no history", None, sample_config(), SAMPLE_TONIGHT, 0),
            ("figures past the field, a name of the code page", big,
             b"Caf\x82 \xb1\xb2\xdb Board\r\n", tonight, 0),
        ]

    def test_the_colour_file_shows_the_plain_files_characters(self):
        for what, history, config, tonight, up in self.cases():
            with self.subTest(what):
                plain, colour = drawn(history, config, tonight)
                # The colour file is the plain file and the five codes.
                self.assertNotIn(b"\x1b", CODE.sub(b"", colour))
                self.assertEqual(CODE.sub(b"", colour), plain)
                lines = plain.split(b"\r\n")
                self.assertEqual(lines[-1], b"")
                lines = lines[:-1]
                self.assertLessEqual(len(lines), 24)
                screen = shown(colour)
                for row, line in enumerate(lines):
                    text = line.decode("cp437")
                    self.assertLessEqual(len(text), 79)
                    self.assertEqual(row_text(screen, row), text.ljust(80), "row %d" % (row + 1))
                self.assertEqual(row_text(screen, 24), " " * 80)
                self.assertEqual((screen.cursor.y, screen.cursor.x), (len(lines), 0))
                self.check_colours(screen, len(lines), up)

    def check_colours(self, screen, rows, up):
        """Bars green, the marks white, lines and boxes blue, the heading
        white, figures under the chart yellow, the rest cyan, every shown
        cell bright on black."""
        for row in range(rows):
            for x in range(80):
                cell = screen.buffer[row][x]
                if cell.data == " ":
                    continue
                where = "row %d column %d %r" % (row + 1, x + 1, cell.data)
                self.assertTrue(cell.bold, where)
                self.assertIn(cell.bg, ("black", "default"), where)
                if row == 1 - up:
                    self.assertEqual(cell.fg, "white", where)
                elif cell.data in "\u2588\u2584":
                    self.assertEqual(cell.fg, "green", where)
                elif cell.data in (SHADE, MORE):
                    self.assertEqual(cell.fg, "white", where)
                elif "\u2500" <= cell.data <= "\u257f":
                    self.assertEqual(cell.fg, "blue", where)
                elif row >= 19 - up:
                    self.assertEqual(cell.fg, "brown", where)
                else:
                    self.assertEqual(cell.fg, "cyan", where)

    def test_the_month_shows_its_calls(self):
        self.check_month(nodes=False)

    def test_the_month_of_a_board_of_nodes_shows_each_nodes_calls(self):
        self.check_month(nodes=True)

    def check_month(self, nodes):
        # The month read here on its own: the calls that stand under each
        # day, the days with more than a day's calls; the window ends with
        # the day tonight's calls stand under. A board of nodes has the row
        # of its nodes' calls, and the rest one line higher.
        history, calls_of, more = sample_month(nodes=nodes)
        _, colour = drawn(history, sample_config(), SAMPLE_TONIGHT)
        screen = shown(colour)
        up = 1 if nodes else 0
        chart_top = CHART_TOP - up
        base_row = BASE - up
        last, _ = calls_day(SAMPLE_TONIGHT - datetime.timedelta(days=1), SAMPLE_TONIGHT)
        days = [last - datetime.timedelta(days=back) for back in range(DAYS - 1, -1, -1)]
        calls = [calls_of.get(day, 0) for day in days]
        most = max(calls)
        busiest = max(i for i in range(DAYS) if calls[i] == most)
        base = row_text(screen, base_row)
        axis = base.index("\u2514")
        for i, day in enumerate(days):
            column = axis + 2 + 2 * i
            halves = 0
            for row in range(chart_top, base_row):
                halves += {"\u2588": 2, "\u2584": 1, " ": 0, SHADE: 0}[screen.buffer[row][column].data]
            share = (40 * calls[i] + most) // (2 * most)
            self.assertEqual(halves, max(share, 1) if calls[i] else 0, day)
            self.assertEqual(screen.buffer[base_row - 1][column].data == SHADE,
                             day not in calls_of, day)
            self.assertEqual(base[column] == MORE, day in more, day)
        # The month has both marks, and the legend says what they mean.
        self.assertTrue(any(day not in calls_of for day in days))
        self.assertTrue(any(day in more for day in days))
        self.assertEqual(row_text(screen, base_row + 2).rstrip(), LEGEND)
        self.assertEqual(row_text(screen, chart_top)[:axis - 1].strip(), str(most))
        rows = [row_text(screen, row)[12:].split(":", 1)[1].split("\u2502")[0].strip()
                for row in range(19 - up, 23)]
        node_row = rows.pop(2) if nodes else None
        self.assertEqual(rows[0], str(sum(calls[-7:])))
        self.assertEqual(rows[1], str(sum(calls)))
        self.assertEqual(rows[2], "%s, %d calls" % (days[busiest].isoformat(), most))
        # The rate: the mean of the rates of the good nights whose calls
        # stand in the window, those of 0 (a night without a transfer) left
        # out, an exact half rounded up.
        rates = []
        previous = None
        # And each node's calls: those its good nights in the window say,
        # in the order of the latest that says any, then the others in the
        # order first met.
        node_calls = {}
        latest = []
        for fields in csv.reader(io.StringIO(history.decode("ascii"), newline="")):
            if fields[1] != "0":
                continue
            at = datetime.datetime.strptime(fields[0], "%Y-%m-%d %H:%M:%S")
            day, _ = calls_day(previous, at)
            previous = at
            rate = int(fields[2 + AVERAGE_CPS])
            if day >= days[0] and rate:
                rates.append(rate)
            said = fields[-1]
            if day >= days[0] and said.startswith("calls by node: "):
                latest = []
                for node in said[len("calls by node: "):].split(", "):
                    name, count = node.split(" ")
                    node_calls[name] = node_calls.get(name, 0) + int(count)
                    latest.append(name)
        self.assertEqual(rows[3], str((2 * sum(rates) + len(rates)) // (2 * len(rates))))
        if nodes:
            order = latest + [name for name in node_calls if name not in latest]
            expected = ", ".join("%s %d" % (name, node_calls[name]) for name in order)
            # The month's nodes fit the row whole, a node added and one
            # taken out among them, and a month before them.
            self.assertEqual(order, ["line1", "line3", "line2"])
            self.assertLess(sum(node_calls.values()), sum(calls))
            self.assertEqual(node_row, expected)
            self.assertTrue(row_text(screen, 20)[:35].endswith("By node, 30 days    : "))
        labels = row_text(screen, base_row + 1)
        for i in range(DAYS - 1, -1, -7):
            self.assertEqual(labels[axis + 1 + 2 * i: axis + 3 + 2 * i].strip(),
                             str(days[i].day), days[i])


if __name__ == "__main__":
    SAMPLE = sys.argv.pop(1)
    unittest.main(verbosity=1)
