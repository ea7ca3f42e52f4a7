#!/usr/bin/env bash
# The sysop's guide followed to the letter, as a new sysop on this Debian
# would: the package installed with apt, the sample board, the first night,
# the crontab line, the units, a bad night in the history, the reinstall,
# removal and purge, and what stays behind. It all happens in a private
# mount namespace, with overlays over /usr, /etc and /var and empty /srv,
# /home and /root, so the machine itself is never touched: when the
# namespace ends, so does the install. Each line run is first found, as it
# stands, in the guide or README.md.
#
#   tests/e2e/fresh_debian_test.sh ROOT BUILD
#
# Skipped (77) when not run as root, or where the namespace or an overlay
# mount is refused (a container without the right to mount).
set -euo pipefail
root=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
. "$root/tests/e2e/need_tools.sh"

if [ "${3:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "skipped: needs root, for a private mount namespace" && exit 77; }
  need_tool unshare util-linux
  need_tool apt-get apt
  need_tool dpkg-shlibdeps dpkg-dev
  need_tool systemd-escape systemd
  work=$(mktemp -d "${TMPDIR:-/tmp}/kestiv-fresh.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  bash "$root/scripts/make-deb.sh" "$build" "$(dpkg --print-architecture)" "$work/deb" >/dev/null
  mkdir "$work/probe" "$work/lower"
  if ! unshare --mount --propagation private sh -c \
    'mount -t tmpfs tmpfs "$1" && mkdir "$1/u" "$1/w" &&
     mount -t overlay overlay -o "lowerdir=$2,upperdir=$1/u,workdir=$1/w" "$2"' \
    - "$work/probe" "$work/lower" 2>/dev/null; then
    echo "skipped: a private mount namespace with an overlay mount is refused here"
    exit 77
  fi
  unshare --mount --propagation private bash "$0" "$root" "$build" --inside "$work"
  exit
fi

# Inside the namespace.
work=$4
mount -t tmpfs tmpfs "$work/probe"
for dir in usr etc var; do
  mkdir "$work/probe/$dir" "$work/probe/$dir-work"
  mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$work/probe/$dir,workdir=$work/probe/$dir-work" "/$dir"
done
for dir in srv home root; do
  mkdir -p "/$dir"
  mount -t tmpfs tmpfs "/$dir"
done
export HOME=/root DEBIAN_FRONTEND=noninteractive
guide=$root/doc/sysop-guide.md
arch=$(dpkg --print-architecture)
deb=kestiv_$(dpkg-deb -f "$work"/deb/*.deb Version)_$arch.deb
faults=0
fault() {
  echo "FAIL: $*"
  faults=$((faults + 1))
}
# The sysop's sudo, as root here: -u USER runs as that user.
sudo() {
  if [ "$1" = -u ]; then
    local user=$2
    shift 2
    runuser -u "$user" -- "$@"
  else
    "$@"
  fi
}
# says DOCUMENT LINE: the document shows LINE as a line to type (a line
# of a code block, its comment after two blanks and a # left out).
says() {
  # grep reads to the end: one that quit at its match would leave sed a
  # closed pipe, and the pipeline would fail.
  sed -n 's/^    *//p' "$1" | sed 's/  *# .*//' | grep -xF -- "$2" >/dev/null ||
    fault "${1#"$root"/} no longer says: $2"
}
# typed LINE: LINE, found in the guide, run as the sysop types it, who
# answers yes where apt asks; its output in $out, its status in $status.
typed() {
  says "$guide" "$1"
  status=0
  out=$(eval "$1" 2>&1 <<<y) || status=$?
}
# Without systemd at work (a container), systemctl enables and disables
# units offline, and --now and daemon-reload have nothing to act on.
offline() {
  if [ -d /run/systemd/system ]; then echo "$1"; else sed 's/ --now//; s/.*daemon-reload.*/true/' <<<"$1"; fi
}

echo "== install"
cd "$work/deb"
install_line=$(grep -o '^    sudo apt install \./kestiv_[0-9.]*_armhf\.deb$' "$root/README.md" | sed 's/^    //')
[ -n "$install_line" ] || fault "README.md shows no apt install line"
status=0
out=$(eval "${install_line/_armhf.deb/_$arch.deb}" 2>&1 </dev/null) || status=$?
[ "$status" = 0 ] && dpkg -s kestiv >/dev/null 2>&1 || fault "apt install: $out"

echo "== the sample board and the first night"
useradd --no-create-home --home-dir /home/bbs bbs
mkdir /srv/bbs
cp /usr/share/doc/kestiv/examples/board/* /srv/bbs/
chown -R bbs: /srv/bbs
typed 'cp -r /usr/share/doc/kestiv/examples/board ~/sample && cd ~/sample'
cd ~/sample
typed '/usr/bin/kestiv </dev/null >/dev/null'
[ "$status" = 0 ] || fault "kestiv on the sample: $status $out"
typed 'iconv -f CP437 -t UTF-8 KESTIV.BBS'
[[ $out == *"Total Calls       :    60"* ]] || fault "the sample's bulletin: $out"
cd "$work/deb"
typed 'sudo -u bbs /usr/bin/kestiv-nightly --fresh --rotate 30 --trend /srv/bbs'
[ "$status" = 0 ] && [ -z "$out" ] || fault "the first night: $status $out"
says "$guide" 'echo $?'
typed 'tail -n 2 /srv/bbs/KESTIV-NIGHTLY.LOG'
[[ $out == "Date and time,Status,Total Calls,"*$'\n'*",0,60,"* ]] || fault "the history: $out"
[ "$(stat -c %U /srv/bbs/KESTIV-NIGHTLY.LOG /srv/bbs/ACTIVITY.LOG.0 | sort -u)" = bbs ] ||
  fault "the night left files that are not bbs's: $(ls -l /srv/bbs)"

echo "== cron"
cron_line='30 4 * * *  /usr/bin/kestiv-nightly --fresh --rotate 30 --trend /srv/bbs'
says "$guide" "$cron_line"
if command -v crontab >/dev/null; then
  echo "$cron_line" | crontab -u bbs -
  [ "$(crontab -u bbs -l)" = "$cron_line" ] || fault "crontab -u bbs -l: $(crontab -u bbs -l)"
fi
# The line's command as cron runs it: the user's, by /bin/sh, in cron's
# bare environment. A good night prints nothing, so nothing is mailed; a
# bad one prints its line and has it in the history.
command=$(cut -d ' ' -f 7- <<<"$cron_line")
as_cron() { runuser -u bbs -- env -i HOME=/home/bbs LOGNAME=bbs SHELL=/bin/sh PATH=/usr/bin:/bin /bin/sh -c "$command"; }
status=0
out=$(as_cron 2>&1) || status=$?
[ "$status" = 0 ] && [ -z "$out" ] || fault "a good night from cron: $status $out"
mv /srv/bbs/KESTIV.CFG /srv/bbs/CFG.ASIDE
status=0
out=$(as_cron 2>&1) || status=$?
mv /srv/bbs/CFG.ASIDE /srv/bbs/KESTIV.CFG
[ "$status" = 53 ] && [[ $out == "File not found in module KESTIV   at address 0002:0001"* ]] ||
  fault "a bad night from cron: $status $out"
typed "awk -F, 'NR > 1 && \$2 != 0' /srv/bbs/KESTIV-NIGHTLY.LOG"
[ "$(grep -c . <<<"$out")" = 1 ] && [[ $out == *",53,"*"File not found"* ]] || fault "the bad nights: $out"

echo "== the units"
typed 'sudo cp /usr/share/doc/kestiv/examples/kestiv.service /usr/share/doc/kestiv/examples/kestiv.timer /etc/systemd/system/'
said=$(systemd-analyze verify /etc/systemd/system/kestiv.service /etc/systemd/system/kestiv.timer 2>&1) ||
  fault "systemd-analyze verify: $said"
grep -qx 'WorkingDirectory=/srv/bbs' /etc/systemd/system/kestiv.service &&
  grep -qx 'User=bbs' /etc/systemd/system/kestiv.service || fault "the example unit is not for /srv/bbs and bbs"
for line in 'sudo systemctl daemon-reload' 'sudo systemctl enable --now kestiv.timer' \
  'sudo systemctl enable --now kestiv-nightly@$(systemd-escape --path /srv/bbs/node1).timer'; do
  says "$guide" "$line"
  status=0
  out=$(eval "$(offline "$line")" 2>&1) || status=$?
  [ "$status" = 0 ] || fault "$line: $out"
done
[ -L /etc/systemd/system/timers.target.wants/kestiv.timer ] &&
  [ -L "/etc/systemd/system/timers.target.wants/kestiv-nightly@srv-bbs-node1.timer" ] ||
  fault "the timers are not enabled: $(ls /etc/systemd/system/timers.target.wants)"

echo "== the same version again"
rm /usr/bin/kestiv
status=0
out=$(apt install "./$deb" 2>&1 </dev/null) || status=$?
[ ! -e /usr/bin/kestiv ] || fault "apt install of the same version changed something"
says "$guide" "sudo apt install --reinstall ./kestiv_1.0.0_amd64.deb"
status=0
out=$(sudo apt install --reinstall "./$deb" 2>&1 </dev/null) || status=$?
[ "$status" = 0 ] && [ -x /usr/bin/kestiv ] || fault "apt install --reinstall: $out"

echo "== removing"
package_files=$(dpkg-deb -c "$deb" | grep -v '^d' | awk '{print substr($6, 2)}')
for line in 'sudo systemctl disable --now kestiv-nightly@$(systemd-escape --path /srv/bbs/node1).timer' \
  'sudo systemctl disable --now kestiv.timer'; do
  says "$guide" "$line"
  status=0
  out=$(eval "$(offline "$line")" 2>&1) || status=$?
  [ "$status" = 0 ] || fault "$line: $out"
done
typed 'sudo apt remove kestiv'
[ "$status" = 0 ] && ! dpkg -s kestiv >/dev/null 2>&1 || fault "apt remove: $out"
while read -r file; do
  [ ! -e "$file" ] || fault "apt remove left $file"
done <<<"$package_files"
# Nothing is left to purge, as the guide says, in apt's words.
status=0
out=$(sudo apt purge kestiv 2>&1 <<<y) || status=$?
[ "$status" != 0 ] && grep -qx 'E: Unable to locate package kestiv' <<<"$out" ||
  fault "apt purge after apt remove: $status $out"
grep -qF '`E: Unable to locate package kestiv`' "$guide" || fault "the guide does not quote apt's refusal"
# What stays: the board with its history, the copied units, and no link of
# a disabled timer.
for file in /srv/bbs/KESTIV-NIGHTLY.LOG /srv/bbs/KESTIV-NIGHTLY.STATE /srv/bbs/ACTIVITY.LOG.0 \
  /etc/systemd/system/kestiv.service /etc/systemd/system/kestiv.timer; do
  [ -e "$file" ] || fault "$file did not stay"
done
[ -z "$(ls /etc/systemd/system/timers.target.wants | grep kestiv)" ] || fault "a timer's link stayed"
typed 'sudo rm /etc/systemd/system/kestiv.service /etc/systemd/system/kestiv.timer'
[ "$status" = 0 ] || fault "removing the copied units: $out"

echo "== purge in place of remove"
apt install "./$deb" >/dev/null 2>&1 </dev/null || fault "apt install again"
status=0
out=$(sudo apt purge kestiv 2>&1 <<<y) || status=$?
[ "$status" = 0 ] && ! dpkg -s kestiv >/dev/null 2>&1 && [ ! -e /usr/bin/kestiv ] || fault "apt purge: $out"

[ "$faults" -eq 0 ] || { echo "$faults faults" && exit 1; }
echo "the guide holds on a fresh Debian, from install to purge"
