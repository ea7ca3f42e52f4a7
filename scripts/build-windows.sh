#!/usr/bin/env bash
# Cross-builds kestiv.exe and kestiv-nightly.exe, each one statically linked
# file, for 64-bit Windows with Debian's MinGW-w64 compiler, in build-windows
# (or KESTIV_WINDOWS_BUILD_DIR), and prints where they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KESTIV_WINDOWS_BUILD_DIR:-$root/build-windows}"
"$root/scripts/need-packages.sh" g++-mingw-w64-x86-64-posix cmake ninja-build
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target kestiv kestiv-nightly -j"${KESTIV_JOBS:-$(nproc)}" >/dev/null
echo "$build/kestiv.exe"
echo "$build/kestiv-nightly.exe"
