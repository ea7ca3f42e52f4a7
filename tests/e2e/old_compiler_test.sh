#!/usr/bin/env bash
# A compiler without the C++20 the code uses is stopped at configure time
# with a message naming the toolchains that build it. The compiler here is
# this build's own, held to C++17 by a wrapper that puts -std=c++17 last.
set -euo pipefail
root=$1
compiler=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\nexec "%s" "$@" -std=c++17\n' "$compiler" >"$work/c++17"
chmod +x "$work/c++17"
if cmake -S "$root" -B "$work/build" -DCMAKE_CXX_COMPILER="$work/c++17" -DBUILD_TESTING=OFF \
  >"$work/log" 2>&1; then
  echo "FAIL: configured with a C++17 compiler"
  exit 1
fi
for words in "needs a C++20 compiler" "g++ 11 or later" "clang 14 or later" "CMake 3.20"; do
  if ! tr -s ' \n' ' ' <"$work/log" | grep -qF "$words"; then
    echo "FAIL: the configure error does not say '$words':"
    cat "$work/log"
    exit 1
  fi
done
echo "a C++17 compiler is stopped at configure time"
