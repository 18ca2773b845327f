#!/bin/bash
# Performance figures of the daemon on the demo layout (bench/README.md):
#   instructions per screen update (callgrind, steady state), peak RSS,
#   bytes sent to the display per second, time from start to the first frame
#   with -q, and what typical expressions cost to evaluate.
# Usage: bench/measure.sh [build-dir]   (default: build; needs valgrind, cc, readelf)
# The daemon drives velmora-sim (--lenient: the waits are cut to nothing, so the
# simulated controllers must take every write) for the instruction count and the
# memory; transfers and the first frame are counted on bench/null_parport.c, a
# parallel port that only counts.
# Environment: WARM (s, default 10), SPAN (s, default 20), RUNS (first-frame runs, 5).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
velmora=$build/velmora
sim=$build/velmora-sim
warm=${WARM:-10}
span=${SPAN:-20}
runs=${RUNS:-5}
[ -x "$velmora" ] && [ -x "$sim" ] || { echo "measure: no $velmora or $sim (build first)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "measure: valgrind is missing" >&2; exit 1; }

tmp=$(mktemp -d /tmp/velmora-measure-XXXXXX)
daemon=
simpid=
cleanup() {
    if [ -n "$daemon" ]; then kill -TERM "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi
    if [ -n "$simpid" ]; then kill -TERM "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

cc -O2 -shared -fPIC -Wall -Wextra -o "$tmp/null_parport.so" "$here/null_parport.c" -ldl
umask 077
sed "s|'/dev/parport0'|'$tmp/lcd.sock'|" "$here/demo.conf" > "$tmp/sim.conf"
cp "$here/demo.conf" "$tmp/demo.conf"
# the same layout with the default (datasheet) waits
grep -v 'fuzz 1' "$here/demo.conf" > "$tmp/slow.conf"

echo "machine: $(uname -srm); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); $(nproc) CPUs"
echo "date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "daemon:  $velmora ($(stat -c %s "$velmora") bytes)"
echo

# start_sim, stop_sim
. "$here/sim.sh"
# Starts the daemon in the foreground against the simulator; sets $daemon.
start_on_sim() {
    "$@" "$velmora" -F -q -f "$tmp/sim.conf" >/dev/null 2>"$tmp/stderr" &
    daemon=$!
}
# Starts the daemon in the foreground on the null port; sets $daemon.
start() {
    local conf=$1 out=$2
    shift 2
    env LD_PRELOAD="$tmp/null_parport.so" VELMORA_COUNT_OUT="$out" "$@" "$velmora" -F -q -f "$conf" \
        >/dev/null 2>"$tmp/stderr" &
    daemon=$!
}
stop() {
    kill -TERM "$daemon"
    local status=0
    wait "$daemon" || status=$?
    daemon=
    return $status
}
field() { sed -n "s/.*\b$1=\([0-9-]*\).*/\1/p" "$2" | tail -1; }

# 1. Instructions per screen update: zero the counters after the warm-up, dump
#    after the span; one update is one run of the bar widget (every 100 ms).
start_sim
start_on_sim valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" --dump-line=no --compress-strings=yes
sleep "$warm"
callgrind_control -z "$daemon" >/dev/null 2>&1
sleep "$span"
callgrind_control -d "$daemon" >/dev/null 2>&1
sleep 1
stop
prof=$(ls "$tmp"/cg.out.* 2>/dev/null | head -1)
[ -n "$prof" ] || prof=$tmp/cg.out.1
awk -v count=widget_bar_update -v top=25 -f "$here/callgrind_summary.awk" "$prof" > "$tmp/summary"
updates=$(awk '$1 == "calls" { print $2 }' "$tmp/summary")
total=$(awk '$1 == "total" { print $2 }' "$tmp/summary")
own=$total
echo "instructions per screen update (callgrind, ${span} s after ${warm} s):"
echo "  updates $updates, Ir $own"
echo "  per update: $((own / updates))"
echo "  top functions by self cost per update:"
awk -v u="$updates" '$1 == "fn" { c = $2; $1 = ""; $2 = ""; sub(/^  /, ""); printf "    %8d  %s\n", c / u, $0 }' "$tmp/summary"
echo

# 2. Peak RSS, natively, after the sample histories have filled (64 reads).
start_on_sim
sleep 10
rss=$(grep -E '^(VmHWM|VmRSS|RssAnon|RssFile)' /proc/$daemon/status | tr -s ' \t' ' ' | tr '\n' ' ')
# resident kB per mapped file and per anonymous area, with the part of it that is
# private (written) rather than file pages: "name rss (anon)", largest first
maps=$(awk '/^[0-9a-f]+-/ { n = $6; if (n == "") n = "[anon]"; sub(/.*\//, "", n) }
    /^Rss:/ { rss[n] += $2 } /^Anonymous:/ { anon[n] += $2 }
    END { for (n in rss) if (rss[n] > 0) printf "%d %s %d (%d)\n", rss[n], n, rss[n], anon[n] }' /proc/$daemon/smaps |
    sort -rn | cut -d' ' -f2- | paste -sd ';' | sed 's/;/; /g')
stop
stop_sim
sleep 1 &
idle=$!
floor=$(grep VmHWM /proc/$idle/status | tr -s ' \t' ' ')
wait $idle
echo "memory after 10 s: $rss"
echo "  resident kB per mapping (private part): $maps"
echo "  for scale, /bin/sleep on this host: $floor"
echo

# 3. and 4. need the counting port preloaded, which a static daemon does not take
#    (and it would open the real /dev/parport0 instead).
if readelf -lW "$velmora" | grep -q INTERP; then
    # 3. Bytes to the display per second in steady state (after the first frame).
    start "$tmp/demo.conf" "$tmp/bytes.count"
    sleep 10
    stop
    c=$tmp/bytes.count
    bytes=$(( $(field instr "$c") + $(field data "$c") - $(field frame_bytes "$c") ))
    us=$(( $(field close_us "$c") - $(field first_frame_us "$c") ))
    echo "display transfers: first frame $(field frame_bytes "$c") (instructions and characters," \
        "start-up included), then $bytes in $((us / 1000)) ms = $((bytes * 1000000 / us)) per second"
    echo

    # 4. Start to first frame with -q and the default waits, against the sum of
    #    the waits the timing table mandates up to the end of that frame.
    echo "start to first frame with -q, default timing ($runs runs):"
    for i in $(seq "$runs"); do
        start "$tmp/slow.conf" "$tmp/ff.$i"
        sleep 1
        stop
        echo "  run $i: open at $(field first_open_us "$tmp/ff.$i") us, first frame done at" \
            "$(field first_frame_us "$tmp/ff.$i") us; mandatory waits $(field waits_us "$tmp/ff.$i") us" \
            "(of them $(field frame_waits_us "$tmp/ff.$i") us for the frame itself)"
    done
    echo
else
    echo "display transfers and first frame: skipped ($velmora is static, LD_PRELOAD does not reach it)"
    echo
fi

# 5. Expressions: instructions per Eval of a compiled tree (callgrind on the
#    expression benchmark, when it is built).
if [ -x "$build/expr_bench" ]; then
    echo "expression evaluation (instructions per Eval, callgrind):"
    "$build/expr_bench" --benchmark_list_tests=true | while read -r b; do
        # bound at load time, so that no symbol lookup counts towards the first calls
        LD_BIND_NOW=1 valgrind --tool=callgrind --callgrind-out-file="$tmp/expr.out" "$build/expr_bench" \
            --benchmark_filter="^$b\$" --benchmark_min_time=0.01 </dev/null >/dev/null 2>&1 || continue
        awk -v count=Eval -f "$here/callgrind_summary.awk" "$tmp/expr.out" > "$tmp/expr.sum"
        n=$(awk '$1 == "calls" { print $2 }' "$tmp/expr.sum")
        [ "${n:-0}" -gt 0 ] || continue
        cost=$(callgrind_annotate --inclusive=yes --threshold=100 "$tmp/expr.out" 2>/dev/null |
            awk '/:Eval\(void\*, RESULT\*\)/ && !done { gsub(",", "", $1); print $1; done = 1 }' || true)
        [ -n "$cost" ] && printf "  %-28s %6d per Eval (%d calls)\n" "$b" $((cost / n)) "$n"
    done
fi
