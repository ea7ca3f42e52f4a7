#!/usr/bin/env bash
# The README's pictures are current: made again from the sample board, they
# are the same files as the committed ones.
set -euo pipefail
root=$1
kestiv=$2
python=${3:-python3}
trend_sample=${4:-$(dirname "$kestiv")/tests/trend_sample}
. "$root/tests/e2e/need_tools.sh"
need_tool ansilove ansilove
if ! "$python" -c 'import pyte' 2>/dev/null; then
  echo "skipped: $python has no pyte (Debian package python3-pyte)"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$python" "$root/scripts/make-pictures.py" "$kestiv" "$out" "$trend_sample" >/dev/null
for picture in bulletin.png summary.png trend.png; do
  if ! cmp -s "$out/$picture" "$root/doc/$picture"; then
    echo "doc/$picture is out of date: run scripts/make-pictures.py"
    exit 1
  fi
done
echo "pictures are current"
