#!/usr/bin/env bash
# The README's pictures are current: made again from the sample board, they
# are the same files as the committed ones.
set -euo pipefail
root=$1
kestiv=$2
bash "$root/scripts/need-packages.sh" ansilove python3-pyte
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$root/scripts/make-pictures.py" "$kestiv" "$out" >/dev/null
for picture in bulletin.png summary.png; do
  if ! cmp -s "$out/$picture" "$root/doc/$picture"; then
    echo "doc/$picture is out of date: run scripts/make-pictures.py"
    exit 1
  fi
done
echo "pictures are current"
