#!/usr/bin/env python3
"""Holds the tally benchmark of one build against another's.

Times: both builds' kestiv_bench run in turn on one core, the order swapped
every round, each run a few repetitions of one benchmark; the minimum and the
median of every repetition of each build. The minimum is the figure least
moved by what else the machine runs.

Instructions (--instructions): what callgrind counts in FastTally::count_rest
for one pass over each log, which no other load moves. Needs valgrind.

  bench/compare_tally.py OLD/bench/kestiv_bench build-bench/bench/kestiv_bench \\
      --scanner avx2 [--old-name path:3] [--rounds 12] [--core 11] [--instructions]

--old-name names the scanner in the old build's benchmark where it differs
(builds before the scanners had names called them path:1 to path:3).
"""

import argparse
import csv
import io
import re
import statistics
import subprocess
import sys

PER_MILLE = (10, 300, 1000)


def benchmark(name, per_mille):
    return f"BM_Tally/{name}/per_mille:{per_mille}$"


def times(binary, name, per_mille, core):
    out = subprocess.run(
        ["taskset", "-c", core, binary, "--benchmark_filter=" + benchmark(name, per_mille),
         "--benchmark_repetitions=10", "--benchmark_min_time=0.1", "--benchmark_format=csv"],
        capture_output=True, text=True, check=True).stdout
    rows = csv.DictReader(io.StringIO(out[out.index("name,"):]))
    aggregates = ("_mean", "_median", "_stddev", "_cv")
    return [float(row["cpu_time"]) for row in rows if not row["name"].endswith(aggregates)]


def instructions(binary, name, per_mille):
    run = subprocess.run(
        ["valgrind", "--tool=callgrind", "--toggle-collect=FastTally::count_rest*",
         "--callgrind-out-file=/dev/null", binary,
         "--benchmark_filter=" + benchmark(name, per_mille), "--benchmark_min_time=0.001"],
        capture_output=True, text=True, check=True)
    return int(re.search(r"Collected : (\d+)", run.stderr).group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--scanner", required=True)
    parser.add_argument("--old-name")
    parser.add_argument("--rounds", type=int, default=12)
    parser.add_argument("--core", default="0")
    parser.add_argument("--instructions", action="store_true")
    args = parser.parse_args()
    builds = {"old": (args.old, args.old_name or args.scanner), "new": (args.new, args.scanner)}

    if args.instructions:
        for per_mille in PER_MILLE:
            old, new = (instructions(binary, name, per_mille) for binary, name in builds.values())
            print(f"{args.scanner:9} {per_mille:5}  instructions old {old:>13,} new {new:>13,}"
                  f"  {new / old:.3f}")
        return 0

    got = {}
    for turn in range(args.rounds):
        order = ["old", "new"] if turn % 2 == 0 else ["new", "old"]
        for per_mille in PER_MILLE:
            for build in order:
                got.setdefault((per_mille, build), []).extend(
                    times(*builds[build], per_mille, args.core))
    for per_mille in PER_MILLE:
        old, new = got[(per_mille, "old")], got[(per_mille, "new")]
        print(f"{args.scanner:9} {per_mille:5}  ms min old {min(old):7.3f} new {min(new):7.3f}"
              f" ({min(new) / min(old):.3f})  median old {statistics.median(old):7.3f}"
              f" new {statistics.median(new):7.3f}"
              f" ({statistics.median(new) / statistics.median(old):.3f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
