#!/usr/bin/env bash
# Builds everything and runs every test. KESTIV_SANITIZE=1 builds with the
# address and undefined-behaviour sanitizers (in build-asan unless
# KESTIV_BUILD_DIR says otherwise).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=${KESTIV_SANITIZE:-0}
if [ "$sanitize" = 1 ]; then
  build="${KESTIV_BUILD_DIR:-$root/build-asan}"
  options=(-DKESTIV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
else
  build="${KESTIV_BUILD_DIR:-$root/build}"
  options=()
fi
cmake -S "$root" -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
