#!/usr/bin/env bash
# Makes the release of this tree's version V (project(kestiv VERSION V) in
# CMakeLists.txt) in dist/ of this tree:
#
#   kestiv_V_amd64.deb    Debian package for x86-64 PCs (the native build)
#   kestiv_V_arm64.deb    Debian package for 64-bit ARM (cross-built)
#   kestiv_V_armhf.deb    Debian package for 32-bit ARM (cross-built)
#   kestiv-V-win64.zip    kestiv/ for 64-bit Windows (MinGW-w64), C:\kestiv
#                         once unzipped into C:\ as README.txt says
#   kestiv-V.tar.gz       the source: every tracked file, under kestiv-V/
#   SHA256SUMS            the five above, for `sha256sum -c`
#
#   scripts/release.sh [--allow-dirty]
#
# The tarball is the last commit, so a tree with changes that are not
# committed stops the release; --allow-dirty makes it anyway (for trying the
# script out). It installs what it needs through scripts/need-packages.sh,
# builds in build-release/ (KESTIV_RELEASE_BUILD_DIR), with KESTIV_JOBS jobs,
# checks the packages with lintian (an error stops it) and prints where the
# files are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
allow_dirty=0
case ${1:-} in
  --allow-dirty) allow_dirty=1 ;;
  "") ;;
  *) echo "usage: scripts/release.sh [--allow-dirty]" >&2 && exit 2 ;;
esac

# The 32-bit ARM program: the one for every Raspberry Pi, ARMv6 code linked
# statically against libraries that bring nothing newer (cmake/armv6.cmake),
# since Debian's armhf C library is ARMv7 code. The one place that says how
# the armhf program is built (remove build-release/armhf after changing it:
# a build directory keeps its first compiler).
armhf_options=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/armv6.cmake")
arm64_options=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64
  -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++)
win64_options=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake")
# The Linux programs with Debian's hardening, as dpkg-buildflags gives it
# (kestiv and kestiv-nightly run as root): checked string and memory calls,
# stack protector, relocations read-only and bound at start. Given through
# the environment, CMake adds them to a toolchain file's own flags.
hardened_cxxflags="-D_FORTIFY_SOURCE=2 -fstack-protector-strong"
hardened_ldflags="-Wl,-z,relro,-z,now"

bash "$root/scripts/need-packages.sh" git cmake ninja-build g++ g++-aarch64-linux-gnu \
  g++-arm-linux-gnueabi g++-mingw-w64-x86-64-posix dpkg-dev lintian groff-base mandoc \
  python3 gzip

version=$(sed -n 's/^project(kestiv VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "release.sh: no project(kestiv VERSION ...) in CMakeLists.txt" >&2 && exit 1; }
if [ -n "$(git -C "$root" status --porcelain)" ]; then
  if [ "$allow_dirty" = 1 ]; then
    echo "release.sh: the tree has changes that are not committed; the tarball holds the last commit" >&2
  else
    echo "release.sh: the tree has changes that are not committed (git status); commit them first" >&2
    exit 1
  fi
fi
builds=${KESTIV_RELEASE_BUILD_DIR:-$root/build-release}
jobs=${KESTIV_JOBS:-$(nproc)}
dist=$root/dist
# Every file of the release dated by the last commit.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
rm -rf "$dist"
mkdir -p "$dist" "$builds"

# build NAME CMAKE_OPTIONS...: a release build of the programs, with the
# tests off, in build-release/NAME.
build() {
  local name=$1
  shift
  echo "== building $name"
  cmake -S "$root" -B "$builds/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    "$@" >/dev/null
  cmake --build "$builds/$name" -j "$jobs" >/dev/null
}
CXXFLAGS=$hardened_cxxflags LDFLAGS=$hardened_ldflags build amd64
CXXFLAGS=$hardened_cxxflags LDFLAGS=$hardened_ldflags build arm64 "${arm64_options[@]}"
CXXFLAGS=$hardened_cxxflags LDFLAGS=$hardened_ldflags build armhf "${armhf_options[@]}"
build win64 "${win64_options[@]}"

for arch in amd64 arm64 armhf; do
  bash "$root/scripts/make-deb.sh" "$builds/$arch" "$arch" "$dist" >/dev/null
done

# The Windows zip: the programs stripped, the manual for Windows as HTML
# (packaging/windows/kestiv.man.in, its tables from the manual pages),
# README.txt with CR LF line ends, the licence and the examples. The folder
# has no version in its name, so that a new version unzips over the old one
# and the task's Command (C:\kestiv\kestiv-nightly.exe) stays right.
name=kestiv-$version-win64
zipdir=$builds/zip/kestiv
rm -rf "$builds/zip"
mkdir -p "$zipdir/examples"
for program in kestiv kestiv-nightly; do
  x86_64-w64-mingw32-strip --strip-all -o "$zipdir/$program.exe" "$builds/win64/$program.exe"
done
sed 's/$/\r/' "$root/LICENSE" >"$zipdir/LICENSE.txt"
bash "$root/packaging/windows/make-document.sh" README.txt.in "$version" | sed 's/$/\r/' >"$zipdir/README.txt"
bash "$root/packaging/windows/make-document.sh" kestiv.man.in "$version" | mandoc -T html >"$zipdir/kestiv.html"
cp -r "$root/examples/board" "$zipdir/examples/"
# The task with CR LF line ends too, for Notepad.
sed 's/\r*$/\r/' "$root/examples/kestiv-task.xml" >"$zipdir/examples/kestiv-task.xml"
python3 - "$builds/zip" kestiv "$dist/$name.zip" <<'EOF'
# A zip that depends on nothing but the files: sorted names, the last
# commit's date, fixed permissions.
import os, sys, time, zipfile
top, name, out = sys.argv[1:]
stamp = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
paths = []
for folder, dirs, files in os.walk(os.path.join(top, name)):
    paths += [os.path.join(folder, f) for f in files]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for path in sorted(paths):
        entry = zipfile.ZipInfo(os.path.relpath(path, top), stamp)
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.external_attr = 0o644 << 16
        with open(path, "rb") as f:
            archive.writestr(entry, f.read())
EOF

git -C "$root" archive --format=tar --prefix="kestiv-$version/" HEAD | gzip -9n >"$dist/kestiv-$version.tar.gz"
(cd "$dist" && sha256sum -- *.deb "$name.zip" "kestiv-$version.tar.gz" >SHA256SUMS)

# lintian: an error stops the release; the warnings are shown.
echo "== lintian"
lintian_said=$(lintian --fail-on none "$dist"/*.deb)
[ -z "$lintian_said" ] || echo "$lintian_said"
if grep -q '^E:' <<<"$lintian_said"; then
  echo "release.sh: lintian found errors in the packages" >&2
  exit 1
fi
echo "The release files of kestiv $version, in $dist:"
ls -l "$dist"
