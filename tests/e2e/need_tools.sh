# Sourced by the shell tests: `need_tool TOOL PACKAGE` ends the test as
# skipped (status 77) when TOOL is missing, naming the Debian package that
# has it. Installing is scripts/test-all.sh's work, never a test's.
need_tool() {
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "skipped: $1 is missing (Debian package $2, which scripts/test-all.sh installs)"
  exit 77
}
