#!/usr/bin/env bash
# Makes sure the named Debian packages are installed: installs the missing
# ones with apt-get as root, or through sudo where that needs no password.
# Where it can do neither it names the packages and the line that installs
# them, and fails. Used by every test script before it needs a tool.
set -euo pipefail
missing=()
for package in "$@"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  echo "The tests need these packages, which are not installed: ${missing[*]}" >&2
  echo "Install them with:  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${missing[*]}" >&2
# One install at a time, when several test scripts start together.
exec 9>"${TMPDIR:-/tmp}/kestiv-need-packages.lock"
flock 9
export DEBIAN_FRONTEND=noninteractive
# A fresh machine may have no package lists yet, or old ones.
"${as_root[@]}" apt-get update -qq -o DPkg::Lock::Timeout=600 >/dev/null
"${as_root[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >/dev/null
