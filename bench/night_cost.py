#!/usr/bin/env python3
"""The cost of one night of kestiv-nightly, one build against another.

Usage: night_cost.py OLD_DIR NEW_DIR [--log-mb MB] [--rounds N] [--history-nights N]

Each DIR holds a build's kestiv and kestiv-nightly side by side. Every round
makes two boards of the sample board's configuration, one with the sample
log and one with the sample log repeated to about MB megabytes (400 by
default), and times one night of each build on each, with --fresh and with
--fresh --rotate 3, the builds taking turns. Each board starts with a
history of nights (KESTIV-NIGHTLY.LOG) of N lines (10,000 by default, as
many as a history keeps), which a night reads and writes whole. Prints the
minimum and the
median of the wall times, in seconds. The boards live in a temporary
directory on the file system of $TMPDIR.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(SOURCE, "examples", "board")


HISTORY_HEADING = (b"Date and time,Status,Total Calls,Sysop Paged,New Mail Read,Marked Mail Read,"
                   b"Total Msgs Left,Arcs/ZIPs Viewed,Total No. of DL's,Total Uploads,New Files "
                   b"Searched,Viewed File Stats,DL Ratio Warnings,Average CPS Rate,Doors Entered,"
                   b"Bulletins Read,Line\r\n")
HISTORY_LINE = b"2026-12-25 03:00:01,0,60,17,33,19,18,8,27,10,30,12,14,297,21,13,\r\n"


def make_board(top, name, log_bytes, history_nights):
    board = os.path.join(top, name)
    os.mkdir(board)
    with open(os.path.join(board, "KESTIV-NIGHTLY.LOG"), "wb") as f:
        f.write(HISTORY_HEADING + HISTORY_LINE * history_nights)
    shutil.copy(os.path.join(SAMPLE, "KESTIV.CFG"), board)
    with open(os.path.join(SAMPLE, "ACTIVITY.LOG"), "rb") as f:
        # Without its end-of-file byte, which would end every count there.
        sample = f.read().split(b"\x1a")[0]
    with open(os.path.join(board, "ACTIVITY.LOG"), "wb") as f:
        written = 0
        while True:
            f.write(sample)
            written += len(sample)
            if written >= log_bytes:
                break
    return board


def night(build, board, options):
    start = time.perf_counter()
    done = subprocess.run([os.path.join(build, "kestiv-nightly"), *options, board],
                          stdin=subprocess.DEVNULL, capture_output=True)
    took = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"{build}: status {done.returncode}: {done.stdout.decode()}")
    return took


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--log-mb", type=int, default=400)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--history-nights", type=int, default=10000)
    args = parser.parse_args()
    builds = {"old": os.path.abspath(args.old), "new": os.path.abspath(args.new)}
    sizes = {"sample": 0, f"{args.log_mb} MB": args.log_mb * 1000 * 1000}
    modes = {"--fresh": ["--fresh"], "--fresh --rotate 3": ["--fresh", "--rotate", "3"]}
    times = {}
    for round_number in range(args.rounds):
        order = list(builds.items())
        if round_number % 2:
            order.reverse()
        for size_name, size in sizes.items():
            for mode_name, options in modes.items():
                for build_name, build in order:
                    with tempfile.TemporaryDirectory() as top:
                        board = make_board(top, "board", size, args.history_nights)
                        # The log on the disk and in the cache, as on a night
                        # whose board wrote all day.
                        subprocess.run(["sync"])
                        key = (size_name, mode_name, build_name)
                        times.setdefault(key, []).append(night(build, board, options))
    print(f"{'board':>10}  {'options':<20} {'build':<5} {'min s':>8} {'median s':>9}")
    for (size_name, mode_name, build_name), seen in times.items():
        print(f"{size_name:>10}  {mode_name:<20} {build_name:<5} {min(seen):8.3f} "
              f"{statistics.median(seen):9.3f}")


if __name__ == "__main__":
    main()
