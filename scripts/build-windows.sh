#!/usr/bin/env bash
# Cross-builds one statically linked kestiv.exe for 64-bit Windows with
# Debian's MinGW-w64 compiler, in build-windows (or KESTIV_WINDOWS_BUILD_DIR),
# and prints where it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KESTIV_WINDOWS_BUILD_DIR:-$root/build-windows}"
"$root/scripts/need-packages.sh" g++-mingw-w64-x86-64-posix cmake ninja-build
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target kestiv -j"${KESTIV_JOBS:-$(nproc)}" >/dev/null
echo "$build/kestiv.exe"
