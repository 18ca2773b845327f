#!/bin/sh
# Makes docs/screenshot.png: the 20x4 backpack example on velmora-sim, as the README shows it.
# usage: docs/screenshot.sh [build-dir]   (make screenshot)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$top/$build ;; esac
src=$top/examples/backpack-20x4.conf
out=$top/docs/screenshot.png

umask 077
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-shot.XXXXXX")
spid=
dpid=
cleanup() {
    [ -n "$dpid" ] && kill -TERM "$dpid" 2>/dev/null && wait "$dpid" 2>/dev/null || true
    [ -n "$spid" ] && kill -TERM "$spid" 2>/dev/null && wait "$spid" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

sock=$dir/lcd.sock
esc=$(printf '%s' "$sock" | sed 's/[\\&|]/\\&/g')
sed "s|Port *'[^']*'|Port '$esc'|" "$src" > "$dir/velmora.conf"
simopts=$(sed -n 's/^# velmora-sim: //p' "$src" | head -n 1)
# shellcheck disable=SC2086 # the options are words
"$build/velmora-sim" $simopts -t -p "$dir/shot.png" "$sock" > /dev/null &
spid=$!
i=0
while [ ! -S "$sock" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
"$build/velmora" -F -q -f "$dir/velmora.conf" &
dpid=$!
sleep 3   # a CPU share needs two samples, the bar its first update
kill -USR1 "$spid"
i=0
while [ ! -s "$dir/shot.png" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
cp "$dir/shot.png" "$out"
echo "wrote $out"
