#!/usr/bin/env bash
# The nightly job as the examples set it up: the kestiv-nightly wrapper (quiet
# on a good night, the failure line on a bad one, one run at a time), the
# commands of examples/kestiv.service with examples/kestiv.logrotate over two
# nights, and both systemd units as systemd-analyze checks them.
set -euo pipefail
root=$1
kestiv=$2
bash "$root/scripts/need-packages.sh" systemd logrotate util-linux
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# Installed side by side, as cmake --install puts them.
mkdir "$work/bin"
cp "$kestiv" "$work/bin/kestiv"
cp "$root/examples/kestiv-nightly" "$work/bin/"
nightly=$work/bin/kestiv-nightly

new_board() {
  rm -rf "$work/board"
  mkdir "$work/board"
  cp "$root"/examples/board/* "$work/board/"
}

# Runs the wrapper as cron would: the board's directory, a bare environment,
# no kestiv on PATH. Sets status and out (stdout and stderr together).
cron_run() {
  status=0
  out=$(cd "$work/board" && env -i PATH=/usr/bin:/bin "$@" 2>&1) || status=$?
}

# A good night: nothing said, status 0, the bulletin appended.
new_board
cron_run "$nightly"
[ "$status" -eq 0 ] || fail "good night: status $status"
[ -z "$out" ] || fail "good night printed: $out"
grep -q 'Total Calls       :    60' "$work/board/KESTIV.BBS" || fail "good night: no bulletin"

# Named by a relative path, with the board as an argument.
new_board
status=0
out=$(cd "$work" && env -i PATH=/usr/bin:/bin bin/kestiv-nightly board 2>&1) || status=$?
[ "$status" -eq 0 ] && [ -z "$out" ] || fail "relative wrapper: status $status: $out"
[ -f "$work/board/KESTIV.BBS" ] || fail "relative wrapper: no bulletin"

# Bad nights: exactly the failure line kestiv writes, without its CR, and
# kestiv's own status.
for missing in KESTIV.CFG ACTIVITY.LOG; do
  new_board
  rm "$work/board/$missing"
  want_status=0
  want=$(cd "$work/board" && "$kestiv" </dev/null | tail -n 1 | tr -d '\r') || want_status=$?
  [ "$want_status" -eq 53 ] || fail "kestiv without $missing: status $want_status"
  cron_run "$nightly"
  [ "$status" -eq 53 ] || fail "without $missing: status $status"
  [ "$out" = "$want" ] || fail "without $missing: printed '$out', want '$want'"
  case $out in *" in module KESTIV "*) ;; *) fail "not a failure line: $out" ;; esac
done

# A run that ends without a failure line (here, by a signal) is named by its
# status, never by a line of the screen text.
new_board
printf '#!/bin/sh\necho "Total Calls       :    60"\nkill -TERM $$\n' >"$work/killed"
chmod +x "$work/killed"
cron_run env KESTIV="$work/killed" "$nightly" "$work/board"
[ "$status" -eq 143 ] || fail "killed run: status $status"
# (The shell may say "Terminated" first.)
[ "$(tail -n 1 <<<"$out")" = "kestiv-nightly: kestiv ended with status 143 in $work/board" ] ||
  fail "killed run printed: $out"

# Overlapping runs: while one holds the board, a second does nothing.
new_board
cron_run flock "$work/board" "$nightly" "$work/board"
[ "$status" -eq 1 ] || fail "overlapping run: status $status"
case $out in *"another run is still at work"*) ;; *) fail "overlapping run printed: $out" ;; esac
[ ! -e "$work/board/KESTIV.BBS" ] || fail "overlapping run wrote a bulletin"

# The service's own commands, in its working directory, with the example
# paths pointed at this board: ExecStartPre, ExecStart, then ExecStartPost
# only after a good run.
sed "s|/srv/bbs|$work/board|" "$root/examples/kestiv.logrotate" >"$work/kestiv.logrotate"
sed -e "s|/usr/bin/kestiv-nightly|$nightly|" -e "s|/srv/bbs|$work/board|" \
  -e "s|/etc/kestiv/kestiv.logrotate|$work/kestiv.logrotate|" \
  "$root/examples/kestiv.service" >"$work/kestiv.service"
service_command() {
  sed -n "s/^$1=//p" "$work/kestiv.service"
}
night() {
  status=0
  (cd "$work/board" && eval "$(service_command ExecStartPre)" &&
    eval "$(service_command ExecStart)" </dev/null &&
    eval "$(service_command ExecStartPost)") >"$work/said" 2>&1 || status=$?
}
bulletin_size() {
  # One bulletin of the sample board, as a fresh run writes it.
  rm -rf "$work/fresh"
  mkdir "$work/fresh"
  cp "$root"/examples/board/* "$work/fresh/"
  cp "$work/board/ACTIVITY.LOG" "$work/fresh/"
  (cd "$work/fresh" && "$kestiv" </dev/null >/dev/null)
  stat -c %s "$work/fresh/KESTIV.BBS"
}
new_board
printf 'an old bulletin\r\n' >"$work/board/KESTIV.BBS"
cp "$work/board/ACTIVITY.LOG" "$work/first.log"
want=$(bulletin_size)
night
[ "$status" -eq 0 ] || fail "first night: status $status: $(cat "$work/said")"
[ ! -s "$work/said" ] || fail "first night said: $(cat "$work/said")"
[ "$(stat -c %s "$work/board/KESTIV.BBS")" -eq "$want" ] || fail "first night: not one bulletin"
grep -q 'Total Calls       :    60' "$work/board/KESTIV.BBS" || fail "first night: wrong bulletin"
cmp -s "$work/board/ACTIVITY.LOG.1" "$work/first.log" || fail "first night: log not kept"
[ -f "$work/board/ACTIVITY.LOG" ] && [ ! -s "$work/board/ACTIVITY.LOG" ] ||
  fail "first night: no new empty log"

# The second night counts only its own day (nothing here) and the older log
# is compressed.
night
[ "$status" -eq 0 ] || fail "second night: status $status: $(cat "$work/said")"
grep -q 'Total Calls       :     0' "$work/board/KESTIV.BBS" || fail "second night: not a bulletin of 0s"
[ "$(grep -c 'Total Calls' "$work/board/KESTIV.BBS")" -eq 1 ] || fail "second night: bulletins pile up"
gzip -dc "$work/board/ACTIVITY.LOG.2.gz" | cmp -s - "$work/first.log" || fail "second night: old log lost"

# A bad night keeps the log for the next run and reports the failure.
# Characters 14 to 16 of a line holding CPS are the rate field.
printf '     CPS     .5%%\r\n' >"$work/board/ACTIVITY.LOG"
night
[ "$status" -eq 13 ] || fail "bad night: status $status"
grep -q '^Type mismatch in module KESTIV ' "$work/said" || fail "bad night said: $(cat "$work/said")"
grep -q 'CPS' "$work/board/ACTIVITY.LOG" || fail "bad night: the log was rotated"

# Both units as systemd reads them: any warning is a fault.
cp "$root/examples/kestiv.timer" "$work/"
said=$(systemd-analyze verify "$work/kestiv.service" "$work/kestiv.timer" 2>&1) ||
  fail "systemd-analyze verify: $said"
[ -z "$said" ] || fail "systemd-analyze verify warns: $said"
grep -qx 'StandardInput=null' "$work/kestiv.service" || fail "the service reads a terminal"
echo "nightly job examples work"
