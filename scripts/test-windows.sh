#!/usr/bin/env bash
# Builds kestiv.exe and the unit suite for Windows with MinGW-w64 and runs
# them under Wine in a temporary prefix: the unit suite and the night's
# system on Wine's files, then whole runs of kestiv.exe (generated boards
# against the Linux build, real faults, the screens and the key wait on
# Wine's console), the trend bulletin of a generated month against the Linux
# build's, then nights of kestiv-nightly.exe. KESTIV_WINDOWS_BOARDS sets the
# number of generated boards (40).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/need-packages.sh" wine64 g++-mingw-w64-x86-64-posix googletest cmake ninja-build \
  g++ python3-pyte libgtest-dev
jobs=${KESTIV_JOBS:-$(nproc)}
windows_build="${KESTIV_WINDOWS_BUILD_DIR:-$root/build-windows}"
# The Linux build whose runs the Windows runs must match, kept apart from the
# other scripts' builds.
linux_build="${KESTIV_LINUX_BUILD_DIR:-$root/build-windows-linux}"

cmake -S "$root" -B "$windows_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$windows_build" -j"$jobs"
cmake -S "$root" -B "$linux_build" -G Ninja >/dev/null
cmake --build "$linux_build" --target kestiv kestiv-nightly trend_sample -j"$jobs"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/kestiv-wine.XXXXXX")
trap 'WINEPREFIX="$prefix/wine" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
export WINEPREFIX="$prefix/wine" WINEDEBUG=-all
wine=/usr/lib/wine/wine64
# The prefix's first start takes seconds and says so on standard error.
"$wine" cmd /c exit >/dev/null 2>&1 || true

echo "== unit suite under Wine"
"$wine" "$windows_build/tests/kestiv_tests.exe" --gtest_brief=1
echo "== the night's system under Wine"
"$wine" "$windows_build/tests/night_system_tests.exe" --gtest_brief=1
# The whole runs start on a Wine server of their own.
/usr/lib/wine/wineserver -k 2>/dev/null || true
echo "== whole runs of kestiv.exe under Wine"
/usr/bin/python3 "$root/tests/e2e/windows_runs_test.py" "$windows_build/kestiv.exe" \
  "$linux_build/kestiv" "$windows_build/tests" "${KESTIV_WINDOWS_BOARDS:-40}"
echo "== the trend bulletin of a month under Wine: the same bytes as on Linux"
trend="$prefix/trend"
mkdir -p "$trend/windows" "$trend/linux"
/usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); from trend_history import sample_month
open(sys.argv[2], "wb").write(sample_month()[0])' "$root/tests/e2e" "$trend/KESTIV-NIGHTLY.LOG"
cp "$root/examples/board/KESTIV.CFG" "$trend/"
(cd "$trend" && "$wine" "$windows_build/tests/trend_sample.exe" KESTIV-NIGHTLY.LOG KESTIV.CFG "2026-03-14 04:30:00" windows)
(cd "$trend" && "$linux_build/tests/trend_sample" KESTIV-NIGHTLY.LOG KESTIV.CFG "2026-03-14 04:30:00" linux)
for file in KESTREND.BBS KESTREND.SCR; do
  cmp "$trend/windows/$file" "$trend/linux/$file"
done
echo "== nights of kestiv-nightly.exe under Wine"
/usr/bin/python3 "$root/tests/e2e/windows_nightly_test.py" "$windows_build" "$linux_build"
echo "kestiv.exe: $windows_build/kestiv.exe"
