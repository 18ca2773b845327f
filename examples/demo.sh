#!/bin/sh
# The velmora demo: velmora-sim draws a simulated HD44780 module in this terminal and
# the real daemon drives it through the simulator's socket. q or Ctrl-C ends both.
# usage: examples/demo.sh [config]   (default examples/demo.conf; BUILD names the build dir)
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-build}
case $build in /*) ;; *) build=$top/$build ;; esac
src=${1:-$top/examples/demo.conf}
sim=$build/velmora-sim
daemon=$build/velmora
for f in "$sim" "$daemon"; do
    [ -x "$f" ] || { echo "demo: $f is missing; run make first" >&2; exit 1; }
done
[ -r "$src" ] || { echo "demo: cannot read $src" >&2; exit 1; }

# A private directory: the configuration must be ours alone (0600), the socket too.
umask 077
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-demo.XXXXXX")
sock=$dir/lcd.sock
conf=$dir/velmora.conf
log=$dir/velmora.log
esc=$(printf '%s' "$sock" | sed 's/[\\&|]/\\&/g')
sed "s|@SOCKET@|$esc|" "$src" > "$conf"
chmod 600 "$conf"
simopts=$(sed -n 's/^# velmora-sim: //p' "$src" | head -n 1)

dpid=
cleanup() {
    # a daemon that ended before the simulator failed: its messages say why
    failed=1
    if [ -n "$dpid" ] && kill -0 "$dpid" 2>/dev/null; then
        failed=0
        kill -TERM "$dpid" 2>/dev/null || true
        i=0
        while kill -0 "$dpid" 2>/dev/null && [ $i -lt 30 ]; do sleep 0.1; i=$((i + 1)); done
        kill -KILL "$dpid" 2>/dev/null || true
    fi
    [ -n "$dpid" ] && wait "$dpid" 2>/dev/null || true
    # on the terminal, not in a leftover file
    if [ "$failed" = 1 ] && [ -s "$log" ]; then
        echo "demo: the daemon's messages:"
        cat "$log"
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap : INT TERM

# The daemon waits for the simulator's socket, then runs in the foreground, its
# messages in the log. The simulator owns the terminal.
(
    i=0
    while [ ! -S "$sock" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    exec "$daemon" -F -f "$conf" > "$log" 2>&1
) &
dpid=$!

# shellcheck disable=SC2086 # the options are words
"$sim" $simopts "$sock" || true
