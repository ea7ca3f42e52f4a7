#!/usr/bin/env bash
# The run command on a machine without GoogleTest: in a build directory where
# CMake cannot find GTest (and a configure with the tests on fails for that),
# scripts/try-example.sh still builds the program and shows its bulletin,
# leaving the sample board as it was.
set -euo pipefail
root=$1
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
if cmake -S "$root" -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$build/first.log" 2>&1; then
  fail "configured the tests without GTest: the check below would prove nothing"
fi
grep -q GTest "$build/first.log" || fail "configure failed for another reason: $(cat "$build/first.log")"

before=$(ls -l "$root/examples/board")
out=$(KESTIV_BUILD_DIR=$build bash "$root/scripts/try-example.sh" </dev/null 2>&1) ||
  fail "try-example.sh: $out"
case $out in *"kestiv ended with status 0 in "*) ;; *) fail "no status line: $out" ;; esac
grep -q 'Total Calls       :    60' <<<"$out" || fail "no bulletin shown: $out"
[ "$(ls -l "$root/examples/board")" = "$before" ] || fail "the sample board changed"
rm -rf "$(sed -n 's/^kestiv ended with status 0 in //p' <<<"$out")"
echo "the program builds and runs without GoogleTest"
