#!/usr/bin/env bash
# The release as a sysop gets it: runs scripts/release.sh, then checks the
# six files in dist/:
#  - the checksums verify and cover the five others;
#  - each Debian package: its fields, its files (programs of its architecture
#    and stripped, manual pages gzipped without name or date, the
#    machine-readable copyright, the changelog) and lintian without error;
#  - the packaged programs (amd64 natively, arm64 and armhf under qemu-user,
#    armhf as the ARMv6 of a Pi Zero and as the Cortex-A7 of a Pi 2) and the
#    zip's programs (under Wine) run the boards below, directly and
#    through kestiv-nightly, and leave the same bulletins, status and failure
#    line as the native build REFERENCE, each night's line in the board's
#    history of nights holding its bulletin's figures or its failure line;
#  - the documents each package holds name its own places: every /usr path
#    they name is in the package, none names /usr/local, and the template
#    units pass systemd-analyze verify for a board's instance;
#  - the zip: its files under one folder kestiv/, programs without debug
#    sections and with version V in their version resource, README.txt with
#    CR LF line ends; kestiv.html, the manual for Windows, with the manual
#    pages' tables, no section of Linux's, and every section README.txt
#    points to; unzipped into Wine's C:\ as README.txt says, its first run
#    and the task's Command in the task's WorkingDirectory, as typed;
#  - no package holds a file of the Windows zip;
#  - the tarball: every tracked file under kestiv-V/, no .git, and it builds
#    with the tests off into a program that gives the same bulletins;
#  - a tree with a change not committed makes no release.
#
#   tests/e2e/release_test.sh ROOT REFERENCE
#
# Needs the release's tools (scripts/release.sh installs them), qemu-user
# and wine64; it names a missing one and fails.
set -euo pipefail
root=$(cd "$1" && pwd)
reference=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
for need in qemu-aarch64:qemu-user qemu-arm:qemu-user /usr/lib/wine/wine64:wine64 \
  x86_64-w64-mingw32-objdump:binutils-mingw-w64-x86-64 lintian:lintian systemd-analyze:systemd; do
  command -v "${need%%:*}" >/dev/null ||
    { echo "release test: ${need%%:*} is missing (Debian package ${need#*:})" >&2 && exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kestiv-release.XXXXXX")
export WINEPREFIX=$work/wine WINEDEBUG=-all
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The tree may hold changes not yet committed while it is worked on; the
# tarball is then the last commit, which must still give the same bulletins.
bash "$root/scripts/release.sh" --allow-dirty >"$work/release.log" 2>&1 ||
  { cat "$work/release.log" && echo "FAIL: scripts/release.sh" && exit 1; }
version=$(sed -n 's/^project(kestiv VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
dist=$root/dist
zipname=kestiv-$version-win64
files=("kestiv_${version}_amd64.deb" "kestiv_${version}_arm64.deb" "kestiv_${version}_armhf.deb"
  "$zipname.zip" "kestiv-$version.tar.gz")

echo "== the files and their checksums"
[ "$(cd "$dist" && ls | sort)" = "$(printf '%s\n' "${files[@]}" SHA256SUMS | sort)" ] ||
  fail "dist/ holds $(cd "$dist" && ls | tr '\n' ' ')"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not verify"
[ "$(awk '{print $2}' "$dist/SHA256SUMS" | sort)" = "$(printf '%s\n' "${files[@]}" | sort)" ] ||
  fail "SHA256SUMS lists $(awk '{print $2}' "$dist/SHA256SUMS" | tr '\n' ' ')"

# The boards every program runs. The sample board; a board whose name holds
# code-page-437 bytes, with rate fields (12 and &H7, an average of 9.5 that
# rounds to 10), bytes 0, a Ctrl-Z that ends the log and an old bulletin
# whose end mark the new one replaces; a board without a log, which fails
# with 53.
boards=$work/boards
mkdir -p "$boards/sample" "$boards/rates" "$boards/nolog"
cp "$root"/examples/board/* "$boards/sample/"
printf '\xb0\xb1 CAF\x90 BBS \xb2\xdb\r\nnot read\r\n' >"$boards/rates/KESTIV.CFG"
printf '[10:02] - CAROL\r\n18:28:18 CPS: 1234 cps\r\n12:00:00 DL  &H7F CPS GAME\x00.ZIP\r\n%s\r\n\x1a[11:00] - LATER\r\n' \
  'Read NEW Mail, Sysop paged, DOOR' >"$boards/rates/ACTIVITY.LOG"
printf 'OLD BULLETIN\r\n\x1a' >"$boards/rates/KESTIV.BBS"
printf 'NO LOG BBS\r\n' >"$boards/nolog/KESTIV.CFG"

# run_boards NAME COMMAND...: each board run by COMMAND in a fresh copy, in
# $work/runs/NAME/BOARD: the files afterwards, the status and the failure
# line.
run_boards() {
  local name=$1 board
  shift
  for board in sample rates nolog; do
    local dir=$work/runs/$name/$board
    mkdir -p "$dir"
    cp "$boards/$board"/* "$dir/"
    local status=0
    (cd "$dir" && "$@" </dev/null >"$work/runs/$name/$board.out" 2>&1) || status=$?
    echo "$status" >"$work/runs/$name/$board.status"
    tr -d '\r' <"$work/runs/$name/$board.out" | grep -o '[A-Za-z/ -]* at address [0-9A-F:]*' \
      >"$work/runs/$name/$board.failure" || true
    rm "$work/runs/$name/$board.out"
  done
}
# same_as_reference NAME: the runs of NAME left what the reference's left.
same_as_reference() {
  local board
  for board in sample rates nolog; do
    diff -r "$work/runs/reference/$board" "$work/runs/$1/$board" >/dev/null ||
      fail "$1 on the $board board: the files differ from the native build's"
    for what in status failure; do
      cmp -s "$work/runs/reference/$board.$what" "$work/runs/$1/$board.$what" ||
        fail "$1 on the $board board: $what $(cat "$work/runs/$1/$board.$what"), not $(cat "$work/runs/reference/$board.$what")"
    done
  done
}
# nightly_history NAME: each night of NAME left its line in the board's
# history: the good nights their bulletin's figures, the bad one its status
# and failure line. The history then goes, so that the boards compare to
# the reference's.
nightly_history() {
  local board
  for board in sample rates nolog; do
    python3 - "$root/tests/e2e" "$work/runs/$1/$board" "$(cat "$work/runs/$1/$board.status")" \
      "$(cat "$work/runs/$1/$board.failure")" <<'EOF' || fail "$1 on the $board board: the history of nights"
import os, sys
sys.path.insert(0, sys.argv[1])
from board_files import bulletin_figures, history
board, status, failure = sys.argv[2:]
(night,) = history(board)
if status == "0":
    with open(os.path.join(board, "KESTIV.BBS"), "rb") as f:
        want = ["0"] + bulletin_figures(f.read()) + [""]
else:
    # kestiv's failure line as it stands, then what the night knows of it.
    want = [status] + [""] * 14 + [night[16] if night[16].startswith(failure + " (") else failure]
if night[1:] != want:
    sys.exit(f"{night[1:]} != {want}")
EOF
    rm -f "$work/runs/$1/$board/KESTIV-NIGHTLY.LOG"
  done
}
run_boards reference "$reference"
[ "$(cat "$work/runs/reference/nolog.status")" = 53 ] || fail "the reference run without a log did not fail with 53"
# kestiv-nightly drops kestiv's screen text but passes on its failure line
# and status, so its runs compare to the reference's as they are.

echo "== the Debian packages"
lintian --fail-on none "$dist"/*.deb >"$work/lintian.log" 2>/dev/null || fail "lintian did not run"
if grep '^E:' "$work/lintian.log"; then fail "lintian errors"; fi
for arch in amd64 arm64 armhf; do
  deb=$dist/kestiv_${version}_$arch.deb
  case $arch in
    amd64) machine='Advanced Micro Devices X86-64' run=() ;;
    arm64) machine=AArch64 run=(qemu-aarch64 -L /usr/aarch64-linux-gnu) ;;
    armhf) machine=ARM run=(qemu-arm -cpu arm1176 -L /usr/arm-linux-gnueabihf) ;;
  esac
  for field in Package:kestiv Version:"$version" Architecture:"$arch" Section:utils; do
    [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] ||
      fail "$arch: ${field%%:*} is '$(dpkg-deb -f "$deb" "${field%%:*}")', not ${field#*:}"
  done
  root_dir=$work/deb-$arch
  dpkg-deb -x "$deb" "$root_dir"
  # Linked against the system's C and C++ libraries, named as on the target;
  # or statically, depending on nothing, with lintian told so.
  depends=$(dpkg-deb -f "$deb" Depends)
  if readelf -l "$root_dir/usr/bin/kestiv" | grep -q 'program interpreter'; then
    [[ $depends == *"libc6 (>= "* && $depends == *libstdc++6* && $depends != *:* && $depends != *-cross* ]] ||
      fail "$arch: Depends: $depends"
  else
    [ -z "$depends" ] || fail "$arch: a static program with Depends: $depends"
    grep -qx 'kestiv: statically-linked-binary \[usr/bin/kestiv\]' \
      "$root_dir/usr/share/lintian/overrides/kestiv" 2>/dev/null || fail "$arch: no lintian override for the static program"
  fi
  # Debian 12's libraries meet it: this machine's, of the same versions as
  # the target's.
  while read -r package relation wanted; do
    [ -n "$relation" ] || continue
    dpkg --compare-versions "$(dpkg-query -W -f='${Version}' "$package")" "${relation#(}" "${wanted%)}" ||
      fail "$arch: Debian 12's $package does not meet $package $relation $wanted"
  done < <(tr ',' '\n' <<<"$depends")
  windows_files=$(dpkg-deb -c "$deb" | grep -iE '\.(xml|exe|html|txt|bat|ps1)$' || true)
  [ -z "$windows_files" ] || fail "$arch: the package holds Windows files: $windows_files"
  for file in usr/bin/kestiv usr/bin/kestiv-nightly usr/share/man/man1/kestiv.1.gz \
    usr/share/man/man1/kestiv-nightly.1.gz usr/share/doc/kestiv/copyright \
    usr/share/doc/kestiv/changelog.gz usr/share/doc/kestiv/examples/board/ACTIVITY.LOG \
    usr/share/doc/kestiv/sysop-guide.md usr/lib/systemd/system/kestiv-nightly@.service; do
    [ -f "$root_dir/$file" ] || fail "$arch: no /$file"
  done
  # The documents name the package's own places, each there, and no
  # /usr/local, where a plain cmake --install puts the programs.
  bash "$root/tests/e2e/document_paths.sh" "$root_dir" /usr "$root_dir"/usr/share/man/man1/* \
    "$root_dir"/usr/share/doc/kestiv/sysop-guide.md "$root_dir"/usr/share/doc/kestiv/examples/kestiv* \
    "$root_dir"/usr/lib/systemd/system/* || fail "$arch: the documents name places the package does not hold"
  # The template units as systemd reads them, for the instance of a board
  # (its directory escaped), the service's program at its unpacked place.
  units=$work/units-$arch
  mkdir "$units"
  sed "s|/usr/bin/kestiv-nightly|$root_dir/usr/bin/kestiv-nightly|" \
    "$root_dir/usr/lib/systemd/system/kestiv-nightly@.service" >"$units/kestiv-nightly@.service"
  cp "$root_dir/usr/lib/systemd/system/kestiv-nightly@.timer" "$units/"
  instance=$(systemd-escape --path "$boards/sample")
  said=$(cd "$units" && systemd-analyze verify "./kestiv-nightly@$instance.service" \
    "./kestiv-nightly@$instance.timer" 2>&1) || fail "$arch: systemd-analyze verify: $said"
  [ -z "$said" ] || fail "$arch: systemd-analyze verify says: $said"
  for program in "$root_dir"/usr/bin/*; do
    readelf -h "$program" >/dev/null 2>&1 || continue
    readelf -h "$program" | grep -q "Machine: *$machine$" || fail "$arch: $program is not an $machine program"
    ! readelf -S "$program" | grep -q -e '\.symtab' -e '\.debug' || fail "$arch: $program is not stripped"
    # Hardened: relocations read-only after start, all bound at start.
    if readelf -l "$program" | grep -q 'program interpreter'; then
      readelf -l "$program" | grep -q GNU_RELRO && readelf -d "$program" | grep -q 'FLAGS.*NOW' ||
        fail "$arch: $program is not linked with -z relro -z now"
    fi
  done
  for page in "$root_dir"/usr/share/man/man1/*.gz; do
    # gzip -9n: no file name (flag 8) and no date (bytes 4 to 7) in the header.
    header=$(od -An -tx1 -N8 "$page" | tr -d ' ')
    [ "${header:6:2}" = 00 ] && [ "${header:8:8}" = 00000000 ] || fail "$arch: $page has a name or date"
    zcat "$page" | grep -q '^\.TH ' || fail "$arch: $page is no manual page"
  done
  head -n 1 "$root_dir/usr/share/doc/kestiv/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$arch: the copyright file is not in the machine-readable format"
  zcat "$root_dir/usr/share/doc/kestiv/changelog.gz" | head -n 1 | grep -q "^kestiv ($version) " ||
    fail "$arch: the changelog's newest entry is not $version"

  # The packaged programs. qemu-user cannot start a program for another
  # processor from one it runs, so kestiv-nightly meets, beside it, a kestiv
  # that starts the packaged one under qemu.
  bin=$work/bin-$arch
  mkdir "$bin"
  cp "$root_dir/usr/bin/kestiv-nightly" "$bin/"
  printf '#!/bin/sh\nexec %s %s "$@"\n' "${run[*]}" "$root_dir/usr/bin/kestiv" >"$bin/kestiv"
  chmod +x "$bin/kestiv"
  nightly=("$bin/kestiv-nightly")
  readelf -h "$bin/kestiv-nightly" >/dev/null 2>&1 && nightly=("${run[@]}" "$bin/kestiv-nightly")
  run_boards "$arch" "${run[@]}" "$root_dir/usr/bin/kestiv"
  same_as_reference "$arch"
  run_boards "$arch-nightly" env -i PATH=/usr/bin:/bin "${nightly[@]}"
  nightly_history "$arch-nightly"
  same_as_reference "$arch-nightly"
done
# The armhf program on a Pi 2's processor, where it takes the NEON scan.
run_boards armhf-cortex-a7 qemu-arm -cpu cortex-a7 -L /usr/arm-linux-gnueabihf "$work/deb-armhf/usr/bin/kestiv"
same_as_reference armhf-cortex-a7

echo "== the Windows zip"
mkdir "$work/zip"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  "$dist/$zipname.zip" "$work/zip"
expected=(LICENSE.txt README.txt examples/board/ACTIVITY.LOG examples/board/KESTIV.CFG
  examples/kestiv-task.xml kestiv-nightly.exe kestiv.exe kestiv.html)
[ "$(cd "$work/zip" && find . -type f | sed 's|^\./||' | sort)" = "$(printf "kestiv/%s\n" "${expected[@]}" | sort)" ] ||
  fail "the zip holds $(cd "$work/zip" && find . -type f | tr '\n' ' ')"
windows=$work/zip/kestiv
for program in kestiv kestiv-nightly; do
  exe=$windows/$program.exe
  ! x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug' || fail "$program.exe has debug sections"
  x86_64-w64-mingw32-objdump -t "$exe" 2>&1 | grep -q 'no symbols' || fail "$program.exe has a symbol table"
  # The version resource: the fixed part's numbers and the strings Explorer shows.
  said=$(python3 - "$exe" "$version" 2>&1 <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
major, minor, patch = (int(n) for n in sys.argv[2].split("."))
fixed = data.find(struct.pack("<I", 0xFEEF04BD))
if fixed < 0:
    sys.exit("no VS_FIXEDFILEINFO")
ms, ls, pms, pls = struct.unpack_from("<4I", data, fixed + 8)
if (ms, ls) != (major << 16 | minor, patch << 16) or (pms, pls) != (ms, ls):
    sys.exit("fixed version %x.%x %x.%x" % (ms, ls, pms, pls))
def value(key):
    start = data.find((key + "\0").encode("utf-16le"))
    if start < 0:
        return None
    start += 2 * len(key) + 2
    start += -start % 4
    end = start
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[start:end].decode("utf-16le")
want = {"FileVersion": sys.argv[2], "ProductVersion": sys.argv[2], "ProductName": "kestiv"}
for key, expected in want.items():
    if value(key) != expected:
        sys.exit("%s is %r" % (key, value(key)))
if "MIT" not in (value("LegalCopyright") or "") or not value("FileDescription"):
    sys.exit("LegalCopyright %r, FileDescription %r" % (value("LegalCopyright"), value("FileDescription")))
EOF
  ) || fail "$program.exe version resource: $said"
done
cmp -s <(tr -d '\r' <"$windows/LICENSE.txt") "$root/LICENSE" || fail "LICENSE.txt is not the licence"
for text in README.txt LICENSE.txt examples/kestiv-task.xml; do
  # Every line ends in CR LF: no line feed without its carriage return.
  [ "$(grep -c $'\r$' "$windows/$text")" = "$(wc -l <"$windows/$text")" ] || fail "$text has lines without CR LF"
done
readme=$(tr -d '\r' <"$windows/README.txt")
for phrase in "Expand-Archive $zipname.zip -DestinationPath C:\\" '..\..\kestiv.exe' 'schtasks /Create' '/XML' \
  'kestiv-task.xml' '/RU' 'Last Run Result' 'kestiv.html'; do
  [[ $readme == *"$phrase"* ]] || fail "README.txt lacks: $phrase"
done
# kestiv.html, the manual for Windows: its sections, the ones README.txt
# points to among them ("SECTION" in capitals), and none of Linux's.
html=$(tr -s ' \n' ' ' <"$windows/kestiv.html")
grep -q '<title>KESTIV(1)</title>' "$windows/kestiv.html" || fail "kestiv.html is not the manual"
sections=$(grep -o '<h1 class="Sh" id="[^"]*">' "$windows/kestiv.html" | sed 's/.*id="//; s/">//; s/_/ /g')
while read -r pointed; do
  grep -qxF "$pointed" <<<"$sections" || fail "README.txt points to \"$pointed\", which kestiv.html lacks"
done < <(grep -o '"[A-Z][A-Z ]*[A-Z]"' <<<"$readme" | tr -d '"' | sort -u)
[ -n "$(grep -o '"[A-Z][A-Z ]*[A-Z]"' <<<"$readme")" ] || fail "README.txt points to no section of kestiv.html"
# Its text as a browser shows it: no tags, the characters for their
# references, blanks squeezed.
text=$(python3 -c 'import html, re, sys; print(" ".join(html.unescape(re.sub("<[^>]*>", " ", sys.stdin.read())).split()))' \
  <"$windows/kestiv.html")
for word in cmake cron crontab systemd systemctl root superuser sudo; do
  ! grep -qiw -- "$word" <<<"$text" || fail "kestiv.html speaks of $word"
done
for path in /usr/ /etc/ /srv/bbs/KESTIV; do
  ! grep -qF -- "$path" <<<"$text" || fail "kestiv.html names $path"
done
for phrase in '∩╗┐' 'CafΘ' 'code page 437' '"`r`n"' '0x35' '0x7C' '/RU BBS' 'Last Run Result' \
  'WHAT A FAILED NIGHT LEAVES' '53 File not found' '124 the run was ended'; do
  [[ $text == *"$phrase"* ]] || fail "kestiv.html lacks: $phrase"
done
# The manual pages' tables, as kestiv.html shows them: each failure
# address and each column of the history of nights.
grep -P '^[0-9A-F]{4}:[0-9A-F]{4}\t' "$root/doc/kestiv.1" | sed 's/\\-/-/g' >"$work/addresses"
[ -s "$work/addresses" ] || fail "no failure addresses in doc/kestiv.1"
while IFS=$'\t' read -r address file place; do
  [[ $html == *"<td>$address</td>"*"<td>$place</td>"* ]] || fail "kestiv.html lacks the row of $address"
done <"$work/addresses"
# The history's section alone: the trend bulletin's has a table of its own.
sed -n '/^\.SH THE HISTORY OF NIGHTS/,/^\.SH /p' "$root/doc/kestiv-nightly.1" |
  grep -P '^[0-9]+\t[A-Z]' | cut -f 1,2 >"$work/columns"
[ "$(wc -l <"$work/columns")" = 17 ] || fail "doc/kestiv-nightly.1's history has $(wc -l <"$work/columns") columns, not 17"
while IFS=$'\t' read -r number heading; do
  [[ $html == *"<td style=\"text-align: right;\">$number</td> <td>$heading</td>"* ]] ||
    fail "kestiv.html lacks the history's column $number, $heading"
done <"$work/columns"

# The zip's programs under Wine, kestiv-nightly.exe with the kestiv.exe beside it.
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 || true
run_boards win64 /usr/lib/wine/wine64 "$windows/kestiv.exe"
same_as_reference win64
run_boards win64-nightly /usr/lib/wine/wine64 "$windows/kestiv-nightly.exe"
nightly_history win64-nightly
same_as_reference win64-nightly
# Unzipped as README.txt says, into C:\ (Wine's drive_c): its first run, its
# three lines as cmd runs them, and the task's Command with its Arguments in
# its WorkingDirectory, each as typed (the screens sent to NUL).
drive_c=$WINEPREFIX/drive_c
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  "$dist/$zipname.zip" "$drive_c"
mapfile -t first_run < <(grep -A 2 '^  cd /d ' <<<"$readme" | sed 's/^  //')
if [ "${#first_run[@]}" = 3 ] && [ "${first_run[2]}" = 'type KESTIV.BBS' ]; then
  /usr/lib/wine/wine64 cmd /c "${first_run[0]} && ${first_run[1]} <NUL >NUL && ${first_run[2]}" \
    >"$work/first-run.out" 2>/dev/null || fail "README.txt's first run failed: ${first_run[*]}"
  cmp -s "$work/first-run.out" "$work/runs/reference/sample/KESTIV.BBS" ||
    fail "README.txt's first run does not show the sample board's bulletin"
else
  fail "README.txt's first run is not cd /d ..., ..\\..\\kestiv.exe, type KESTIV.BBS: ${first_run[*]}"
fi
task=$(tr -d '\r' <"$windows/examples/kestiv-task.xml")
field() { sed -n "s|^ *<$1>\(.*\)</$1>\$|\1|p" <<<"$task"; }
folder=$(field WorkingDirectory)
[[ $folder == 'C:\'* ]] || fail "the task's WorkingDirectory is $folder"
mkdir -p "$drive_c/$(tr '\\' / <<<"${folder#C:\\}")"
cp "$boards/sample"/* "$drive_c/$(tr '\\' / <<<"${folder#C:\\}")/"
status=0
/usr/lib/wine/wine64 cmd /c "cd /d $folder && $(field Command) $(field Arguments)" >"$work/task.out" 2>&1 ||
  status=$?
[ "$status" = 0 ] && [ ! -s "$work/task.out" ] || fail "the task's Command: status $status, $(cat "$work/task.out")"
cmp -s "$drive_c/$(tr '\\' / <<<"${folder#C:\\}")/KESTIV.BBS" "$work/runs/reference/sample/KESTIV.BBS" ||
  fail "the task's night did not leave the sample board's bulletin"
[[ $text == *"$(field Command)"* ]] || fail "kestiv.html does not give the task's Command $(field Command)"

echo "== the source tarball"
tar -tzf "$dist/kestiv-$version.tar.gz" | grep -v '/$' | sort >"$work/tarball.list"
git -C "$root" ls-tree -r --name-only HEAD | sed "s|^|kestiv-$version/|" | sort >"$work/tracked.list"
cmp -s "$work/tarball.list" "$work/tracked.list" ||
  fail "the tarball's files are not the tracked ones: $(diff "$work/tracked.list" "$work/tarball.list" | head -n 5)"
! grep -q '/\.git/' "$work/tarball.list" || fail "the tarball holds .git"
mkdir "$work/src"
tar -xzf "$dist/kestiv-$version.tar.gz" -C "$work/src"
if cmake -S "$work/src/kestiv-$version" -B "$work/src/build" -DBUILD_TESTING=OFF >"$work/src.log" 2>&1 &&
  cmake --build "$work/src/build" -j "${KESTIV_JOBS:-$(nproc)}" >>"$work/src.log" 2>&1; then
  run_boards tarball "$work/src/build/kestiv"
  same_as_reference tarball
else
  cat "$work/src.log"
  fail "the tarball does not build with the tests off"
fi

echo "== a tree with changes"
# The tarball would not hold the change: release.sh stops before it builds.
git clone --quiet --local --no-hardlinks "$root" "$work/clone"
echo change >"$work/clone/NEW-FILE"
if said=$(bash "$work/clone/scripts/release.sh" 2>&1); then
  fail "release.sh made a release of a tree with changes"
else
  [[ $said == *"not committed"* ]] && [ ! -e "$work/clone/dist" ] && [ ! -e "$work/clone/build-release" ] ||
    fail "release.sh on a tree with changes: $said"
fi

[ "$failures" -eq 0 ] || { echo "release test: $failures failures (release.sh said:)" && cat "$work/release.log" && exit 1; }
sed -n '/^== lintian/,$p' "$work/release.log"
echo "release test passed"
