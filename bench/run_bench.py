#!/usr/bin/env python3
"""Times a whole kestiv run on a generated activity log, side by side with
the tools a sysop would use instead.

Generates a log of plausible board lines (most of them holding one of the
fourteen phrases, about one in eight a "CPS" line with a rate in columns 14
to 16: digits, or with --fields every-shape any form the conversion reads),
then runs, interleaved round by round with a warm page cache:
kestiv, `rg -c -F` with the fourteen phrases, `wc -l`, and fourteen
`grep -c -F` passes. Prints the median wall time, the throughput and the
peak resident memory of each, and the ratios of kestiv to the others.

    bench/run_bench.py --kestiv build-bench/kestiv --size-mb 300 --fields every-shape
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

PHRASES = [
    "] - ", "Read NEW Mail", "New Files Search", "Download Ratio Warning Sent",
    "downloaded from area", "Read Marked Mail", "Sysop paged", "line message left",
    "Viewed File Statistics", "for the upload", "Compressed file viewed", "CPS", "DOOR",
    "Bulletin #",
]

NAMES = ["JOHN SMITH", "CAROL JONES", "MIKE O'BRIEN", "SUE LIN", "THE WIZARD", "BOB MARLEY",
         "DAVE WONG", "ANNA KOWALSKI", "PETE RAMIREZ", "LISA CHEN", "DARK ANGEL", "KEN ADAMS"]
TOWNS = ["Springfield, IL", "Austin, TX", "Fargo, ND", "Tacoma, WA", "Dover, DE", "Salem, OR"]
FILES = ["TETRIS.ZIP", "PKZ204G.EXE", "DOOM1_2.ZIP", "QMODEM.ARJ", "TW2002.ZIP", "NUKE.LZH",
         "CATALOG.TXT", "ANSIART.ZIP", "VGADEMO.ZIP", "FIDOLIST.ARC", "WOLF3D.ZIP"]
DOORS = ["TradeWars 2002", "Legend of the Red Dragon", "Usurper", "BRE", "Solar Realms"]


# Rate fields of every shape the conversion reads, none of them a type
# mismatch: digits, decimals, exponents, signs, radix forms, type suffixes,
# blanks inside, letters.
FIELD_SHAPES = [
    lambda rng: "%3d" % rng.randrange(80, 1000),
    lambda rng: "%d.%d" % (rng.randrange(10), rng.randrange(10)),
    lambda rng: ".%02d" % rng.randrange(100),
    lambda rng: "%dE%d" % (rng.randrange(1, 10), rng.randrange(4)),
    lambda rng: "%dd%d" % (rng.randrange(1, 10), rng.randrange(4)),
    lambda rng: "%s%02d" % (rng.choice("+-"), rng.randrange(100)),
    lambda rng: "&H%s" % rng.choice("0123456789ABCDEFabcdef"),
    lambda rng: "&O%d" % rng.randrange(8),
    lambda rng: "&%02o" % rng.randrange(64),
    lambda rng: "%d %d" % (rng.randrange(10), rng.randrange(10)),
    lambda rng: "%02d%s" % (rng.randrange(100), rng.choice("#!%&")),
    lambda rng: "%d\t%d" % (rng.randrange(10), rng.randrange(10)),
    lambda rng: rng.choice(["n/a", "ABC", "---", "?  ", "   "]),
]


def rate_field(rng, every_shape):
    if not every_shape:
        return "%3d" % rng.randrange(80, 1000)
    return rng.choice(FIELD_SHAPES)(rng)


def event(rng, every_shape):
    """One log line after its time stamp, or None for a quiet line."""
    kind = rng.randrange(100)
    name, town, file = rng.choice(NAMES), rng.choice(TOWNS), rng.choice(FILES)
    if kind < 12:
        # The rate field stands right after "DL  " or "UL  ": columns 14 to 16.
        return "%s  %s CPS, %s (%d bytes)" % (rng.choice(["DL", "UL"]), rate_field(
            rng, every_shape), file, rng.randrange(2000, 900000))
    if kind < 24:
        return "] - %s (%s) on at %d baud" % (name, town, rng.choice([2400, 9600, 14400, 28800]))
    if kind < 31:
        return "Read NEW Mail, %d messages" % rng.randrange(1, 40)
    if kind < 37:
        return "New Files Search since %02d-%02d-94" % (rng.randrange(1, 13), rng.randrange(1, 29))
    if kind < 39:
        return "Download Ratio Warning Sent to %s" % name
    if kind < 47:
        return "%s downloaded from area %d" % (file, rng.randrange(1, 30))
    if kind < 51:
        return "Read Marked Mail in conference %d" % rng.randrange(1, 9)
    if kind < 53:
        return "Sysop paged (no answer)"
    if kind < 58:
        return "One line message left for %s" % rng.choice(NAMES)
    if kind < 61:
        return "Viewed File Statistics"
    if kind < 65:
        return "Thanks for the upload of %s" % file
    if kind < 69:
        return "Compressed file viewed: %s" % file
    if kind < 80:
        return "Entered DOOR %d (%s)" % (rng.randrange(1, 12), rng.choice(DOORS))
    if kind < 88:
        return "Read Bulletin #%d" % rng.randrange(1, 20)
    return rng.choice(["Logged off, %d minutes used" % rng.randrange(1, 60),
                       "Time limit warning given", "Changed protocol to Zmodem",
                       "Carrier lost in the main menu"])


def generate_log(path, size, every_shape):
    rng = random.Random(1994)
    pool = []
    for _ in range(1 << 16):
        stamp = "%02d:%02d:%02d " % (rng.randrange(24), rng.randrange(60), rng.randrange(60))
        pool.append((stamp + event(rng, every_shape) + "\r\n").encode("ascii"))
    written = 0
    with open(path, "wb") as out:
        while written < size:
            chunk = b"".join(rng.choices(pool, k=1 << 14))
            if written + len(chunk) > size:
                # End on a whole line.
                cut = chunk.rfind(b"\r\n", 0, size - written - 1)
                if cut >= 0:
                    out.write(chunk[:cut + 2])
                break
            out.write(chunk)
            written += len(chunk)


def count_lines(path):
    lines = 0
    with open(path, "rb") as log:
        while block := log.read(1 << 24):
            lines += block.count(b"\n")
    return lines


def run_once(argv, cwd, before=None):
    """Wall time in seconds and peak resident memory in KiB of one run.

    GNU time reports the peak, since a child started from this interpreter
    would count the interpreter's own pages as its own. Output goes to a
    pipe that is read to its end: grep stops at its first match when its
    output is the null device.
    """
    if before:
        before()
    peak_file = os.path.join(cwd, ".peak")
    start = time.perf_counter()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file] + argv, cwd=cwd,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    while child.stdout.read(1 << 16):
        pass
    status = child.wait()
    elapsed = time.perf_counter() - start
    if status not in (0, 1):  # grep -c ends with 1 when it finds nothing
        sys.exit("failed: %s" % " ".join(argv))
    with open(peak_file) as peak:
        return elapsed, int(peak.read().split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kestiv", default="build-bench/kestiv", help="the kestiv program")
    parser.add_argument("--size-mb", type=float, default=300, help="log size in MB (10^6 bytes)")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--fields", choices=["digits", "every-shape"], default="digits",
                        help="rate fields of digits only, or of every shape the conversion reads")
    parser.add_argument("--dir", default="/tmp/kestiv-bench", help="where the log is made")
    parser.add_argument("--no-grep", action="store_true", help="leave out the fourteen greps")
    parser.add_argument("--baseline", help="another kestiv build to time in the same rounds")
    parser.add_argument("--keep", action="store_true", help="keep the log for another run")
    args = parser.parse_args()

    kestiv = os.path.abspath(args.kestiv)
    os.makedirs(args.dir, exist_ok=True)
    log = os.path.join(args.dir, "ACTIVITY.LOG")
    size = int(args.size_mb * 1e6)
    shape = os.path.join(args.dir, ".fields")
    same_log = (args.keep and os.path.exists(log) and abs(os.path.getsize(log) - size) < 1000 and
                os.path.exists(shape) and open(shape).read() == args.fields)
    if not same_log:
        print("generating %s (%d bytes, rate fields: %s)..." % (log, size, args.fields), flush=True)
        generate_log(log, size, args.fields == "every-shape")
        with open(shape, "w") as out:
            out.write(args.fields)
    size = os.path.getsize(log)
    with open(os.path.join(args.dir, "KESTIV.CFG"), "wb") as cfg:
        cfg.write(b"THE BENCH BBS\r\n")

    def fresh_bulletins():
        for name in ("KESTIV.BBS", "KESTIV.SCR"):
            path = os.path.join(args.dir, name)
            if os.path.exists(path):
                os.remove(path)

    rg = ["rg", "-c", "-F"] + [arg for p in PHRASES for arg in ("-e", p)] + ["ACTIVITY.LOG"]
    greps = ["sh", "-c", 'for p in "$@"; do grep -c -F -e "$p" ACTIVITY.LOG; done', "sh"] + PHRASES
    commands = [("kestiv", [kestiv], fresh_bulletins), ("rg -c -F (14 phrases)", rg, None),
                ("wc -l", ["wc", "-l", "ACTIVITY.LOG"], None)]
    if not args.no_grep:
        commands.append(("14 x grep -c -F", greps, None))
    if args.baseline:
        commands.append(("kestiv (baseline)", [os.path.abspath(args.baseline)], fresh_bulletins))
    for tool in ("rg", "wc", "grep"):
        if not shutil.which(tool):
            sys.exit("%s is not installed" % tool)

    times = {name: [] for name, _, _ in commands}
    peaks = {name: 0 for name, _, _ in commands}
    for name, argv, before in commands:  # warm the page cache and the programs
        run_once(argv, args.dir, before)
    for round_ in range(args.rounds):
        order = commands[round_ % len(commands):] + commands[:round_ % len(commands)]
        for name, argv, before in order:
            elapsed, peak = run_once(argv, args.dir, before)
            times[name].append(elapsed)
            peaks[name] = max(peaks[name], peak)

    median = {name: statistics.median(values) for name, values in times.items()}
    print("log: %d bytes, %d lines, rate fields: %s; %d rounds, interleaved, page cache warm" %
          (size, count_lines(log), args.fields, args.rounds))
    print("%-24s %10s %10s %10s %12s" % ("command", "median s", "min s", "GB/s", "peak RSS MiB"))
    for name, _, _ in commands:
        print("%-24s %10.3f %10.3f %10.2f %12.1f" %
              (name, median[name], min(times[name]), size / median[name] / 1e9, peaks[name] / 1024))
    k = median["kestiv"]
    print("kestiv / rg -c -F : %.2f  (target at most 0.25)" % (k / median["rg -c -F (14 phrases)"]))
    print("kestiv / wc -l    : %.2f  (target at most 2.5)" % (k / median["wc -l"]))
    if not args.no_grep:
        print("kestiv / 14 greps : %.3f" % (k / median["14 x grep -c -F"]))
    if args.baseline:
        print("kestiv / baseline : %.2f" % (k / median["kestiv (baseline)"]))
    print("kestiv peak RSS   : %.1f MiB (target at most 16)" % (peaks["kestiv"] / 1024))
    if not args.keep:
        shutil.rmtree(args.dir)


if __name__ == "__main__":
    main()
