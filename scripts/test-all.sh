#!/usr/bin/env bash
# Builds everything and runs every test, after installing the Debian packages
# the tests need (or naming them, where it may not install). KESTIV_SANITIZE=1
# builds with the address and undefined-behaviour sanitizers (in build-asan
# unless KESTIV_BUILD_DIR says otherwise). CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL set the jobs of the build and of the tests (default:
# one per processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# What the native build and tests use: the compiler and build tools,
# GoogleTest, Python with pyte for the terminal tests, man for the manual
# page, ansilove for the pictures, systemd-analyze for the
# nightly-job examples, dpkg-shlibdeps for the Debian package, Google
# Benchmark so the benchmarks are built along (they are not run here),
# strace to hold a run or signal it at a chosen call, lintian and mandoc for
# the release's packages and HTML manual, gnuplot-nox for the guide's plot,
# qemu-user for the x86 processor models the scanners' checks run under,
# python3-pyfuse3 and fuse3 for the file system of the power-cut test.
bash "$root/scripts/need-packages.sh" cmake make g++ libgtest-dev libgmock-dev python3 python3-pyte \
  man-db groff-base ansilove systemd util-linux gzip dpkg-dev libbenchmark-dev strace \
  lintian mandoc gnuplot-nox qemu-user python3-pyfuse3 fuse3

sanitize=${KESTIV_SANITIZE:-0}
if [ "$sanitize" = 1 ]; then
  build="${KESTIV_BUILD_DIR:-$root/build-asan}"
  options=(-DKESTIV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
else
  build="${KESTIV_BUILD_DIR:-$root/build}"
  options=()
fi
# The tests and benchmarks on, even in a build directory that scripts/try-example.sh set up.
# The tests' Python is Debian's, where the packages above put python3-pyte.
cmake -S "$root" -B "$build" -DBUILD_TESTING=ON -DKESTIV_BENCH=ON \
  -DPython3_EXECUTABLE=/usr/bin/python3 "${options[@]}" >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
ctest --test-dir "$build" --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# The other platforms' suites, once (they carry no sanitizers): Windows under
# Wine, and ARM under qemu, then the release's files (scripts/release.sh) on
# every platform. They need an x86-64 machine, where Wine runs the x86-64
# kestiv.exe and Debian has the ARM cross compilers; on an ARM machine (a
# Raspberry Pi) the native tests above are the ARM tests.
if [ "$sanitize" != 1 ]; then
  if [ "$(uname -m)" = x86_64 ]; then
    bash "$root/scripts/test-windows.sh"
    bash "$root/scripts/test-arm.sh" "$build-arm"
    bash "$root/tests/e2e/release_test.sh" "$root" "$build/kestiv"
  else
    echo "The Windows and ARM suites run on x86-64 machines only; this one is $(uname -m)."
  fi
fi
