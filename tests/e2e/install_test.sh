#!/usr/bin/env bash
# Installs the build into a fresh prefix, then checks that the installed
# program runs a board and that its manual page renders without warnings.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
board=$(mktemp -d)
trap 'rm -rf "$prefix" "$board"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/kestiv"
page="$prefix/share/man/man1/kestiv.1"
test -f "$page"

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "man -l warns: $warnings"
  exit 1
fi
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "EXIT STATUS"

printf 'Test Board\r\n' > "$board/KESTIV.CFG"
printf '[1] - call\r\n' > "$board/ACTIVITY.LOG"
(cd "$board" && "$prefix/bin/kestiv" </dev/null >/dev/null)
grep -q 'Total Calls       :     1' "$board/KESTIV.BBS"
echo "installed program and manual page work"
