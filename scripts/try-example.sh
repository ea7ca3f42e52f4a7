#!/usr/bin/env bash
# Builds kestiv and runs it on a copy of the sample board in examples/board,
# so the repository stays clean; then shows the plain bulletin it appended.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target kestiv -j"$(nproc)" >/dev/null
board=$(mktemp -d "${TMPDIR:-/tmp}/kestiv-board.XXXXXX")
cp "$root"/examples/board/* "$board"/
status=0
(cd "$board" && "$root/build/kestiv") || status=$?
echo
echo "kestiv ended with status $status in $board"
echo "  plain bulletin:  $board/KESTIV.BBS"
echo "  colour bulletin: $board/KESTIV.SCR"
if [ -f "$board/KESTIV.BBS" ]; then
  echo
  iconv -f CP437 -t UTF-8 "$board/KESTIV.BBS"
fi
exit "$status"
