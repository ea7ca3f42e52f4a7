#!/usr/bin/env bash
# Prints the Windows zip's README.txt for version VERSION (with LF line
# ends): README.txt.in with the version filled in, and a line @PAGE SECTION@
# replaced by that section of the manual page doc/PAGE (such as the exit
# statuses and the failure addresses) rendered as plain text.
#
#   packaging/windows/make-readme.sh VERSION
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=$1
doc=$here/../../doc
# section PAGE NAME: the section's text, from the line after its heading to
# the next heading, two blanks in from the margin.
section() {
  [ -f "$doc/$1" ] || { echo "make-readme.sh: no manual page doc/$1" >&2 && return 1; }
  sed "/^\.TH /a .ad l" "$doc/$1" | groff -t -man -Tascii -P-cbou -rLL=80n -rHY=0 |
    awk -v name="$2" '/^[A-Z]/ { inside = ($0 == name); next } inside' |
    sed 's/^       /  /' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}
while IFS= read -r line; do
  case $line in
    @*@)
      line=${line//@/}
      section "${line%% *}" "${line#* }"
      ;;
    *) printf '%s\n' "${line//@VERSION@/$version}" ;;
  esac
done <"$here/README.txt.in"
