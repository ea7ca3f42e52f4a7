#!/usr/bin/env bash
# Prints a document of the Windows zip (with LF line ends) from its template
# in this folder: README.txt.in, the text README.txt, or kestiv.man.in, the
# manual as roff for `mandoc -T html`. The version is filled in for
# @VERSION@, and a line @PAGE SECTION@ is replaced by the roff body of that
# section of the manual page doc/PAGE (the lines after its .SH heading), put
# under a heading of the template's own. So the tables the manual pages hold
# (the exit statuses, the failure addresses, the history's columns) are
# written once, there. Where such a section says something of Linux's only,
# it holds both forms, the Windows one in comments:
#
#   .\" linux
#   the manual page's lines
#   .\" windows
#   .\" the Windows manual's lines, each behind the comment's .\" and a blank
#   .\" end
#
#   packaging/windows/make-document.sh README.txt.in|kestiv.man.in VERSION
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
template=$here/$1
version=$2
doc=$here/../../doc
# section PAGE NAME: the section's roff lines after its heading, in their
# Windows form.
section() {
  awk -v name=".SH $2" '/^\.SH / { inside = ($0 == name); found = found || inside; next }
    !inside { next }
    $0 == ".\\\" linux" { form = "linux"; next }
    $0 == ".\\\" windows" { form = "windows"; next }
    $0 == ".\\\" end" { form = ""; next }
    form == "linux" { next }
    form == "windows" { sub(/^\.\\" ?/, "") }
    { print } END { exit !found }' "$doc/$1"
}
while IFS= read -r line; do
  case $line in
    @*@)
      line=${line//@/}
      section "${line%% *}" "${line#* }" ||
        { echo "make-document.sh: no section ${line#* } in doc/${line%% *}" >&2 && exit 1; }
      ;;
    *) printf '%s\n' "${line//@VERSION@/$version}" ;;
  esac
done <"$template"
