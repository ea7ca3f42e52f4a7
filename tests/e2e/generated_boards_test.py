"""Checks kestiv against a second, independent model of its rules on many
generated boards: odd line ends, bytes 0 and 26 anywhere, rate fields made of
every character the conversion knows, lines around the length limit, and
bulletin files with end marks near their end.

Usage: generated_boards_test.py PATH_TO_KESTIV [BOARDS]
"""
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

PHRASES = [b"] - ", b"Read NEW Mail", b"New Files Search", b"Download Ratio Warning Sent",
           b"downloaded from area", b"Read Marked Mail", b"Sysop paged", b"line message left",
           b"Viewed File Statistics", b"for the upload", b"Compressed file viewed", b"CPS",
           b"DOOR", b"Bulletin #"]
CPS_ROW = 11


class Failure(Exception):
    def __init__(self, number):
        self.number = number


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


# --- the line reader ------------------------------------------------------

def read_lines(data):
    """Every line of `data` as the tally sees them, one at a time."""
    end = data.find(b"\x1a")
    if end >= 0:
        data = data[:end]
    i, n = 0, len(data)
    while i < n:
        line = bytearray()
        while True:
            if i >= n:
                break
            b = data[i]
            i += 1
            if b == 13:
                if i < n and data[i] == 10:
                    i += 1
                break
            if b == 10:
                line.append(10)
                while i < n and data[i] == 10:
                    line.append(10)
                    i += 1
                if i >= n:
                    break
                b = data[i]
                i += 1
                if b != 0:
                    line.append(b)
            elif b != 0:
                line.append(b)
            if len(line) > 32766:
                raise Failure(5)
        yield bytes(line)


# --- the rate field --------------------------------------------------------

def suffix_check(rest, whole):
    if rest[:1] in (b"%", b"&"):
        limit = 32768 if rest[:1] == b"%" else 2 ** 31
        if whole is None or not (-limit <= whole <= limit - 1):
            raise Failure(13)


def field_value(field):
    j = 0
    while j < len(field) and field[j] in b" \t\n":
        j += 1
    if j < len(field) and field[j:j + 1] == b"&":
        rest = field[j + 1:]
        base = 8
        if rest[:1] in (b"H", b"h"):
            base, rest = 16, rest[1:]
        elif rest[:1] in (b"O", b"o"):
            rest = rest[1:]
        sign = 1
        if rest[:1] in (b"+", b"-"):
            sign, rest = (-1 if rest[:1] == b"-" else 1), rest[1:]
        digits = ""
        valid = "0123456789abcdef"[:base]
        while rest and chr(rest[0]).lower() in valid:
            digits += chr(rest[0])
            rest = rest[1:]
        value = sign * int(digits, base) if digits else 0
        suffix_check(rest, value if digits else None)
        return float(value)
    text = bytes(c for c in field if c not in b" \t\n\r")
    # Blanks vanish everywhere in the decimal form, so the number can be read
    # from the text without them.
    k = 0
    sign = 1
    if text[k:k + 1] in (b"+", b"-"):
        sign = -1 if text[k:k + 1] == b"-" else 1
        k += 1
    mantissa, point = "", False
    while k < len(text) and (chr(text[k]) in "0123456789" or (text[k:k + 1] == b"." and not point)):
        point = point or text[k:k + 1] == b"."
        mantissa += chr(text[k])
        k += 1
    exponent, has_exponent = "", False
    if text[k:k + 1] in (b"E", b"e", b"D", b"d"):
        has_exponent = True
        k += 1
        if text[k:k + 1] in (b"+", b"-"):
            exponent += chr(text[k])
            k += 1
        while k < len(text) and chr(text[k]) in "0123456789":
            exponent += chr(text[k])
            k += 1
    any_digit = any(c in "0123456789" for c in mantissa)
    value = 0.0
    if any_digit:
        e = int(exponent) if exponent.strip("+-") else 0
        value = sign * float(mantissa + "e" + str(e))
    whole = int(mantissa) * sign if any_digit and not point and not has_exponent else None
    suffix_check(text[k:], whole)
    return value


# --- the tally and the bulletins -------------------------------------------

def tally(log):
    counts = [0.0] * 14
    cps_sum = cps_count = 0.0
    for line in read_lines(log):
        for row, phrase in enumerate(PHRASES):
            if phrase not in line:
                continue
            if row == CPS_ROW:
                cps_count = f32(cps_count + 1)
                cps_sum = f32(cps_sum + field_value(line[13:16]))
                counts[row] = f32(cps_sum / cps_count)
            else:
                counts[row] = f32(counts[row] + 1)
    return counts


def count_field(v):
    negative = v < 0
    digits = str(int(math.floor(abs(v) + 0.5)))
    n = len(digits) + negative
    sign = "-" if negative else ""
    if n <= 5:
        return (" " * (5 - n) + sign + digits).encode()
    if n <= 9:
        return ("%" + sign + digits).encode()
    power = len(digits) - 4
    lead = int(digits[:4]) + (1 if digits[4] >= "5" else 0)
    if lead == 10000:
        lead, power = 1000, power + 1
    return ("%" + (sign or " ") + "%04dE+%02d" % (lead, power)).encode()


def heading(name):
    if len(name) >= 80:
        return name
    pad = round((80 - len(name)) / 2)  # Python rounds an exact half to even
    return b" " * pad + name


ROWS = [("Total Calls", 0, "Sysop Paged", 6), ("New Mail Read", 1, "Marked Mail Read", 5),
        ("Total Msgs Left", 7, "Arcs/ZIPs Viewed", 10), ("Total No. of DL's", 4, "Total Uploads", 9),
        ("New Files Searched", 2, "Viewed File Stats", 8),
        ("DL Ratio Warnings", 3, "Average CPS Rate", 11),
        ("Doors Entered", 12, "Bulletins Read", 13)]


def bulletins(name, counts, credit):
    codes = {c: b"\x1b[00;%d;40;1m" % n for c, n in
             (("white", 37), ("blue", 34), ("cyan", 36), ("green", 32), ("yellow", 33))}
    h = b"\xc4"
    top = b" " * 10 + b"\xda" + h * 57 + b"\xbf"
    title = b"              Bulletin Board System Statistics!          "
    plain, colour = [b"", heading(name), top], [b"", codes["white"] + heading(name),
                                                codes["blue"] + top]
    plain.append(b" " * 10 + b"\xb3" + title + b"\xb3")
    colour.append(codes["blue"] + b" " * 10 + b"\xb3" + codes["cyan"] + title + codes["blue"] + b"\xb3")
    split = b" " * 10 + b"\xc0" + h * 28 + b"\xc2" + h * 28 + b"\xd9"
    plain.append(split)
    colour.append(codes["blue"] + split)
    for i, (ll, lv, rl, rv) in enumerate(ROWS):
        left = (" " * 12 + ll.ljust(18) + ": ").encode() + count_field(counts[lv])
        right = ("  " + rl.ljust(18) + ": ").encode() + count_field(counts[rv])
        plain.append(left + b"  \xb3" + right)
        colour.append(codes["yellow"] + left + b"  " + codes["blue"] + b"\xb3" + codes["yellow"] + right)
        joint = b"\xc1" if i == 6 else b"\xc5"
        sep = b" " * 12 + h * 27 + joint + h * 27
        plain.append(sep)
        colour.append(codes["blue"] + sep)
    bottom = b" " * 10 + b"\xc0" + h * 57 + b"\xd9"
    plain += [top, b" " * 10 + b"\xb3" + credit + b"\xb3", bottom, b"", b"\x13\x10"]
    colour += [codes["blue"] + top,
               codes["blue"] + b" " * 10 + b"\xb3" + codes["cyan"] + credit + codes["blue"] + b"\xb3",
               codes["blue"] + bottom, b"", codes["green"] + b"\x13\x10" + codes["white"]]
    return b"".join(l + b"\r\n" for l in plain), b"".join(l + b"\r\n" for l in colour)


def appended(old, bulletin):
    start = max(0, len(old) - 128)
    mark = old.find(b"\x1a", start)
    return (old[:mark] if mark >= 0 else old) + bulletin


def expected(board):
    """(status, report text or None, BBS, SCR) for a board of files."""
    try:
        config = board.get("KESTIV.CFG")
        if config is None:
            raise Failure(53)
        name = next(read_lines(config), None)
        if name is None:
            raise Failure(62)
        log = board.get("ACTIVITY.LOG")
        if log is None:
            raise Failure(53)
        counts = tally(log)
    except Failure as failure:
        return failure.number, board.get("KESTIV.BBS"), board.get("KESTIV.SCR")
    plain, colour = bulletins(name, counts, CREDIT)
    return 0, appended(board.get("KESTIV.BBS", b""), plain), appended(board.get("KESTIV.SCR", b""), colour)


# --- generated boards --------------------------------------------------------

FIELD_CHARS = b"0123456789+-.EeDd&HhOo%#!, A\t\n\r\x00"


def random_line(rng):
    kind = rng.random()
    if kind < 0.3:
        prefix = bytes(rng.choice(b"0123456789: ") for _ in range(rng.randint(0, 16)))
        field = bytes(rng.choice(FIELD_CHARS) for _ in range(rng.randint(0, 4)))
        return prefix[:9].ljust(9, b" ") + b"CPS:" + field + b" cps"
    parts = [rng.choice(PHRASES) for _ in range(rng.randint(0, 3))]
    noise = [bytes(rng.choice(b"abc \x00\x0a\x0d\x1aXYZ\xb3") for _ in range(rng.randint(0, 6)))
             for _ in parts]
    line = b"".join(n + p for n, p in zip(noise, parts))
    if rng.random() < 0.02:
        line += b"y" * rng.choice([32765, 32766, 32767, 32768])
    return line


def random_board(rng):
    ends = [b"\r\n", b"\r", b"\n", b"\n\r", b"\r\r\n", b"\r\n\n"]
    log = b"".join(random_line(rng) + rng.choice(ends) for _ in range(rng.randint(0, 60)))
    if rng.random() < 0.1:
        log = log[:rng.randint(0, len(log))] + b"\x1a" + log
    configs = [b"Night Owl\r\n", b"\r\nx", b" odd\nname\rrest", b"N" * rng.randint(1, 100)]
    board = {"KESTIV.CFG": rng.choice(configs) if rng.random() < 0.9 else rng.choice([b"", b"\x1a"]),
             "ACTIVITY.LOG": log}
    if rng.random() < 0.05:
        del board["KESTIV.CFG"]
    for name in ("KESTIV.BBS", "KESTIV.SCR"):
        if rng.random() < 0.5:
            old = bytes(rng.choice(b"ab\x1a\r\n") for _ in range(rng.randint(0, 300)))
            board[name] = old
    return board


CREDIT = None
REPORT = re.compile(rb"\r\n[A-Za-z/ -]+ in module KESTIV   at address [0-9A-F]{4}:[0-9A-F]{4}\r\n\Z")


def main():
    global CREDIT
    kestiv = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    rng = random.Random(20261224)
    failures = 0
    statuses = {}
    work = tempfile.mkdtemp(prefix="kestiv-boards-")
    try:
        # The credit line is the program's own wording: take it from a first run.
        probe = os.path.join(work, "probe")
        os.mkdir(probe)
        open(os.path.join(probe, "KESTIV.CFG"), "wb").write(b"x")
        open(os.path.join(probe, "ACTIVITY.LOG"), "wb").write(b"")
        subprocess.run([kestiv], cwd=probe, stdin=subprocess.DEVNULL, capture_output=True)
        CREDIT = open(os.path.join(probe, "KESTIV.BBS"), "rb").read().split(b"\r\n")[20][11:68]
        assert len(CREDIT) == 57
        for k in range(count):
            board = random_board(rng)
            path = os.path.join(work, "b%d" % k)
            os.mkdir(path)
            for name, data in board.items():
                open(os.path.join(path, name), "wb").write(data)
            run = subprocess.run([kestiv], cwd=path, stdin=subprocess.DEVNULL, capture_output=True)
            status, bbs, scr = expected(board)

            def read(name):
                p = os.path.join(path, name)
                return open(p, "rb").read() if os.path.exists(p) else None

            statuses[status] = statuses.get(status, 0) + 1
            problems = []
            if run.returncode != status:
                problems.append("status %d, expected %d" % (run.returncode, status))
            has_report = REPORT.search(run.stdout) is not None
            if has_report != (status != 0):
                problems.append("report %r" % run.stdout[-120:])
            if read("KESTIV.BBS") != bbs:
                problems.append("KESTIV.BBS differs")
            if read("KESTIV.SCR") != scr:
                problems.append("KESTIV.SCR differs")
            if problems:
                failures += 1
                print("board %d (%s): %s" % (k, path, "; ".join(problems)))
            else:
                shutil.rmtree(path)
        print("exit statuses met:", dict(sorted(statuses.items())))
        print("%d passed, %d failed" % (count - failures, failures))
    finally:
        if not failures:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
