#!/usr/bin/env bash
# The documents as a reader meets them in the source: every page under doc/
# is reached from README.md, every relative link of README.md and doc/*.md
# leads to a file (and a #heading of a page to a heading of it), and the
# manual pages and the Windows manual they feed give mandoc no warning, no
# line of a manual page is wider than 80 columns on an 80-column terminal
# (an example would run off or wrap), and the synopses name every option
# that kestiv-nightly --help names.
# Then what a sysop is told to type, run as it stands on real files: the
# rate fields as the documents say kestiv reads them, the guide's check of
# a log's rate column, its lines for the history of nights (on a history
# that the built kestiv-nightly wrote, and for the plot on one with a count past
# 99,999), that the Windows manual says nothing of Linux's, that the
# task's Command is where README.txt's unzip puts kestiv-nightly.exe.
#
#   tests/e2e/documents_test.sh ROOT KESTIV KESTIV-NIGHTLY
set -euo pipefail
root=$(cd "$1" && pwd)
kestiv=$(realpath "$2")
nightly=$(realpath "$3")
. "$root/tests/e2e/need_tools.sh"
need_tool mandoc mandoc
need_tool gnuplot gnuplot-nox
work=$(mktemp -d "${TMPDIR:-/tmp}/kestiv-documents.XXXXXX")
trap 'rm -rf "$work"' EXIT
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
# An example is not filled: one too wide runs past the terminal's edge.
for page in "$root"/doc/*.1; do
  while IFS= read -r line; do
    fault "${page#"$root"/} is wider than 80 columns: $line"
  done < <(mandoc -T utf8 -O width=80 "$page" | col -bx |
    python3 -c 'import sys; print(*(l for l in sys.stdin.buffer.read().decode().splitlines() if len(l) > 80), sep="\n")' |
    grep .)
done
# The options --help names: its lines "  --OPTION".
options=$("$nightly" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p')
[ "$(grep -c . <<<"$options")" -ge 6 ] || fault "--help names only these options: $options"
for synopsis in \
  "$(mandoc -T utf8 "$root/doc/kestiv-nightly.1" | col -bx | sed -n '/^SYNOPSIS/,/^DESCRIPTION/p')" \
  "$(bash "$root/packaging/windows/make-document.sh" kestiv.man.in 0.0.0 | mandoc -T utf8 | col -bx |
    sed -n '/^SYNOPSIS/,/^DESCRIPTION/p')"; do
  for option in $options; do
    grep -qF -- "$option" <<<"$synopsis" || fault "a synopsis does not name $option: $synopsis"
  done
done
guide=$root/doc/sysop-guide.md
# typed PATTERN: the guide's one line to type that matches PATTERN (an
# extended regular expression), without its indent.
typed() {
  local lines
  lines=$(grep -E "^    $1" "$guide" | sed 's/^    //')
  [ "$(grep -c . <<<"$lines")" = 1 ] || fault "the guide has not one line to type like $1: $lines"
  echo "$lines"
}

# The rate fields: each line the documents show is read as they say.
rate_of() {
  local board=$work/rate
  rm -rf "$board" && mkdir "$board"
  printf 'RATE BBS\r\n' >"$board/KESTIV.CFG"
  printf '%s\r\n' "$1" >"$board/ACTIVITY.LOG"
  (cd "$board" && "$kestiv" </dev/null >/dev/null) || { echo "status $?" && return; }
  tr -d '\r' <"$board/KESTIV.BBS" | grep -a -o 'Average CPS Rate *: *[0-9]*' | grep -o '[0-9]*$'
}
{
  sed -n 's/^    \(18:28:18 CPS.*cps\)  *read as \([0-9]*\).*/\1|\2/p' "$guide"
  sed -n 's/.*`\(18:28:18 CPS[^`]*\)` is read as \([0-9]*\).*/\1|\2/p' "$guide"
  sed -n 's/^\(18:28:18 CPS.*cps\)  *\([0-9]*\).*/\1|\2/p' "$root/doc/kestiv.1"
  sed -n 's/^| `\(18:28:18 CPS[^`]*\)` | `[^`]*` | \([0-9]*\).*/\1|\2/p' "$root/doc/files.md"
} >"$work/rates"
[ "$(wc -l <"$work/rates")" -ge 12 ] || fault "the documents show $(wc -l <"$work/rates") rate lines, not 4 each"
while IFS='|' read -r line said; do
  read_as=$(rate_of "$line")
  [ "$read_as" = "$said" ] || fault "'$line' is read as $read_as, not $said as the documents say"
done <"$work/rates"
# The guide's check of a log's rate column shows the lines the documents
# read as another rate than the line shows, and only those; on the sample
# board, the lines it says.
check=$(typed "tr -d '\\\\000' <ACTIVITY.LOG \| awk ")
mkdir "$work/check"
cut -d '|' -f 1 "$work/rates" | sort -u | sed 's/$/\r/' >"$work/check/ACTIVITY.LOG"
shown=$(cd "$work/check" && bash -c "$check" | sed -n 's/^[0-9]*: \[...\] //p' | sort)
wanted=$(while IFS='|' read -r line said; do
  written=$(sed 's/.*CPS: *\([^ ]*\).*/\1/' <<<"$line")
  if awk -v written="$written" -v said="$said" 'BEGIN { exit written + 0 == said + 0 }'; then echo "$line"; fi
done <"$work/rates" | sort -u)
[ "$shown" = "$wanted" ] || fault "the guide's rate check shows: $shown; wanted: $wanted"
mkdir "$work/sample"
cp "$root"/examples/board/* "$work/sample/"
said=$(cd "$work/sample" && bash -c "$check")
[ "$(grep -c 'CPS:ERR' <<<"$said")" = 4 ] && [[ $said == *" 4 whose rate is cut or missing" ]] &&
  grep -qF 'On the sample board it shows the four lines of `CPS:ERR`.' "$guide" ||
  fault "the guide's rate check on the sample board: $said"

# The history of nights, as the built kestiv-nightly writes it: two good
# nights and a bad one (no KESTIV.CFG) on the sample board.
board=$work/srv/bbs
mkdir -p "$board"
cp "$root"/examples/board/* "$board/"
"$nightly" --fresh --rotate 30 "$board" || fault "the first night failed"
mv "$board/KESTIV.CFG" "$work/KESTIV.CFG"
"$nightly" --fresh --rotate 30 "$board" >/dev/null && fault "the night without KESTIV.CFG was good"
mv "$work/KESTIV.CFG" "$board/"
"$nightly" --fresh --rotate 30 "$board" || fault "the third night failed"
bad=$(typed "awk -F, 'NR > 1 && ")
said=$(bash -c "${bad//\/srv\/bbs/$board}")
[ "$(grep -c . <<<"$said")" = 1 ] && [[ $said == *,53,*"File not found"* ]] || fault "the guide's bad nights: $said"
copy=$(typed 'cp /srv/bbs/KESTIV-NIGHTLY.LOG ')
(export HOME=$work && bash -c "${copy//\/srv\/bbs/$board}") || fault "the guide's copy for a spreadsheet"
python3 - "$work/KESTIV-NIGHTLY.CSV" <<'EOF' || fault "the copy for a spreadsheet does not read as CSV"
import csv, sys
with open(sys.argv[1], newline="") as f:
    rows = list(csv.reader(f))
assert rows[0][:3] == ["Date and time", "Status", "Total Calls"] and rows[0][-1] == "Line", rows[0]
assert [row[1] for row in rows[1:]] == ["0", "53", "0"], rows
assert all(len(row) == 17 for row in rows), [len(row) for row in rows]
assert rows[1][2] == "60" and rows[2][2] == "" and "File not found" in rows[2][16], rows
EOF
# The plot, on a history with a count past 99,999 and a bad night: it
# draws in the terminal with gnuplot-nox, and as a picture.
mkdir "$work/plot"
{
  printf '%s\r\n' "$(head -n 1 "$board/KESTIV-NIGHTLY.LOG" | tr -d '\r')"
  for night in '2026-12-20 04:30:01,0,60' '2026-12-21 04:30:02,0,75' '2026-12-23 04:30:01,0,123456' \
    '2026-12-24 04:30:01,0,90'; do
    printf '%s,1,1,1,1,1,1,1,1,1,1,1,1,1,\r\n' "$night"
  done
  printf '2026-12-22 04:30:01,53,,,,,,,,,,,,,,,"File not found in module KESTIV   at address 0002:0001"\r\n'
} >"$work/plot/KESTIV-NIGHTLY.LOG"
plot=$(typed "gnuplot -e 'set terminal dumb; ")
drawn=$(cd "$work/plot" && bash -c "$plot" 2>&1) || fault "the guide's plot failed: $drawn"
[[ $drawn == *"tal Calls"* && $drawn == *'****'* && $drawn != *WARNING* ]] &&
  grep -qE '^ *1[0-9]{5} [+|]' <<<"$drawn" || fault "the guide's plot draws no line to 123456: $drawn"
grep -qF 'begin the line with `set terminal
png; set output "nights.png"` in place of `set terminal dumb`' "$guide" || fault "the guide's picture line changed"
(cd "$work/plot" && bash -c "${plot/set terminal dumb;/set terminal png; set output \"nights.png\";}") >/dev/null 2>&1
[ "$(head -c 4 "$work/plot/nights.png" 2>/dev/null | od -An -c | tr -d ' ')" = '211PNG' ] ||
  fault "the guide's plot as a picture made no PNG"

# The Windows manual as a browser shows it: no sentence of Linux's.
bash "$root/packaging/windows/make-document.sh" kestiv.man.in 0.0.0 | mandoc -T utf8 | col -b >"$work/windows.txt"
for word in cron crontab systemd systemctl root superuser sudo umask owner group Linux signal SIGTERM; do
  ! grep -qiw -- "$word" "$work/windows.txt" || fault "kestiv.html says $word: $(grep -iw -- "$word" "$work/windows.txt" | head -n 2)"
done
for text in /srv /usr/ /etc/ 'timeout(1)' 'win64\'; do
  ! grep -qF -- "$text" "$work/windows.txt" || fault "kestiv.html says $text: $(grep -F -- "$text" "$work/windows.txt" | head -n 2)"
done
# The task's Command is the place of kestiv-nightly.exe after README.txt's
# unzip: its destination and the one folder release.sh puts in the zip.
readme=$(bash "$root/packaging/windows/make-document.sh" README.txt.in 0.0.0)
destination=$(sed -n 's/^  Expand-Archive kestiv-0\.0\.0-win64\.zip -DestinationPath \(.*\)$/\1/p' <<<"$readme")
folder=$(sed -n 's|^zipdir=\$builds/zip/\([A-Za-z0-9_-]*\)$|\1|p' "$root/scripts/release.sh")
command=$(sed -n 's|^ *<Command>\(.*\)</Command>$|\1|p' "$root/examples/kestiv-task.xml")
place=${destination%\\}\\$folder
[ -n "$destination" ] && [ -n "$folder" ] && [ "$command" = "$place\\kestiv-nightly.exe" ] ||
  fault "the task's Command $command is not README.txt's unzip ($destination) and the zip's folder ($folder)"
for text in "$readme" "$(cat "$work/windows.txt")"; do
  while read -r path; do
    [[ $path == "$place"* ]] || fault "a Windows document names $path, not under $place"
  done < <(grep -o 'C:\\kestiv[^ ;:,)]*' <<<"$text")
done

[ "$faults" -eq 0 ] && echo "the documents hold together"
