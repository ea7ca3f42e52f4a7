#!/usr/bin/env bash
# The documents as a reader meets them in the source: every page under doc/
# is reached from README.md, every relative link of README.md and doc/*.md
# leads to a file (and a #heading of a page to a heading of it), and the
# manual pages and the Windows manual they feed give mandoc no warning.
#
#   tests/e2e/documents_test.sh ROOT
set -euo pipefail
root=$(cd "$1" && pwd)
. "$root/tests/e2e/need_tools.sh"
need_tool mandoc mandoc
faults=0
fault() {
  echo "FAIL: $*"
  faults=$((faults + 1))
}
# anchors PAGE: GitHub's anchors of the page's headings.
anchors() {
  sed -n 's/^#\{1,6\} //p' "$1" | tr 'A-Z' 'a-z' | sed "s/[^a-z0-9 _-]//g; s/ /-/g"
}
for page in "$root"/README.md "$root"/doc/*.md; do
  while read -r link; do
    target=${link%%#*}
    anchor=${link#"$target"}
    file=$(cd "$(dirname "$page")" && realpath -m "${target:-$(basename "$page")}")
    [ -e "$file" ] || { fault "${page#"$root"/}: $link leads to no file" && continue; }
    [ -z "$anchor" ] || anchors "$file" | grep -qx "${anchor#\#}" || fault "${page#"$root"/}: no heading $link"
  done < <(grep -o '](\([^)]*\))' "$page" | sed 's/^](//; s/)$//' | grep -v '^[a-z]*:')
done
for page in "$root"/doc/*.md; do
  grep -qF "](doc/$(basename "$page"))" "$root/README.md" || fault "README.md does not lead to doc/$(basename "$page")"
done
for page in "$root"/doc/*.1 <(bash "$root/packaging/windows/make-document.sh" kestiv.man.in 0.0.0); do
  said=$(mandoc -T lint -W warning "$page" 2>&1) || fault "mandoc -T lint $page: $said"
done
[ "$faults" -eq 0 ] && echo "the documents hold together"
