#!/bin/bash
# The OLED driver's figures on the benchmark's demo layout (bench/README.md): user-space
# instructions per screen update on a simulated SSD1306 against the same layout on the
# HD44780 (callgrind, as bench/measure.sh counts them), the bus time of a full frame and of
# one character (bench/oled_bus.cpp on the model), and the I2C traffic of the steady
# screen from the OLED model's counters.
# Usage: bench/oled.sh [build-dir]   (default: build; needs valgrind)
# Environment: WARM (s, default 10), SPAN (s, default 20).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
velmora=$build/velmora
sim=$build/velmora-sim
warm=${WARM:-10}
span=${SPAN:-20}
[ -x "$velmora" ] && [ -x "$sim" ] || { echo "oled: no $velmora or $sim (build first)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "oled: valgrind is missing" >&2; exit 1; }

tmp=$(mktemp -d /tmp/velmora-oled-XXXXXX)
daemon=
simpid=
cleanup() {
    if [ -n "$daemon" ]; then kill -TERM "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi
    if [ -n "$simpid" ]; then kill -TERM "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

umask 077
sed "s|'/dev/parport0'|'$tmp/lcd.sock'|" "$here/demo.conf" > "$tmp/hd.conf"
# the same widgets and layout on a 128x64 SSD1306 at 0x3C
sed -e "s|Driver 'HD44780'|Driver 'SSD1306'|" -e "s|Port '/dev/parport0'|Port '$tmp/lcd.sock'\n    Device 60|" \
    -e "/Model 'generic'/d" -e "/Size '20x4'/d" "$here/demo.conf" > "$tmp/oled.conf"

# Bus time of a full frame and of one character, from the model's bit timing.
c++ -std=c++20 -O2 -I"$here/.." "$here/oled_bus.cpp" "$here/../sim/oled.cpp" -o "$tmp/oled_bus"

echo "machine: $(uname -srm); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); $(nproc) CPUs"
echo "date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
echo

# start_sim OPTIONS, stop_sim
. "$here/sim.sh"
stop() {
    kill -TERM "$daemon"
    wait "$daemon" || true
    daemon=
}

# Instructions per update (one update is one run of the bar widget, every 100 ms).
count() {
    local conf=$1
    shift
    start_sim "$@"
    valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" --dump-line=no --compress-strings=yes \
        "$velmora" -F -q -f "$conf" >/dev/null 2>"$tmp/stderr" &
    daemon=$!
    sleep "$warm"
    callgrind_control -z "$daemon" >/dev/null 2>&1
    sleep "$span"
    callgrind_control -d "$daemon" >/dev/null 2>&1
    sleep 1
    stop
    stop_sim
    local prof
    prof=$(ls "$tmp"/cg.out.* 2>/dev/null | head -1)
    awk -v count=widget_bar_update -v top=${TOP:-0} -f "$here/callgrind_summary.awk" "$prof" > "$tmp/summary"
    [ "${TOP:-0}" -gt 0 ] && awk -v u="$(awk '$1 == "calls" { print $2 }' "$tmp/summary")" '$1 == "fn" { c = $2; $1 = ""; $2 = ""; printf "    %8d %s\n", c / u, $0 }' "$tmp/summary"
    rm -f "$tmp"/cg.out*
    local updates total
    updates=$(awk '$1 == "calls" { print $2 }' "$tmp/summary")
    total=$(awk '$1 == "total" { print $2 }' "$tmp/summary")
    echo "  updates $updates, Ir $total, per update $((total / updates))"
}
echo "I2C bus time (page windows and data as the driver writes them, 9 bits a byte, start and stop):"
"$tmp/oled_bus" | sed 's/^/  /'
echo

echo "instructions per screen update (callgrind, ${span} s after ${warm} s):"
echo "HD44780 20x4 on velmora-sim --lenient:"
count "$tmp/hd.conf" --lenient
echo "SSD1306 128x64 on velmora-sim -m ssd1306 --i2c-rate 0:"
count "$tmp/oled.conf" -m ssd1306 --i2c-rate 0
echo

# I2C traffic of the steady screen, natively, at 400 kHz.
field() { sed -n "s/^writes \([0-9]*\), bytes \([0-9]*\),.*/\1 \2/p" "$tmp/dump"; }
start_sim -m ssd1306 --i2c-rate 400000
"$velmora" -F -q -f "$tmp/oled.conf" >/dev/null 2>"$tmp/stderr" &
daemon=$!
sleep "$warm"
read -r w0 b0 <<< "$(field)"
sleep "$span"
read -r w1 b1 <<< "$(field)"
stop
stop_sim
writes=$((w1 - w0))
bytes=$((b1 - b0 + writes))  # with each write's address byte
echo "I2C traffic in steady state (${span} s after ${warm} s, SSD1306 at 400 kHz):"
echo "  writes $writes, bus bytes $bytes: $((bytes / span)) bytes/s, $((bytes * 9 / span)) bit times/s"
echo "  first ${warm} s (initialisation and first frame included): writes $w0, bus bytes $((b0 + w0))"
