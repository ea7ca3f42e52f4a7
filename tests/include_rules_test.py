#!/usr/bin/env python3
"""The include rules of src/, read from its #include lines.

- Layers: report/ may include console/ and host/; console/ only host/;
  night_system/ (the night's platform layer) only host/; history/ (the
  history of nights and what is drawn from it, pure) nothing but
  contract/; nightly/ (the nightly-job wrapper) history/, night_system/
  and host/; host/ nothing above it;
  and all of them contract/ (what kestiv and the nightly job share), which
  includes no other layer.
- report/scan/ (the fast scan) is part of report/, but of the rest of
  report/ it includes only the tally's public headers.
- No two units (a .h/.cc pair) need each other, directly or round a longer
  circle.

Every include that breaks a rule is named with its file and line; the exit
status is 1 when there is any.
"""
import pathlib
import re
import sys

# What each layer may include besides itself.
BELOW = {"contract": [], "host": ["contract"], "console": ["host", "contract"],
         "report": ["console", "host", "contract"],
         "night_system": ["host", "contract"],
         "history": ["contract"],
         "nightly": ["history", "night_system", "host", "contract"]}
LAYERS = list(BELOW)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# The fast scan's folder, and what it may include of the rest of report/.
SCAN = "report/scan/"
TALLY_HEADERS = ["report/activity_tally", "report/sequential_input"]


def includes(src):
    """(unit, line number, included unit) for every project include."""
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cc"):
            continue
        unit = path.relative_to(src).with_suffix("").as_posix()
        for number, text in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(text)
            if match:
                target = pathlib.PurePosixPath(match.group(1)).with_suffix("").as_posix()
                found.append((path.relative_to(src).as_posix(), number, unit, target))
    return found


def layer_faults(found):
    faults = []
    for file, number, unit, target in found:
        here, there = unit.split("/")[0], target.split("/")[0]
        if here not in LAYERS or there not in LAYERS:
            faults.append(f"src/{file}:{number}: includes {target}.h, outside the layers {LAYERS}")
        elif there != here and there not in BELOW[here]:
            allowed = ", ".join(f"{layer}/" for layer in [here] + BELOW[here])
            faults.append(f"src/{file}:{number}: includes {target}.h, not a layer below "
                          f"({here}/ may include only {allowed})")
        elif (unit.startswith(SCAN) and there == "report" and not target.startswith(SCAN) and
              target not in TALLY_HEADERS):
            allowed = ", ".join(f"{header}.h" for header in TALLY_HEADERS)
            faults.append(f"src/{file}:{number}: includes {target}.h, outside {SCAN} "
                          f"({SCAN} may include of report/ only {allowed})")
    return faults


def circle_faults(found):
    edges = {}
    for file, number, unit, target in found:
        if target != unit:
            edges.setdefault(unit, {}).setdefault(target, f"src/{file}:{number}")
    faults, reported = [], set()
    # A depth-first walk from each unit; a path back to a unit on the stack is a circle.
    for start in sorted(edges):
        stack = [(start, iter(sorted(edges.get(start, {}))))]
        on_path = [start]
        while stack:
            unit, targets = stack[-1]
            target = next(targets, None)
            if target is None:
                stack.pop()
                on_path.pop()
                continue
            if target == start:
                circle = on_path + [start]
                key = frozenset(circle)
                if key not in reported:
                    reported.add(key)
                    steps = [f"{edges[a][b]} includes {b}.h" for a, b in zip(circle, circle[1:])]
                    faults.append("units include each other: " + " -> ".join(circle) +
                                  "\n    " + "\n    ".join(steps))
            elif target not in on_path and target in edges:
                stack.append((target, iter(sorted(edges[target]))))
                on_path.append(target)
    return faults


def fixture_check():
    """The rules on a small tree with one upward include and one circle."""
    import tempfile
    with tempfile.TemporaryDirectory() as top:
        src = pathlib.Path(top)
        files = {
            "host/disk.h": '#include "console/screen.h"\n',
            "host/start.cc": '#include "night_system/night.h"\n',
            "night_system/night.h": '#include "host/disk.h"\n',
            "console/screen.h": '#include "host/disk.h"\n',
            "report/a.h": "",
            "report/a.cc": '#include "report/a.h"\n#include "report/b.h"\n',
            "report/b.h": "",
            "report/b.cc": '#include "report/c.h"\n',
            "report/c.cc": '#include "report/a.h"\n#include "console/screen.h"\n',
            "nightly/night.cc": '#include "host/disk.h"\n#include "report/a.h"\n',
            "report/d.cc": '#include "nightly/night.h"\n',
            "report/activity_tally.h": "",
            "report/scan/s.h": '#include "report/activity_tally.h"\n#include "console/screen.h"\n',
            "report/scan/s.cc": '#include "report/scan/s.h"\n#include "report/b.h"\n',
            "report/e.cc": '#include "report/scan/s.h"\n',
            "history/h.cc": '#include "night_system/night.h"\n',
        }
        for name, text in files.items():
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_text(text)
        found = includes(src)
        layers, circles = layer_faults(found), circle_faults(found)
        expected = ["src/history/h.cc:1: includes night_system/night.h, not a layer below",
                    "src/host/disk.h:1: includes console/screen.h, not a layer below",
                    "src/host/start.cc:1: includes night_system/night.h, not a layer below",
                    "src/nightly/night.cc:2: includes report/a.h, not a layer below",
                    "src/report/d.cc:1: includes nightly/night.h, not a layer below",
                    "src/report/scan/s.cc:2: includes report/b.h, outside report/scan/"]
        assert len(layers) == 6, layers
        for fault, start in zip(sorted(layers), expected):
            assert fault.startswith(start), layers
        assert len(circles) == 2, circles
        assert any("report/a -> report/b -> report/c -> report/a" in c for c in circles), circles
        assert any("console/screen -> host/disk -> console/screen" in c for c in circles), circles
    print("the rules catch includes up a layer or across to the nightly layer, the scan's "
          "includes of report/ beyond the tally's headers, and circles of two and three units")
    return 0


def main():
    if sys.argv[1] == "--fixture":
        return fixture_check()
    src = pathlib.Path(sys.argv[1])
    found = includes(src)
    if not found:
        print(f"no includes found under {src}")
        return 1
    faults = layer_faults(found) + circle_faults(found)
    for fault in faults:
        print(fault)
    print(f"{len(found)} includes read, {len(faults)} broken rules")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
