#!/usr/bin/env bash
# Builds kestiv alone (no tests, so a C++ compiler, CMake and make are all it
# needs) and runs it on a copy of the sample board in examples/board, so the
# repository stays clean; then shows the plain bulletin it appended. Builds in
# build/ unless KESTIV_BUILD_DIR names another directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KESTIV_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target kestiv -j"$(nproc)" >/dev/null
board=$(mktemp -d "${TMPDIR:-/tmp}/kestiv-board.XXXXXX")
cp "$root"/examples/board/* "$board"/
status=0
(cd "$board" && "$build/kestiv") || status=$?
echo
echo "kestiv ended with status $status in $board"
echo "  plain bulletin:  $board/KESTIV.BBS"
echo "  colour bulletin: $board/KESTIV.SCR"
if [ -f "$board/KESTIV.BBS" ]; then
  echo
  iconv -f CP437 -t UTF-8 "$board/KESTIV.BBS"
fi
exit "$status"
