#!/usr/bin/env bash
# Installs the build into a fresh prefix, then checks that the installed
# program and its nightly wrapper run a board, that the manual pages render
# without warnings and shows the version, that the documents name the
# places of this prefix (tests/e2e/document_paths.sh), and that DESTDIR
# stages the same files under another root, as packagers use it, with
# documents that name the prefix given, not the stage.
set -euo pipefail
root=$1
build=$2
version=$3
. "$root/tests/e2e/need_tools.sh"
need_tool man man-db
need_tool groff groff-base
prefix=$(mktemp -d)
board=$(mktemp -d)
stage=$(mktemp -d)
trap 'rm -rf "$prefix" "$board" "$stage"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/kestiv"
test -x "$prefix/bin/kestiv-nightly"
test -f "$prefix/share/doc/kestiv/copyright"
# The manual pages, the guide, the examples and the units name this prefix.
documents=("$prefix"/share/man/man1/* "$prefix"/share/doc/kestiv/sysop-guide.md
  "$prefix"/share/doc/kestiv/examples/kestiv* "$prefix"/lib/systemd/system/kestiv-nightly@*)
bash "$root/tests/e2e/document_paths.sh" "" "$prefix" "${documents[@]}"
grep -qx "ExecStart=$prefix/bin/kestiv-nightly --fresh --rotate 30 --trend \"%f\"" \
  "$prefix/lib/systemd/system/kestiv-nightly@.service"
for page in "$prefix/share/man/man1/kestiv.1" "$prefix/share/man/man1/kestiv-nightly.1"; do
  test -f "$page"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "man -l $page warns: $warnings"
    exit 1
  fi
  rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  grep -q "EXIT STATUS" <<<"$rendered"
  # A table's rows stand together: no blank line that a keep put in.
  if [ -n "$(sed -n '/^ *phrase  *counted as$/,/^ *Bulletin #/p' <<<"$rendered" | grep -x '')" ]; then
    echo "the manual page $page shows a blank line in the phrase table"
    exit 1
  fi
  if ! grep -q "kestiv $version" <<<"$rendered"; then
    echo "the manual page $page does not show version $version"
    exit 1
  fi
done

printf 'Test Board\r\n' > "$board/KESTIV.CFG"
printf '[1] - call\r\n' > "$board/ACTIVITY.LOG"
(cd "$board" && "$prefix/bin/kestiv" </dev/null >/dev/null)
grep -q 'Total Calls       :     1' "$board/KESTIV.BBS"
# The wrapper finds the program installed beside it, with no PATH to help.
said=$(cd "$board" && env -i PATH=/usr/bin:/bin "$prefix/bin/kestiv-nightly" 2>&1)
if [ -n "$said" ] || [ "$(grep -c 'Total Calls' "$board/KESTIV.BBS")" -ne 2 ]; then
  echo "installed kestiv-nightly did not run the installed program: $said"
  exit 1
fi

DESTDIR=$stage cmake --install "$build" --prefix /usr/local >/dev/null
(cd "$prefix" && find . -type f | sort) >"$board/prefix.list"
(cd "$stage/usr/local" && find . -type f | sort) >"$board/stage.list"
if ! cmp -s "$board/prefix.list" "$board/stage.list"; then
  echo "DESTDIR staged other files:"
  diff "$board/prefix.list" "$board/stage.list"
  exit 1
fi
bash "$root/tests/e2e/document_paths.sh" "$stage" /usr/local "${documents[@]/#$prefix/$stage/usr/local}"
echo "installed program, wrapper and manual page work"
