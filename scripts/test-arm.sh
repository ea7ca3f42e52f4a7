#!/usr/bin/env bash
# Cross-builds kestiv and its tests for AArch64 and for 32-bit ARM, statically
# with Debian's cross compilers, and runs them under qemu-user. The 32-bit
# build is the one for every Raspberry Pi (cmake/armv6.cmake): ARMv6 code
# with VFP, whose 16-byte scan is NEON taken where the processor has it. It
# runs under two processor models: the ARM1176 of a Pi Zero or a Pi 1 (no
# NEON: the portable scan) and the Cortex-A7 of a Pi 2 (the NEON scan).
#
# Under each processor model: the scan the tally takes, the unit suite, the
# fuzz corpus replay and a minute of blind mutations of the tally corpus,
# generated boards byte for byte against the model, and on 32-bit ARM a run
# on a sparse KESTIV.BBS past 2 GiB. Once: the 32-bit program holds no
# instruction newer than ARMv6 outside its NEON scan.
#
#   scripts/test-arm.sh [BUILD_DIR]      (default: build-arm)
#
# KESTIV_ARM_JOBS sets the build's parallel jobs (default: every core);
# KESTIV_ARM_BOARDS the number of generated boards (default: 300);
# KESTIV_ARM_MUTATE_SECONDS how long the tally runs on mutated inputs (60).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/need-packages.sh" qemu-user g++-aarch64-linux-gnu g++-arm-linux-gnueabi googletest

out=$(mkdir -p "${1:-$root/build-arm}" && cd "${1:-$root/build-arm}" && pwd)
jobs=${KESTIV_ARM_JOBS:-$(nproc)}
boards=${KESTIV_ARM_BOARDS:-300}
mutate_seconds=${KESTIV_ARM_MUTATE_SECONDS:-60}

# build NAME EMULATOR CMAKE_OPTIONS...: GoogleTest from Debian's sources, then
# kestiv and its tests, both with the cross compiler the options name.
build() {
  local dir=$out/$1 emulator=$2
  shift 2
  local cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release "$@")
  cmake -S /usr/src/googletest -B "$dir/gtest" "${cross[@]}" -DBUILD_GMOCK=OFF \
    -DCMAKE_INSTALL_PREFIX="$dir/gtest-install" >/dev/null
  cmake --build "$dir/gtest" -j "$jobs" >/dev/null
  cmake --install "$dir/gtest" >/dev/null
  # The emulator lets the build list the unit tests by running them.
  cmake -S "$root" -B "$dir/kestiv" --no-warn-unused-cli "${cross[@]}" -DCMAKE_PREFIX_PATH="$dir/gtest-install" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" >/dev/null
  cmake --build "$dir/kestiv" -j "$jobs" >/dev/null
}

# check NAME BUILD SCANNER QEMU...: the tests of one build, each under the
# emulator command QEMU; SCANNER is the scan the tally must take there.
check() {
  local name=$1 bin=$out/$2/kestiv scanner=$3
  shift 3
  local qemu=("$@") work=$out/$name
  mkdir -p "$work"
  echo "== $name: the tally's scan"
  local chosen
  chosen=$("${qemu[@]}" "$bin/tests/scanner_choice")
  echo "$chosen"
  [ "${chosen%% *}" = "$scanner" ] || { echo "the tally takes ${chosen%% *}, not $scanner" >&2; return 1; }
  echo "== $name: unit suite"
  "${qemu[@]}" "$bin/tests/kestiv_tests" --gtest_brief=1
  echo "== $name: fuzz corpus replay"
  for target in tally line_reader numeric_prefix; do
    "${qemu[@]}" "$bin/tests/${target}_replay" "$root/tests/fuzz/corpus/$target"
  done
  echo "== $name: tally on mutated inputs for $mutate_seconds s"
  (cd "$work" && "${qemu[@]}" "$bin/tests/tally_mutate" "$mutate_seconds" 1 \
    "$root/tests/fuzz/corpus/tally")
  echo "== $name: $boards generated boards"
  # The boards test starts the program it is given; this one starts it under qemu.
  printf '#!/bin/sh\nexec %s %s "$@"\n' "${qemu[*]}" "$bin/kestiv" >"$work/kestiv-under-qemu"
  chmod +x "$work/kestiv-under-qemu"
  python3 "$root/tests/e2e/generated_boards_test.py" "$work/kestiv-under-qemu" "$boards"
}

# big_bulletin NAME BUILD QEMU...: a KESTIV.BBS of 2 GiB and more, mostly a hole, ending in
# an old bulletin and its end mark; the new bulletin must replace the mark
# there exactly as it does in the same file without the hole.
big_bulletin() {
  local name=$1 bin=$out/$2/kestiv/kestiv work
  shift 2
  local qemu=("$@")
  echo "== $name: bulletin past 2 GiB"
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
    (cd "$work/$board" && "${qemu[@]}" "$bin" </dev/null >/dev/null)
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

build aarch64 qemu-aarch64 -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 \
  -DCMAKE_C_COMPILER=aarch64-linux-gnu-gcc -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++ \
  -DCMAKE_EXE_LINKER_FLAGS=-static
build armv6 "qemu-arm;-cpu;arm1176" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armv6.cmake"

echo "== arm: instructions newer than ARMv6"
python3 "$root/tests/e2e/armv6_instructions_test.py" --fixture arm-linux-gnueabi-
python3 "$root/tests/e2e/armv6_instructions_test.py" arm-linux-gnueabi- "$out/armv6/kestiv/kestiv"

# qemu runs one thread: the builds are checked side by side under each
# processor model, each in a subshell that stops at its first failure.
names=(aarch64 arm1176 cortex-a7)
(check aarch64 aarch64 simd128 qemu-aarch64) >"$out/aarch64.log" 2>&1 &
pids=($!)
for cpu in arm1176 cortex-a7; do
  scanner=portable
  [ "$cpu" = arm1176 ] || scanner=simd128
  (check "$cpu" armv6 "$scanner" qemu-arm -cpu "$cpu" && big_bulletin "$cpu" armv6 qemu-arm -cpu "$cpu") \
    >"$out/$cpu.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for name in "${names[@]}"; do cat "$out/$name.log"; done
[ "$status" -eq 0 ] || { echo "ARM tests failed" >&2; exit 1; }
echo "ARM tests passed"
