#!/usr/bin/env python3
"""The cost of one night of kestiv-nightly, one build against another.

Usage: night_cost.py OLD_DIR NEW_DIR [--log-mb MB] [--rounds N] [--history-nights N]
                     [--old-nodes N] [--new-nodes N]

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

With --old-nodes or --new-nodes N (0, the default, for the board's own log),
that build's boards are boards of N nodes, node1 to nodeN, the same log
split at line ends over their N logs in about equal parts, and its nights
run with --nodes; as --nodes needs --rotate, only the nights with --rotate
are timed then. A build without --nodes is timed on the board's own log
(--old-nodes 0) against a board of one node, and one build against itself
with one node and with eight (OLD_DIR and NEW_DIR the same).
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


def node_names(nodes):
    return [f"node{number}" for number in range(1, nodes + 1)]


def split_at_line_ends(log, parts):
    """`log` in `parts` pieces of about equal size, each ending at a line's
    end (CR LF)."""
    pieces = []
    start = 0
    for part in range(1, parts):
        end = log.find(b"\r\n", max(start, len(log) * part // parts))
        end = len(log) if end < 0 else end + 2
        pieces.append(log[start:end])
        start = end
    return pieces + [log[start:]]


def make_board(top, name, log_bytes, history_nights, nodes):
    board = os.path.join(top, name)
    os.mkdir(board)
    with open(os.path.join(board, "KESTIV-NIGHTLY.LOG"), "wb") as f:
        f.write(HISTORY_HEADING + HISTORY_LINE * history_nights)
    shutil.copy(os.path.join(SAMPLE, "KESTIV.CFG"), board)
    with open(os.path.join(SAMPLE, "ACTIVITY.LOG"), "rb") as f:
        # Without its end-of-file byte, which would end every count there.
        sample = f.read().split(b"\x1a")[0]
    log = sample * max(1, -(-log_bytes // len(sample)))
    logs = {"ACTIVITY.LOG": log}
    if nodes:
        logs = {}
        for node, piece in zip(node_names(nodes), split_at_line_ends(log, nodes)):
            os.mkdir(os.path.join(board, node))
            logs[os.path.join(node, "ACTIVITY.LOG")] = piece
    for path, data in logs.items():
        with open(os.path.join(board, path), "wb") as f:
            f.write(data)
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
    parser.add_argument("--old-nodes", type=int, default=0)
    parser.add_argument("--new-nodes", type=int, default=0)
    args = parser.parse_args()
    builds = {"old": os.path.abspath(args.old), "new": os.path.abspath(args.new)}
    nodes = {"old": args.old_nodes, "new": args.new_nodes}
    sizes = {"sample": 0, f"{args.log_mb} MB": args.log_mb * 1000 * 1000}
    modes = {"--fresh": ["--fresh"], "--fresh --rotate 3": ["--fresh", "--rotate", "3"]}
    if args.old_nodes or args.new_nodes:
        del modes["--fresh"]
    times = {}
    for round_number in range(args.rounds):
        order = list(builds.items())
        if round_number % 2:
            order.reverse()
        for size_name, size in sizes.items():
            for mode_name, options in modes.items():
                for build_name, build in order:
                    with tempfile.TemporaryDirectory() as top:
                        count = nodes[build_name]
                        board = make_board(top, "board", size, args.history_nights, count)
                        # The log on the disk and in the cache, as on a night
                        # whose board wrote all day.
                        subprocess.run(["sync"])
                        key = (size_name, mode_name, build_name)
                        listed = ["--nodes", ",".join(node_names(count))] if count else []
                        times.setdefault(key, []).append(night(build, board, options + listed))
    print(f"{'board':>10}  {'options':<20} {'build':<5} {'nodes':>5} {'min s':>8} {'median s':>9}")
    for (size_name, mode_name, build_name), seen in times.items():
        print(f"{size_name:>10}  {mode_name:<20} {build_name:<5} {nodes[build_name]:>5} "
              f"{min(seen):8.3f} {statistics.median(seen):9.3f}")


if __name__ == "__main__":
    main()
