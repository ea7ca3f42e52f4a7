#!/usr/bin/env bash
# Makes the Debian package kestiv_VERSION_ARCH.deb in OUT_DIR from a build
# directory that holds a built kestiv for the Debian architecture ARCH
# (amd64, arm64 or armhf; a cross build for the last two):
#
#   scripts/make-deb.sh BUILD_DIR ARCH OUT_DIR
#
# What `cmake --install` puts under /usr is staged, then made fit for Debian:
# the programs stripped, the manual pages gzipped, the copyright file in the
# machine-readable format and the changelog from packaging/debian/. Depends
# comes from dpkg-shlibdeps, through the cross libraries' shlibs files for a
# cross build; a statically linked program depends on nothing and carries a
# lintian override that says so. Prints the package's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
arch=$2
mkdir -p "$3"
out=$(cd "$3" && pwd)

case $arch in
  amd64) machine='Advanced Micro Devices X86-64' ;;
  arm64) machine='AArch64' ;;
  armhf) machine='ARM' ;;
  *) echo "make-deb.sh: unknown architecture $arch (amd64, arm64 or armhf)" >&2 && exit 2 ;;
esac
# The build's own tools: its strip, and for a cross build (a strip named
# TRIPLE-strip) the cross libraries in /usr/TRIPLE/lib.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
strip=$(cached CMAKE_STRIP)
triple=$(basename "$strip" | sed -n 's/-strip$//p')
libs=()
[ -z "$triple" ] || libs=(-l"/usr/$triple/lib")
version=$(cached CMAKE_PROJECT_VERSION)
[ -n "$version" ] || { echo "make-deb.sh: no project version in $build/CMakeCache.txt" >&2 && exit 1; }
# The changelog's newest entry must be this version: a release without its
# entry stops here.
changelog=$root/packaging/debian/changelog
newest=$(sed -n '1s/^kestiv (\([^)]*\)).*/\1/p' "$changelog")
[ "$newest" = "$version" ] || {
  echo "make-deb.sh: packaging/debian/changelog starts with version '$newest', not $version" >&2 && exit 1
}
maintainer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$changelog" | head -n 1)

work=$(mktemp -d "${TMPDIR:-/tmp}/kestiv-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/stage
umask 022
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
doc=$stage/usr/share/doc/kestiv

# The programs: the build's architecture, stripped as Debian strips them.
programs=()
for program in "$stage"/usr/bin/*; do
  readelf -h "$program" >/dev/null 2>&1 || continue
  if ! readelf -h "$program" | grep -q "Machine: *$machine$"; then
    echo "make-deb.sh: $program is not an $arch program: $(readelf -h "$program" | grep Machine)" >&2
    exit 1
  fi
  "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note "$program"
  programs+=("$program")
done
[ ${#programs[@]} -gt 0 ] || { echo "make-deb.sh: no program in $build's install" >&2 && exit 1; }
find "$stage/usr/share/man" -type f -name '*.[1-9]' -exec gzip -9n {} +
cp "$root/packaging/debian/copyright" "$doc/copyright"
gzip -9n <"$changelog" >"$doc/changelog.gz"
# A program without a dynamic loader is linked statically on purpose (the
# build says why): lintian is told so, program by program.
static=()
for program in "${programs[@]}"; do
  readelf -l "$program" | grep -q 'program interpreter' || static+=("${program#"$stage"}")
done
if [ ${#static[@]} -gt 0 ]; then
  mkdir -p "$stage/usr/share/lintian/overrides"
  {
    echo "# Linked statically on purpose: one program for every processor of the"
    echo "# architecture (the 32-bit ARM one runs on ARMv6), whatever the processor"
    echo "# baseline of the system's own C and C++ libraries."
    printf 'kestiv: statically-linked-binary [%s]\n' "${static[@]#/}"
  } >"$stage/usr/share/lintian/overrides/kestiv"
fi

# dpkg-shlibdeps reads debian/control. The shlibs and symbols files of
# Debian's cross libraries name the packages with an architecture qualifier
# (libc6:arm64) or by their cross names (libgcc-s1-arm64-cross): on the
# target machine they are the packages of the same name without these.
mkdir -p "$work/src/debian"
printf 'Source: kestiv\n\nPackage: kestiv\nArchitecture: any\n' >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O "${libs[@]}" "${programs[@]}" 2>/dev/null |
  sed -n "s/^shlibs:Depends=//p" | sed "s/:$arch//g; s/-$arch-cross//g")

# Every file dated by the last commit, so that a package made twice from the
# same commit is the same package.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
mkdir "$stage/DEBIAN"
(cd "$stage" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$stage/DEBIAN/md5sums"
{
  echo "Package: kestiv"
  echo "Version: $version"
  echo "Architecture: $arch"
  echo "Maintainer: $maintainer"
  echo "Installed-Size: $(du -sk --apparent-size "$stage/usr" | cut -f1)"
  [ -z "$depends" ] || echo "Depends: $depends"
  echo "Section: utils"
  echo "Priority: optional"
  echo "Description: $(cached CMAKE_PROJECT_DESCRIPTION)"
  sed 's/^/ /' <<'EOF'
kestiv reads a bulletin board's ACTIVITY.LOG in the board's directory,
counts fourteen kinds of event and appends a boxed statistics bulletin to
KESTIV.BBS (code page 437) and KESTIV.SCR (ANSI colour). kestiv-nightly
runs it from the board's nightly job, one run at a time, so that only a
bad night says anything.
EOF
} >"$stage/DEBIAN/control"
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage"/usr/bin/*
find "$stage" -exec touch -h -d "@$epoch" {} +

deb=$out/kestiv_${version}_$arch.deb
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
