#!/bin/bash
# CPU per update, private memory and display traffic of the daemon on the layouts users
# write, each beside bench/floor.c run in the same window (bench/README.md).
# Usage: bench/ratio.sh [build-dir [daemon]]   (default: build, its velmora)
# Environment: WARM (s, default 8), SPAN (s, default 30), CASES (default: all of
# demo user20x4-pp user20x4-i2c user16x2-i2c).
# Per case: the daemon (-F -q) drives velmora-sim (--stats counts what the controllers
# took; the I2C bus at 100 kHz), the floor runs beside it; after WARM s the CPU time of
# both (schedstat: user + system, ns) is taken, again after SPAN s. One update is one
# pass of the layout (every widget every 100 ms, so 10 per second).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
velmora=${2:-$build/velmora}
sim=$build/velmora-sim
warm=${WARM:-8}
span=${SPAN:-30}
cases=${CASES:-demo user20x4-pp user20x4-i2c user16x2-i2c}
[ -x "$velmora" ] && [ -x "$sim" ] || { echo "ratio: no $velmora or $sim (build first)" >&2; exit 1; }

tmp=$(mktemp -d /tmp/velmora-ratio-XXXXXX)
daemon= simpid= floorpid=
cleanup() {
    for p in "$daemon" "$floorpid" "$simpid"; do
        if [ -n "$p" ]; then kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; fi
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
umask 077
cc -O2 -Wall -Wextra -o "$tmp/floor" "$here/floor.c"

backpack_wires="-w RS=DB0 -w RW=DB1 -w ENABLE=DB2 -w BACKLIGHT=DB3 -w D4=DB4 -w D5=DB5 -w D6=DB6 -w D7=DB7"
# the 20x4 on the backpack: the same widgets, the display section of the 16x2's bus
sed -n '/^Display LCD {/,/^}/p' "$here/user16x2.conf" | sed "s/Size '16x2'/Size '20x4'/" > "$tmp/i2c-display"
awk -v d="$tmp/i2c-display" 'BEGIN { while ((getline l < d) > 0) disp = disp l "\n" }
    /^Display LCD \{/ { skip = 1; printf "%s", disp } !skip { print } skip && /^}/ { skip = 0 }' \
    "$here/user20x4.conf" > "$tmp/user20x4-i2c.conf"

cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
ticks() { awk '{ print $14 + $15 " " $14 " " $15 }' "/proc/$1/stat"; }  # user+system, user, system
private_kb() { awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s }' "/proc/$1/smaps_rollup"; }
hwm_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
field() { sed -n "s/.*\b$1=\([0-9]*\).*/\1/p" "$2"; }

echo "machine: $(uname -srm); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); $(nproc) CPUs"
echo "date:    $(date -u '+%Y-%m-%d %H:%M UTC'); daemon $velmora; warm-up $warm s, span $span s"
for c in $cases; do
    case $c in
        demo) conf=$here/demo.conf simargs="--lenient" ;;
        user20x4-pp) conf=$here/user20x4.conf simargs="" ;;
        user20x4-i2c) conf=$tmp/user20x4-i2c.conf simargs="-b i2c $backpack_wires" ;;
        user16x2-i2c) conf=$here/user16x2.conf simargs="-b i2c -s 16x2 $backpack_wires" ;;
        *) echo "ratio: unknown case $c" >&2; exit 2 ;;
    esac
    rm -f "$tmp/lcd.sock" "$tmp/stats"
    # shellcheck disable=SC2086
    "$sim" $simargs -t --stats "$tmp/stats" "$tmp/lcd.sock" >/dev/null 2>&1 &
    simpid=$!
    for _ in $(seq 50); do [ -S "$tmp/lcd.sock" ] && break; sleep 0.1; done
    sed -e "s|'/dev/parport0'|'$tmp/lcd.sock'|" -e "s|'/dev/i2c-1'|'$tmp/lcd.sock'|" "$conf" > "$tmp/run.conf"
    "$velmora" -F -q -f "$tmp/run.conf" >/dev/null 2>"$tmp/stderr" &
    daemon=$!
    "$tmp/floor" >/dev/null 2>&1 &
    floorpid=$!
    sleep "$warm"
    d0=$(cpu_ns "$daemon") f0=$(cpu_ns "$floorpid")
    read -r dt0 du0 ds0 <<<"$(ticks "$daemon")"
    read -r ft0 fu0 fs0 <<<"$(ticks "$floorpid")"
    sleep "$span"
    d1=$(cpu_ns "$daemon") f1=$(cpu_ns "$floorpid")
    read -r dt1 du1 ds1 <<<"$(ticks "$daemon")"
    read -r ft1 fu1 fs1 <<<"$(ticks "$floorpid")"
    dp=$(private_kb "$daemon") dh=$(hwm_kb "$daemon") fp=$(private_kb "$floorpid") fh=$(hwm_kb "$floorpid")
    kill -TERM "$daemon"; wait "$daemon" || true; daemon=
    kill -TERM "$floorpid"; wait "$floorpid" || true; floorpid=
    kill -TERM "$simpid"; wait "$simpid" || true; simpid=
    updates=$((span * 10))
    dcpu=$(( (d1 - d0) / updates / 1000 )) fcpu=$(( (f1 - f0) / updates / 1000 ))
    echo
    echo "$c ($(basename "$conf"), sim $simargs):"
    printf '  CPU per update (user+system): daemon %d us, floor %d us, ratio %s\n' "$dcpu" "$fcpu" \
        "$(awk -v a="$dcpu" -v b="$fcpu" 'BEGIN { printf "%.2f", b ? a / b : 0 }')"
    echo "  ticks over the span (user+system, user, system): daemon $((dt1 - dt0)) $((du1 - du0)) $((ds1 - ds0))," \
        "floor $((ft1 - ft0)) $((fu1 - fu0)) $((fs1 - fs0))"
    echo "  private memory (Private_Clean + Private_Dirty): daemon $dp kB (VmHWM $dh kB), floor $fp kB (VmHWM $fh kB)"
    if [ -s "$tmp/stats" ]; then
        s=$tmp/stats
        minutes=$(awk -v ms="$(field span_ms "$s")" 'BEGIN { print ms / 60000 }')
        awk -v i="$(field instr "$s")" -v d="$(field data "$s")" -v ch="$(field changed "$s")" \
            -v g="$(field glyphs "$s")" -v m="$minutes" -v b="$(field bursts "$s")" -v lb="$(field long_bursts "$s")" \
            -v bb="$(field bus_bytes "$s")" -v v="$(field violations "$s")" 'BEGIN {
            printf "  display (whole run, start-up included): %d instructions + %d data bytes; %.2f controller bytes per changed cell;\n", i, d, ch ? (i + d) / ch : 0
            printf "    %.1f glyph definitions per minute; %d bursts, %d of them over 100 ms (%.2f%%); %d expander bytes; %d violations\n", m ? g / m : 0, b, lb, b ? 100 * lb / b : 0, bb, v }'
    fi
done
