#!/bin/bash
# The protocol server's figures: CPU per second and bytes sent to the display per
# screen change while Debian's lcdproc client shows its C M L U T screens, on
# velmora (HD44780 on bench/null_parport.c, a port that only counts, waits cut with
# fuzz 1; the layout hidden so that only the client's screens rotate) and on LCDd
# from the same package (its text driver, whose output is counted), both with 4 s
# per screen. LCDd runs only here, in the foreground on a loopback port, with a
# configuration written below.
# Usage: bench/server_measure.sh [build-dir]   Environment: WARM (s, 10), SPAN (s, 60).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
warm=${WARM:-10}
span=${SPAN:-60}
for p in "$build/velmora" /usr/bin/lcdproc /usr/sbin/LCDd; do
    [ -x "$p" ] || { echo "server_measure: $p missing" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/velmora-server-measure-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
umask 077
cc -O2 -shared -fPIC -Wall -Wextra -o "$tmp/null_parport.so" "$here/null_parport.c" -ldl
: > "$tmp/lcdproc.conf"

# A port nobody listens on now (the kernel's pick, released again).
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# CPU ticks (user + system) of a process.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)


echo "machine: $(uname -srm); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); $(nproc) CPUs"
echo "date:    $(date -u '+%Y-%m-%d %H:%M UTC'); warm-up ${warm} s, span ${span} s, 4 s a screen"

# velmora: the counting port reports its totals when the daemon closes it, so the
# bytes of the span are those of a run with the span minus those of one without.
run_velmora() {
    local seconds=$1 out=$2 port
    port=$(free_port)
    cat > "$tmp/velmora.conf" <<CONF
Display 'LCD'
Display LCD {
    Driver 'HD44780'
    Port '/dev/parport0'
    Size '20x4'
    Timing {
        fuzz 1
    }
}
Widget Own {
    class 'text'
    expression 'velmora'
    width 20
    update 1000
}
Layout L {
    Row1.Col1 'Own'
}
Layout 'L'
Server {
    Port $port
    Duration 4
    Priority 'hidden'
}
CONF
    env LD_PRELOAD="$tmp/null_parport.so" VELMORA_COUNT_OUT="$out" "$build/velmora" -F -q -f "$tmp/velmora.conf" \
        >/dev/null 2>"$tmp/velmora.err" &
    local daemon=$!
    pids+=("$daemon")
    sleep 1
    /usr/bin/lcdproc -f -c "$tmp/lcdproc.conf" -s 127.0.0.1 -p "$port" C M L U T >/dev/null 2>&1 &
    local client=$!
    pids+=("$client")
    sleep "$warm"
    local c0 c1
    c0=$(ticks "$daemon")
    sleep "$seconds"
    c1=$(ticks "$daemon")
    kill -TERM "$client"; wait "$client" 2>/dev/null || true
    kill -TERM "$daemon"; wait "$daemon" 2>/dev/null || true
    echo "$((c1 - c0))"
}
field() { sed -n "s/.*\b$1=\([0-9-]*\).*/\1/p" "$2" | tail -1; }

v_ticks=$(run_velmora "$span" "$tmp/long.count")
run_velmora 0 "$tmp/short.count" >/dev/null
long=$(( $(field instr "$tmp/long.count") + $(field data "$tmp/long.count") ))
short=$(( $(field instr "$tmp/short.count") + $(field data "$tmp/short.count") ))
changes=$((span / 4))
echo
echo "velmora: CPU $(awk -v t="$v_ticks" -v hz="$hz" -v s="$span" 'BEGIN{printf "%.2f ms", 1000*t/hz/s}') per second;" \
     "$((long - short)) bytes to the controller in ${span} s, $(( (long - short) / changes )) per screen change ($changes changes)"

# LCDd with its text driver; its output on standard output is what reaches its display.
port=$(free_port)
cat > "$tmp/LCDd.conf" <<CONF
[server]
DriverPath=/usr/lib/x86_64-linux-gnu/lcdproc/
Driver=text
Bind=127.0.0.1
Port=$port
ReportLevel=1
ReportToSyslog=no
Foreground=yes
WaitTime=4
ServerScreen=no
[text]
Size=20x4
CONF
/usr/sbin/LCDd -c "$tmp/LCDd.conf" -f > "$tmp/lcdd.out" 2>"$tmp/lcdd.err" &
lcdd=$!
pids+=("$lcdd")
sleep 1
/usr/bin/lcdproc -f -c "$tmp/lcdproc.conf" -s 127.0.0.1 -p "$port" C M L U T >/dev/null 2>&1 &
client=$!
pids+=("$client")
sleep "$warm"
b0=$(stat -c %s "$tmp/lcdd.out")
c0=$(ticks "$lcdd")
sleep "$span"
c1=$(ticks "$lcdd")
b1=$(stat -c %s "$tmp/lcdd.out")
kill -TERM "$client"; wait "$client" 2>/dev/null || true
kill -TERM "$lcdd"; wait "$lcdd" 2>/dev/null || true
echo "LCDd:    CPU $(awk -v t="$((c1 - c0))" -v hz="$hz" -v s="$span" 'BEGIN{printf "%.2f ms", 1000*t/hz/s}') per second;" \
     "$((b1 - b0)) bytes of text-driver output in ${span} s, $(( (b1 - b0) / changes )) per screen change ($changes changes)"
