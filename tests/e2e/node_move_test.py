#!/usr/bin/env python3
"""The guide's move from a night per node to one night for the board, run
as it stands in doc/sysop-guide.md.

Three nodes, each a board of its own, have nights of their own with the
built kestiv-nightly, and before the move late lines reach each node's
ACTIVITY.LOG.0 (a program that held the log open across the night writes
them there) and new ones its ACTIVITY.LOG, so that a node's last night
leaves its counted log in place; then the guide's commands of the
move run as a sysop
types them (its POSIX lines, the board's path and the programs put in,
`sudo -u bbs` and the board user left out: here the nights run as the
user the test runs as); then the board's nights with --nodes, with new
lines in every node's log between nights. Every call line written is
counted once across all the nights: the Total Calls of the board's history
and of the nodes' histories that stayed where they were add up to the calls
written, each node's share is in the board's lines and in the trend's row
of calls by node, and the history the guide moves is the board's history's
start, byte for byte.

Usage: node_move_test.py SOURCE_DIR KESTIV_NIGHTLY
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from board_files import HISTORY, history  # noqa: E402

NODES = ["node1", "node2", "node3"]
SECTION = "### From a night per node to one night for the board"
NODE_NIGHT = ["--fresh", "--rotate", "30", "--trend"]


def guide_commands(guide):
    """The section's POSIX lines to type, in order, without their comments:
    those of the blocks that neither stop the nodes' jobs (no jobs here) nor
    are Windows'."""
    text = open(guide, encoding="utf-8").read()
    start = text.index(SECTION)
    end = text.find("\n## ", start)
    blocks, block = [], []
    for line in text[start:end].splitlines() + [""]:
        if line.startswith("    "):
            block.append(re.sub(r"  +# .*$", "", line[4:]))
        elif block:
            blocks.append(block)
            block = []
    lines = []
    for block in blocks:
        if any(line.startswith(("sudo systemctl ", "schtasks ")) for line in block):
            continue
        lines += block
    return lines


def as_typed(line, board, nightly):
    """A guide's line as this test runs it: its board, its program, and as
    the user the test runs as."""
    line = line.replace("sudo -u bbs ", "").replace("sudo chown bbs: ", "chown \"$(id -un):\" ")
    assert not re.search(r"sudo|bbs", line.replace("/srv/bbs", "")), line
    return line.replace("/srv/bbs", board).replace("/usr/bin/kestiv-nightly", nightly)


class Writer:
    """The nodes' programs: call lines and other lines appended to each
    node's log, the calls written counted a node at a time."""

    def __init__(self, board):
        self.board = board
        self.written = {node: 0 for node in NODES}
        self.nights = 0

    def night(self, log="ACTIVITY.LOG"):
        """A night's lines in every node's `log`: a different number each,
        with a line that is no call between them. Returns the calls a node."""
        self.nights += 1
        calls = {}
        for number, node in enumerate(NODES, 1):
            count = (self.nights * 3 + number * 5) % 7 + 1
            with open(os.path.join(self.board, node, log), "ab") as f:
                for call in range(count):
                    f.write(b"[%02d:%02d:00] - Caller %d of %s logged on\r\n" %
                            (10 + call % 12, number, call, node.encode()))
                    f.write(b"  18:13:44 Opened DOOR: LEGEND\r\n")
            calls[node] = count
            self.written[node] += count
        return calls


def typed(lines, board, nightly):
    """What the lines print, typed one after the other in one shell."""
    script = "\n".join(as_typed(line, board, nightly) for line in lines)
    done = subprocess.run(["bash", "-c", script], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace", timeout=300)
    return done.stdout


def night(nightly, *args):
    done = subprocess.run([nightly, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, errors="replace", timeout=120)
    return done.returncode, done.stdout + done.stderr


def calls_of(rows):
    return sum(int(row[2]) for row in rows if row[1] == "0" and row[2])


def main():
    source, nightly = sys.argv[1], os.path.realpath(sys.argv[2])
    guide = os.path.join(source, "doc", "sysop-guide.md")
    faults = []
    work = tempfile.mkdtemp(prefix="kestiv-node-move-")
    try:
        board = os.path.join(work, "srv", "bbs")
        for node in NODES:
            os.makedirs(os.path.join(board, node))
            with open(os.path.join(board, node, "KESTIV.CFG"), "wb") as f:
                f.write(b"Nordlicht BBS\r\n")
            open(os.path.join(board, node, "ACTIVITY.LOG"), "wb").close()
        writer = Writer(board)

        # A night per node, as today: three nights, each node's own.
        for _ in range(3):
            writer.night()
            for node in NODES:
                status, said = night(nightly, *NODE_NIGHT, os.path.join(board, node))
                if status != 0:
                    faults.append(f"{node}'s own night: status {status}: {said}")
        # Lines since the last of those nights, which the nodes' last
        # nights of the move count: late ones in the log each night moved
        # aside, from a program that opened it before, and new ones.
        writer.night("ACTIVITY.LOG.0")
        writer.night()

        # The move, as the guide has it, typed in one shell: the lines up to
        # the board's first night, then (the nodes on line again) new lines
        # in every node's new log, then the board's first night and the
        # lines after it.
        commands = guide_commands(guide)
        runs = [line for line in commands if "kestiv-nightly" in line]
        board_nights = [line for line in runs if "--nodes" in line]
        if len(runs) != len(NODES) + 1 or len(board_nights) != 1 or runs[-1] != board_nights[0]:
            faults.append(f"the guide's move runs no night per node and then one for the board: {runs}")
            raise SystemExit
        moved = [line for line in commands if re.match(r"(sudo -u bbs )?mv .*/KESTIV-NIGHTLY\.LOG ", line)]
        if len(moved) != 1:
            faults.append(f"the guide's move does not move one history: {commands}")
        with open(os.path.join(board, "node1", HISTORY), "rb") as f:
            kept_history = f.read()
        split = commands.index(board_nights[0])
        said = typed(commands[:split], board, nightly)
        if said:
            faults.append(f"the guide's move up to the board's night said: {said!r}")
        first_board_night = writer.night()
        said = typed(commands[split:], board, nightly).splitlines()
        if len(said) != 2 or said[0] != "0" or "calls by node: " not in said[1]:
            faults.append(f"the guide's board's night and its check said: {said!r}")

        # The board's nights after, as its job runs them.
        board_calls = [first_board_night]
        board_run = board_nights[0]
        for _ in range(3):
            board_calls.append(writer.night())
            said = typed([board_run + " || echo status $?"], board, nightly)
            if said:
                faults.append(f"a board's night said: {said!r}")

        # Every line once: the board's history (node 1's nights, then the
        # board's) and the histories left in node 2 and node 3.
        with open(os.path.join(board, HISTORY), "rb") as f:
            whole = f.read()
        if not whole.startswith(kept_history):
            faults.append("the board's history does not begin with the history the guide moved")
        rows = history(board)
        counted = calls_of(rows) + sum(calls_of(history(os.path.join(board, node))) for node in NODES[1:])
        written = sum(writer.written.values())
        if counted != written:
            faults.append(f"{written} calls written, {counted} counted in the histories")
        board_rows = rows[-len(board_calls):]
        for row, calls in zip(board_rows, board_calls):
            want = "calls by node: " + ", ".join(f"{node} {calls[node]}" for node in NODES)
            if row[1] != "0" or row[2] != str(sum(calls.values())) or want not in row[16]:
                faults.append(f"a board's night's line {row}, wanted {sum(calls.values())} calls and {want!r}")
        if len(rows) != 3 + 1 + len(board_calls):
            faults.append(f"the board's history has {len(rows)} nights: {rows}")
        # The trend: the board's calls by node are those of the board's
        # nights; the moved history's nights name no node and add to none.
        by_node = ", ".join(f"{node} {sum(calls[node] for calls in board_calls)}" for node in NODES)
        with open(os.path.join(board, "KESTREND.BBS"), "rb") as f:
            trend = f.read().decode("cp437")
        if not re.search(r"By node, 30 days *: " + by_node + r" ", trend):
            faults.append(f"the trend does not give {by_node}: {trend}")
        # The nodes' own files the guide leaves as they were.
        for node in NODES:
            for name in ("KESTIV.CFG", "KESTIV.BBS", "KESTIV-NIGHTLY.STATE"):
                if not os.path.isfile(os.path.join(board, node, name)):
                    faults.append(f"{node}/{name} is gone")
    except SystemExit:
        pass
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for fault in faults:
        print("FAIL:", fault)
    if faults:
        return 1
    print("the guide's move counts every node's line once and keeps the history")
    return 0


if __name__ == "__main__":
    sys.exit(main())
