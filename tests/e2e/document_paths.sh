#!/usr/bin/env bash
# The installed documents name the places of their own install:
#
#   tests/e2e/document_paths.sh ROOT PREFIX DOCUMENT...
#
# PREFIX is the prefix installed to and ROOT the directory it was unpacked
# or staged under (empty for an install in place). Each DOCUMENT (gzipped
# ones read as they are shown) must name PREFIX/bin/kestiv-nightly, every
# path under PREFIX it names must be there, and none may name the places of
# another install: /usr/local, or kestiv's places under /usr when PREFIX is
# not /usr. Prints a line a fault and ends with 1 after any.
set -euo pipefail
root=$1
prefix=$2
shift 2
faults=0
fault() {
  echo "FAIL: $*"
  faults=$((faults + 1))
}
# The documents' text, with roff's \- as the - it shows.
text=$(for document in "$@"; do zcat -f "$document"; done | sed 's/\\-/-/g')
others=(/usr/local)
[ "$prefix" = /usr ] || others+=(/usr/bin/kestiv /usr/share/doc/kestiv /usr/lib/systemd/system)
for other in "${others[@]}"; do
  [[ $prefix == "$other"* ]] && continue
  ! grep -qF "$other" <<<"$text" || fault "a document names $other: $(grep -F "$other" <<<"$text" | head -n 1)"
done
grep -qF "$prefix/bin/kestiv-nightly" <<<"$text" || fault "no document names $prefix/bin/kestiv-nightly"
# Paths up to the first character no path here holds; a sentence's full
# stop is not part of one.
while read -r path; do
  [ -e "$root$path" ] || fault "a document names $path, which the install does not hold"
done < <({ grep -o "$prefix/[A-Za-z0-9_.@/-]*" <<<"$text" || true; } | sed 's/[.]*$//' | sort -u)
[ "$faults" -eq 0 ]
