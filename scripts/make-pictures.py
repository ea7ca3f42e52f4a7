#!/usr/bin/env python3
"""Makes the README's pictures from the sample board: the colour bulletin
KESTIV.SCR rendered by ansilove (code page 437, the VGA font), the summary
screen as a terminal shows it during a run, rendered the same way, and the
colour trend bulletin KESTREND.SCR of a generated month of the sample
board's history (tests/e2e/trend_history.py), drawn by the test helper
trend_sample.

Usage: scripts/make-pictures.py [PATH_TO_KESTIV [OUTPUT_FOLDER [PATH_TO_TREND_SAMPLE]]]
Needs ansilove and python3-pyte. Writes bulletin.png, summary.png and
trend.png to OUTPUT_FOLDER, doc/ by default; trend_sample is looked for in
tests/ beside kestiv by default.
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from pty_run import PtyRun, screen_cell, screen_row_text  # noqa: E402
from trend_history import SAMPLE_TONIGHT, sample_month, stamp  # noqa: E402

# PC colour number to the ANSI colour number of an SGR sequence.
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def board_files():
    folder = os.path.join(ROOT, "examples", "board")
    return {name: open(os.path.join(folder, name), "rb").read() for name in os.listdir(folder)}


def render(ansi_bytes, png):
    with tempfile.NamedTemporaryFile(suffix=".ans") as source:
        source.write(ansi_bytes)
        source.flush()
        subprocess.run(["ansilove", "-q", "-f", "80x25", "-c", "80", "-o", png, source.name],
                       check=True, stdout=subprocess.DEVNULL)


def screen_as_ansi(screen):
    """The whole 80 x 25 screen as CP437 text with ANSI colours."""
    out = bytearray()
    for row in range(1, 26):
        for column in range(1, 81):
            cell = screen_cell(screen, row, column)
            fg = 7 if cell.fg is None else cell.fg
            bg = 0 if cell.bg is None else cell.bg
            out += b"\x1b[0;%s3%d;4%dm" % (b"1;" if fg > 7 else b"", PC_TO_ANSI[fg % 8],
                                           PC_TO_ANSI[bg % 8])
            out += cell.char.encode("cp437", errors="replace")
    return bytes(out) + b"\x1b[0m"


def trend_picture(trend_sample, board, png):
    """The sample board's trend bulletin after a generated month."""
    history = os.path.join(board, "KESTIV-NIGHTLY.LOG")
    with open(history, "wb") as f:
        f.write(sample_month()[0])
    subprocess.run([trend_sample, history, os.path.join(board, "KESTIV.CFG"),
                    stamp(SAMPLE_TONIGHT), board], check=True)
    render(open(os.path.join(board, "KESTREND.SCR"), "rb").read(), png)


def main():
    kestiv = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "kestiv"))
    output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "doc")
    trend_sample = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else
                                   os.path.join(os.path.dirname(kestiv), "tests", "trend_sample"))
    board = tempfile.mkdtemp(prefix="kestiv-pictures-")
    try:
        for name, data in board_files().items():
            open(os.path.join(board, name), "wb").write(data)
        subprocess.run([kestiv], cwd=board, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       check=True)
        render(open(os.path.join(board, "KESTIV.SCR"), "rb").read(),
               os.path.join(output, "bulletin.png"))

        # The run is over in a moment: replay what it drew and keep the screen
        # as it stood while the summary was shown.
        with PtyRun([kestiv], files=board_files()) as run:
            run.wait_exit()
            summary = None
            for screen in run.replay():
                banner_stands = screen_cell(screen, 1, 1).bg == 1
                if banner_stands and screen_row_text(screen, 18).strip().startswith("Doors Entered"):
                    summary = screen_as_ansi(screen)
            if summary is None:
                sys.exit("the summary screen never showed")
        render(summary, os.path.join(output, "summary.png"))
        trend_picture(trend_sample, board, os.path.join(output, "trend.png"))
    finally:
        shutil.rmtree(board, ignore_errors=True)
    print("wrote bulletin.png, summary.png and trend.png to " + output)


if __name__ == "__main__":
    main()
