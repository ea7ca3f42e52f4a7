#!/usr/bin/env bash
# scripts/make-deb.sh makes a package of this build that holds the program,
# the nightly-job wrapper, the manual page and the copyright file under /usr,
# and no file of the Windows zip;
# unpacked into a scratch root, its program runs the packaged sample board and
# writes the same bulletins as the program just built. (The release test
# checks the release's packages in full, lintian included.)
set -euo pipefail
root=$1
build=$2
kestiv=$3
version=$4
. "$root/tests/e2e/need_tools.sh"
need_tool dpkg-shlibdeps dpkg-dev
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

bash "$root/scripts/make-deb.sh" "$build" "$(dpkg --print-architecture)" "$work/out" >"$work/make-deb.log" 2>&1 ||
  fail "make-deb.sh: $(cat "$work/make-deb.log")"
packages=("$work"/out/*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "no single package in $work/out"
deb=${packages[0]}
[ "$(dpkg-deb -f "$deb" Package)" = kestiv ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
case $(dpkg-deb -f "$deb" Depends) in *libc6*) ;; *) fail "no dependency on libc6" ;; esac

dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/kestiv usr/bin/kestiv-nightly usr/share/man/man1/kestiv.1.gz \
  usr/share/man/man1/kestiv-nightly.1.gz \
  usr/share/doc/kestiv/copyright usr/share/doc/kestiv/examples/kestiv.service \
  usr/share/doc/kestiv/examples/kestiv.timer \
  usr/share/doc/kestiv/examples/board/ACTIVITY.LOG usr/share/doc/kestiv/examples/board/KESTIV.CFG \
  usr/lib/systemd/system/kestiv-nightly@.service usr/lib/systemd/system/kestiv-nightly@.timer \
  usr/share/doc/kestiv/sysop-guide.md; do
  [ -f "$work/root/$file" ] || fail "the package lacks /$file"
done
# Nothing of the Windows zip: no task, program or document of its own.
windows=$(dpkg-deb -c "$deb" | grep -iE '\.(xml|exe|html|txt|bat|ps1)$' || true)
[ -z "$windows" ] || fail "the package holds Windows files: $windows"
# Its documents name the package's places under /usr, each there.
bash "$root/tests/e2e/document_paths.sh" "$work/root" /usr "$work"/root/usr/share/man/man1/* \
  "$work"/root/usr/share/doc/kestiv/sysop-guide.md "$work"/root/usr/share/doc/kestiv/examples/kestiv* \
  "$work"/root/usr/lib/systemd/system/* || fail "the documents name places the package does not hold"
[ -x "$work/root/usr/bin/kestiv" ] && [ -x "$work/root/usr/bin/kestiv-nightly" ] ||
  fail "the programs are not executable"
grep -q "^Copyright: 2026 the kestiv developers" "$work/root/usr/share/doc/kestiv/copyright" ||
  fail "copyright file"
zcat "$work/root/usr/share/man/man1/kestiv.1.gz" | grep -q "^\.TH KESTIV 1 .*\"kestiv $version\"" ||
  fail "the manual page does not show version $version"

# The packaged program on the packaged board, through the packaged wrapper.
mkdir "$work/board" "$work/built"
cp "$work"/root/usr/share/doc/kestiv/examples/board/* "$work/board/"
cp "$root"/examples/board/* "$work/built/"
said=$(cd "$work/board" && env -i PATH=/usr/bin:/bin "$work/root/usr/bin/kestiv-nightly" 2>&1) ||
  fail "packaged program: $said"
[ -z "$said" ] || fail "packaged program said: $said"
(cd "$work/built" && "$kestiv" </dev/null >/dev/null)
for bulletin in KESTIV.BBS KESTIV.SCR; do
  cmp -s "$work/board/$bulletin" "$work/built/$bulletin" || fail "$bulletin differs from the built program's"
done
echo "the Debian package works"
