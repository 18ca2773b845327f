#!/bin/bash
# Regenerates dist/velmora-hot.ld, the linker script that gathers the code the
# daemon runs at the front of its text segment (bench/README.md, Memory).
# Usage: bench/hot_text.sh [build-dir]   (default: build-static; configured with
#        -DVELMORA_HOT_TEXT=ON, and with -DVELMORA_STATIC=ON for the C library's share too; needs valgrind,
#        python3, and perf for the second step)
# 1. The daemon runs the demo layout against velmora-sim under callgrind; every
#    input section holding an instruction that ran goes into the list.
# 2. The daemon is relinked with that list and run natively under perf, which
#    records its page faults: a fetch from a section outside the list (code that
#    ran only natively, such as the string functions chosen for this processor)
#    adds it, until a run adds nothing (at most five rounds).
# Environment: SPAN (s per run, default 15).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build-static}" && pwd)
span=${SPAN:-15}
out=$root/dist/velmora-hot.ld
[ -x "$build/velmora" ] && [ -x "$build/velmora-sim" ] ||
    { echo "hot_text: no velmora or velmora-sim in $build (build first)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "hot_text: valgrind is missing" >&2; exit 1; }

tmp=$(mktemp -d /tmp/velmora-hot-XXXXXX)
[ -n "${KEEP:-}" ] && echo "hot_text: keeping $tmp"
simpid=
cleanup() {
    if [ -n "$simpid" ]; then kill -TERM "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; fi
    [ -n "${KEEP:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT
umask 077
sed "s|'/dev/parport0'|'$tmp/lcd.sock'|" "$here/demo.conf" > "$tmp/sim.conf"
libc=$(gcc -print-file-name=libc.a)
if [ -f "$libc" ]; then ar t "$libc" > "$tmp/libc.members"; else : > "$tmp/libc.members"; fi

# start_sim, stop_sim
. "$here/sim.sh"
# Runs "$@" (a daemon command line ending in the binary) for $span seconds and
# stops it with SIGINT, so that its shutdown runs too.
run_daemon() {
    start_sim
    "$@" -F -q -f "$tmp/sim.conf" >/dev/null 2>"$tmp/stderr" &
    local pid=$!
    sleep "$span"
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" || true
    stop_sim
}

# The daemon's link, as ninja runs it, with the list and the map replaced.
link=$(ninja -C "$build" -t commands velmora | tail -1 | sed -e 's/^: && //' -e 's/ && :$//')
case $link in *-Wl,-T,*) ;; *) echo "hot_text: $build links no list (configure it with -DVELMORA_HOT_TEXT=ON)" >&2; exit 1 ;; esac
# relink SCRIPT BINARY: SCRIPT empty links without one.
relink() {
    local script=$1 binary=$2
    local cmd
    cmd=$(printf '%s' "$link" | sed -e "s|-Wl,-Map=[^ ]*|-Wl,-Map=$binary.map|" -e "s| -o velmora | -o $binary |")
    if [ -n "$script" ]; then
        cmd=$(printf '%s' "$cmd" | sed -e "s|-Wl,-T,[^ ]*|-Wl,-T,$script|")
    else
        cmd=$(printf '%s' "$cmd" | sed -e "s|-Wl,-T,[^ ]*||")
    fi
    (cd "$build" && eval "$cmd") 2>&1 | grep -v -e "statically linked applications" -e "in function" || true
}

# callgrind names the object of an address only inside the section called .text:
# the first run is of the daemon linked without the list.
echo "hot_text: callgrind run of ${span} s"
relink "" "$tmp/plain"
run_daemon valgrind --tool=callgrind --dump-instr=yes --compress-pos=no --compress-strings=no \
    --callgrind-out-file="$tmp/cg.out" "$tmp/plain"
python3 "$here/hot_text.py" callgrind "$tmp/plain.map" "$tmp/cg.out" "$tmp/plain" > "$tmp/hits"
echo "hot_text: $(wc -l < "$tmp/hits") sections ran"
python3 "$here/hot_text.py" script "$tmp/hits" "$tmp/libc.members" > "$tmp/hot.ld"

if command -v perf >/dev/null; then
    for round in 1 2 3 4 5; do
        relink "$tmp/hot.ld" "$tmp/velmora"
        run_daemon perf record -q -e page-faults -c 1 -d -o "$tmp/pf.data" "$tmp/velmora"
        python3 "$here/hot_text.py" faults "$tmp/velmora.map" "$tmp/velmora" "$tmp/pf.data" > "$tmp/faults"
        # the faults are named by the relinked objects: compare by section and
        # archive member only (LTO names its partitions anew on every link)
        sed 's|\t/tmp/[^\t]*ltrans[^\t]*$|\tltrans|' "$tmp/hits" | sort -u > "$tmp/known"
        new=$(sed 's|\t/tmp/[^\t]*ltrans[^\t]*$|\tltrans|' "$tmp/faults" | sort -u | comm -13 "$tmp/known" - | wc -l)
        echo "hot_text: native run $round: $new sections faulted outside the list"
        [ "$new" -eq 0 ] && break
        cat "$tmp/faults" >> "$tmp/hits"
        python3 "$here/hot_text.py" script "$tmp/hits" "$tmp/libc.members" > "$tmp/hot.ld"
    done
else
    echo "hot_text: no perf: the list holds only what ran under callgrind"
fi
cp "$tmp/hot.ld" "$out"
echo "hot_text: wrote $out ($(grep -c '^    \*' "$out") patterns)"
