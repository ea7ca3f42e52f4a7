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

The fast path: for the scanner asked for and for "best" (the one a run of
kestiv takes on this machine), the scanner that ran, the share of the log it
counted itself and the share of rate lines the table of rate fields already
held, from one short run of each build. Where the new build's scanner is a
slower one or either share falls, a line beginning "FELL:" says which, and
the script ends with status 1 once its figures are printed. A build whose
benchmark reports none of these (older ones) is not compared.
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
    if "name," not in out:
        return []  # no such benchmark in this build
    rows = csv.DictReader(io.StringIO(out[out.index("name,"):]))
    aggregates = ("_mean", "_median", "_stddev", "_cv")
    return [float(row["cpu_time"]) for row in rows if not row["name"].endswith(aggregates)]


# The scanners from the slowest to the fastest.
SCANNER_RANK = {"portable": 0, "simd128": 1, "avx2": 2}
# How far a share may fall between two builds before it counts.
SHARE_SLACK = 0.005


def fast_path(binary, name, per_mille):
    """(scanner that ran, share scanned, share of rate hits) of one short run;
    "missing" where the build has no such benchmark (or it fails), None where
    its benchmark does not report them."""
    run = subprocess.run(
        [binary, "--benchmark_filter=" + benchmark(name, per_mille),
         "--benchmark_min_time=0.001", "--benchmark_format=csv"],
        capture_output=True, text=True)
    if run.returncode != 0 or "name," not in run.stdout:
        return "missing"
    rows = list(csv.DictReader(io.StringIO(run.stdout[run.stdout.index("name,"):])))
    if not rows or rows[0].get("error_occurred") == "true":
        return "missing"
    row = rows[0]
    if not row.get("scanned") or not row.get("rate_hits"):
        return None
    return row["label"], float(row["scanned"]), float(row["rate_hits"])


def fast_path_falls(old_binary, old_name, new_binary, new_name):
    """Prints the fast path of both builds; returns the lines of what fell."""
    fell = []
    for per_mille in PER_MILLE:
        old = fast_path(old_binary, old_name, per_mille)
        new = fast_path(new_binary, new_name, per_mille)
        if new == "missing" and old != "missing":
            fell.append(f"FELL: {new_name} per_mille {per_mille}: the new build has no such "
                        f"benchmark, or this processor does not run its scanner there")
            continue
        if old in (None, "missing") or new is None:
            print(f"{new_name:9} {per_mille:5}  fast path not reported by the "
                  f"{'old' if old is None else 'new'} build: not compared")
            continue
        print(f"{new_name:9} {per_mille:5}  ran old {old[0]:8} new {new[0]:8}"
              f"  scanned old {old[1]:.3f} new {new[1]:.3f}"
              f"  rate hits old {old[2]:.3f} new {new[2]:.3f}")
        if SCANNER_RANK.get(new[0], -1) < SCANNER_RANK.get(old[0], -1):
            fell.append(f"FELL: {new_name} per_mille {per_mille}: the scanner that ran is "
                        f"{new[0]}, was {old[0]}")
        if new[1] < old[1] - SHARE_SLACK:
            fell.append(f"FELL: {new_name} per_mille {per_mille}: the share the scanner counted "
                        f"itself is {new[1]:.3f}, was {old[1]:.3f}")
        if new[2] < old[2] - SHARE_SLACK:
            fell.append(f"FELL: {new_name} per_mille {per_mille}: the rate fields' hit share is "
                        f"{new[2]:.3f}, was {old[2]:.3f}")
    return fell


def report_falls(fell):
    for line in fell:
        print(line)
    return 1 if fell else 0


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

    fell = fast_path_falls(*builds["old"], *builds["new"])
    if args.scanner != "best":
        fell += fast_path_falls(args.old, "best", args.new, "best")

    if args.instructions:
        for per_mille in PER_MILLE:
            old, new = (instructions(binary, name, per_mille) for binary, name in builds.values())
            print(f"{args.scanner:9} {per_mille:5}  instructions old {old:>13,} new {new:>13,}"
                  f"  {new / old:.3f}")
        return report_falls(fell)

    got = {}
    for turn in range(args.rounds):
        order = ["old", "new"] if turn % 2 == 0 else ["new", "old"]
        for per_mille in PER_MILLE:
            for build in order:
                got.setdefault((per_mille, build), []).extend(
                    times(*builds[build], per_mille, args.core))
    for per_mille in PER_MILLE:
        old, new = got[(per_mille, "old")], got[(per_mille, "new")]
        if not old or not new:
            print(f"{args.scanner:9} {per_mille:5}  no times from the "
                  f"{'old' if not old else 'new'} build")
            continue
        print(f"{args.scanner:9} {per_mille:5}  ms min old {min(old):7.3f} new {min(new):7.3f}"
              f" ({min(new) / min(old):.3f})  median old {statistics.median(old):7.3f}"
              f" new {statistics.median(new):7.3f}"
              f" ({statistics.median(new) / statistics.median(old):.3f})")
    return report_falls(fell)



if __name__ == "__main__":
    sys.exit(main())
