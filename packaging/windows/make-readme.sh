#!/usr/bin/env bash
# Prints the Windows zip's README.txt for version VERSION (with LF line
# ends): README.txt.in with the version filled in, and the manual page's
# EXIT STATUS and FAILURE ADDRESSES sections rendered as plain text in place
# of the lines @EXIT STATUS@ and @FAILURE ADDRESSES@.
#
#   packaging/windows/make-readme.sh VERSION
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=$1
page=$here/../../doc/kestiv.1
# section NAME: the section's text, from the line after its heading to the
# next heading, two blanks in from the margin.
section() {
  sed "/^\.TH /a .ad l" "$page" | groff -t -man -Tascii -P-cbou -rLL=80n -rHY=0 |
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' |
    sed 's/^       /  /' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}
while IFS= read -r line; do
  case $line in
    @*@) section "${line//@/}" ;;
    *) printf '%s\n' "${line//@VERSION@/$version}" ;;
  esac
done <"$here/README.txt.in"
