#!/usr/bin/env bash
# Cross-builds kestiv and its tests for AArch64 and for 32-bit ARM (armhf)
# with Debian's cross compilers, statically, and runs them under qemu-user:
# the unit suite, the fuzz corpus replay and a minute of blind mutations of
# the tally corpus, generated boards byte for byte against the model, and on
# armhf a run on a sparse KESTIV.BBS past 2 GiB.
#
#   scripts/test-arm.sh [BUILD_DIR]      (default: build-arm)
#
# KESTIV_ARM_JOBS sets the build's parallel jobs (default: every core);
# KESTIV_ARM_BOARDS the number of generated boards (default: 300);
# KESTIV_ARM_MUTATE_SECONDS how long the tally runs on mutated inputs (60).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/need-packages.sh" qemu-user g++-aarch64-linux-gnu g++-arm-linux-gnueabihf googletest

out=$(mkdir -p "${1:-$root/build-arm}" && cd "${1:-$root/build-arm}" && pwd)
jobs=${KESTIV_ARM_JOBS:-$(nproc)}
boards=${KESTIV_ARM_BOARDS:-300}
mutate_seconds=${KESTIV_ARM_MUTATE_SECONDS:-60}

# build ARCH TRIPLE: GoogleTest from Debian's sources, then kestiv and its
# tests, both with the cross compiler.
build() {
  local arch=$1 triple=$2 dir=$out/$1
  local cross=(-G Ninja -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$arch"
    -DCMAKE_CXX_COMPILER="$triple-g++"
    -DCMAKE_EXE_LINKER_FLAGS=-static -DCMAKE_BUILD_TYPE=Release)
  cmake -S /usr/src/googletest -B "$dir/gtest" "${cross[@]}" -DCMAKE_C_COMPILER="$triple-gcc" \
    -DBUILD_GMOCK=OFF \
    -DCMAKE_INSTALL_PREFIX="$dir/gtest-install" >/dev/null
  cmake --build "$dir/gtest" -j "$jobs" >/dev/null
  cmake --install "$dir/gtest" >/dev/null
  # The emulator lets the build list the unit tests by running them.
  cmake -S "$root" -B "$dir/kestiv" "${cross[@]}" -DCMAKE_PREFIX_PATH="$dir/gtest-install" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="qemu-$arch" >/dev/null
  cmake --build "$dir/kestiv" -j "$jobs" >/dev/null
}

# check ARCH: the tests of one build, each under qemu.
check() {
  local arch=$1 bin=$out/$1/kestiv
  local qemu=qemu-$arch
  echo "== $arch: unit suite"
  "$qemu" "$bin/tests/kestiv_tests" --gtest_brief=1
  echo "== $arch: fuzz corpus replay"
  for target in tally line_reader numeric_prefix; do
    "$qemu" "$bin/tests/${target}_replay" "$root/tests/fuzz/corpus/$target"
  done
  echo "== $arch: tally on mutated inputs for $mutate_seconds s"
  (cd "$out/$arch" && "$qemu" "$bin/tests/tally_mutate" "$mutate_seconds" 1 \
    "$root/tests/fuzz/corpus/tally")
  echo "== $arch: $boards generated boards"
  # The boards test starts the program it is given; this one starts it under qemu.
  printf '#!/bin/sh\nexec %s %s "$@"\n' "$qemu" "$bin/kestiv" >"$out/$arch/kestiv-under-qemu"
  chmod +x "$out/$arch/kestiv-under-qemu"
  python3 "$root/tests/e2e/generated_boards_test.py" "$out/$arch/kestiv-under-qemu" "$boards"
}

# big_bulletin ARCH: a KESTIV.BBS of 2 GiB and more, mostly a hole, ending in
# an old bulletin and its end mark; the new bulletin must replace the mark
# there exactly as it does in the same file without the hole.
big_bulletin() {
  local arch=$1 bin=$out/$1/kestiv/kestiv work
  echo "== $arch: bulletin past 2 GiB"
  work=$(mktemp -d "${TMPDIR:-/tmp}/kestiv-big-XXXXXX")
  local hole=$((2 * 1024 * 1024 * 1024 + 4096))
  for board in small big; do
    mkdir "$work/$board"
    printf 'THE BIG BOARD\r\n' >"$work/$board/KESTIV.CFG"
    printf '[10:02] - CAROL JONES\r\nDL  120 CPS GAME.ZIP\r\nRead Bulletin #3\r\n' \
      >"$work/$board/ACTIVITY.LOG"
  done
  truncate -s "$hole" "$work/big/KESTIV.BBS"
  for board in small big; do
    printf 'OLD BULLETIN\r\n\x1a' >>"$work/$board/KESTIV.BBS"
    (cd "$work/$board" && "qemu-$arch" "$bin" </dev/null >/dev/null)
  done
  local small_size big_size
  small_size=$(stat -c %s "$work/small/KESTIV.BBS")
  big_size=$(stat -c %s "$work/big/KESTIV.BBS")
  if [ "$big_size" -ne $((hole + small_size)) ] ||
    ! tail -c "$small_size" "$work/big/KESTIV.BBS" | cmp -s - "$work/small/KESTIV.BBS" ||
    ! cmp -s "$work/big/KESTIV.SCR" "$work/small/KESTIV.SCR"; then
    echo "the bulletin past 2 GiB differs (KESTIV.BBS $big_size bytes; left in $work)" >&2
    return 1
  fi
  rm -rf "$work"
  echo "appended at byte $((hole + 14)) of $big_size"
}

build aarch64 aarch64-linux-gnu
build arm arm-linux-gnueabihf
# qemu runs one thread: the two architectures are checked side by side, each
# in a subshell that stops at its first failure.
(check aarch64) >"$out/aarch64.log" 2>&1 &
aarch64_check=$!
(check arm; big_bulletin arm) >"$out/arm.log" 2>&1 &
arm_check=$!
status=0
wait "$aarch64_check" || status=1
wait "$arm_check" || status=1
cat "$out/aarch64.log" "$out/arm.log"
[ "$status" -eq 0 ] || { echo "ARM tests failed" >&2; exit 1; }
echo "ARM tests passed"
