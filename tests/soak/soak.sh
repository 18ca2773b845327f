#!/bin/bash
# Soak: the daemon against velmora-sim with 40 widgets of every class updating every
# 10 to 100 ms, 16 exec workers and a SIGHUP restart every 10 s, for a given time.
# Every few seconds it samples the daemon's RSS, open descriptors, child processes and
# the SysV segments and semaphore sets of the daemon and its workers; after the warm-up
# none of them may grow, and after the stop nothing may be left.
# usage: tests/soak/soak.sh [-d SECONDS] [-b BUILD-DIR] [-i SAMPLE-SECONDS]
#   defaults: 3600 s, build/, a sample every 5 s; SOAK_KEEP=1 keeps the work directory.
set -u

top=$(cd "$(dirname "$0")/../.." && pwd)
duration=3600
build=$top/build
every=5
while getopts "d:b:i:" o; do
    case $o in
    d) duration=$OPTARG ;;
    b) build=$OPTARG ;;
    i) every=$OPTARG ;;
    *) echo "usage: $0 [-d seconds] [-b build-dir] [-i sample-seconds]" >&2; exit 2 ;;
    esac
done
case $build in /*) ;; *) build=$PWD/$build ;; esac
velmora=$build/velmora
sim=$build/velmora-sim
for f in "$velmora" "$sim"; do
    [ -x "$f" ] || { echo "soak: $f is missing" >&2; exit 2; }
done
# Under AddressSanitizer freed memory sits in quarantine and the RSS climbs by design:
# there only descriptors, processes and IPC are judged.
judge_rss=1
ldd "$velmora" 2>/dev/null | grep -q -E 'libasan|libclang_rt.asan' && judge_rss=0
nm "$velmora" 2>/dev/null | grep -q __asan_init && judge_rss=0
# warm-up: a quarter of the run, at least 20 s (the 64-sample histories fill, workers start)
warm=$((duration / 4))
[ "$warm" -lt 20 ] && warm=20
[ "$warm" -ge "$duration" ] && { echo "soak: a run needs more than $warm s" >&2; exit 2; }

umask 077
dir=$(mktemp -d /tmp/velmora-soak-XXXXXX)
sock=$dir/lcd.sock
conf=$dir/velmora.conf
log=$dir/velmora.log
samples=$dir/samples
simpid=
vpid=
fail=0

say() { echo "soak: $*"; }
bad() { echo "soak: FAIL: $*"; fail=1; }

cleanup() {
    # a stop first, so that the daemon removes its workers' segments and semaphores
    if [ -n "$vpid" ] && kill -TERM "$vpid" 2> /dev/null; then
        for _ in $(seq 30); do kill -0 "$vpid" 2> /dev/null || break; sleep 0.1; done
        kill -KILL "$vpid" 2> /dev/null
    fi
    [ -n "$simpid" ] && kill -TERM "$simpid" 2>/dev/null
    wait 2>/dev/null
    if [ "${SOAK_KEEP:-0}" = 1 ]; then say "work directory kept: $dir"; else rm -rf "$dir"; fi
}
trap cleanup EXIT

# --- configuration: 40 widgets --------------------------------------------------
{
    cat <<EOF
Display 'LCD'
Layout 'Soak'
Display LCD {
    Driver 'HD44780'
    Port '$sock'
    Size '20x4'
    Icons 2
    GPOs 4
    Wire.GPO 'INIT'
}
EOF
    n=0
    # 16 exec widgets, one worker each
    for i in $(seq 1 16); do
        n=$((n + 1))
        echo "Widget W$n {
    class 'text'
    expression exec('echo $i; date +%N', $((100 + i * 10)))
    width 5
    update $((10 + (i * 6) % 91))
}"
    done
    # 10 text widgets on the host's files, the clock and the language
    exprs=("proc_stat::cpu('busy', 500)" "meminfo('MemFree')" "loadavg(1)" "uptime('%H:%M:%S')"
        "netdev('.*', 'Rx_bytes', 500)" "strftime('%S', time())" "diskstats('.*', 'read_sectors', 500)"
        "statfs('/', 'bavail')" "uname('machine') . cpuinfo('model name')" "file::readline('/proc/loadavg', 1)")
    for e in "${exprs[@]}"; do
        n=$((n + 1))
        echo "Widget W$n {
    class 'text'
    expression $e
    precision 1
    width 6
    update $((10 + (n * 13) % 91))
}"
    done
    # 6 bars, 2 icons, 4 GPOs, 2 timers (keypad bindings have no class on this driver)
    for i in 1 2 3 4 5 6; do
        n=$((n + 1))
        echo "Widget W$n {
    class 'bar'
    expression test::bar(0, 100, 0, $i)
    expression2 proc_stat::cpu('system', 200)
    min 0
    max 100
    length $((2 + i))
    direction '$(echo E W E W E W | cut -d' ' -f$i)'
    update $((10 + i * 15))
}"
    done
    for i in 1 2; do
        n=$((n + 1))
        echo "Widget W$n {
    class 'icon'
    speed $((50 * i))
    Bitmap {
        Row1 '*....|.*...|..*..'
        Row2 '.*...|..*..|...*.'
        Row3 '..*..|...*.|....*'
        Row4 '...*.|....*|*....'
        Row5 '....*|*....|.*...'
        Row6 '*....|.*...|..*..'
        Row7 '.*...|..*..|...*.'
        Row8 '..*..|...*.|....*'
    }
}"
    done
    for i in 1 2 3 4; do
        n=$((n + 1))
        echo "Widget W$n {
    class 'gpo'
    expression test::onoff($i)
    update $((20 * i))
}"
    done
    for i in 1 2; do
        n=$((n + 1))
        echo "Widget W$n {
    class 'timer'
    expression t$i = (t$i + 1) % 1000
    update $((10 * i))
}"
    done
    echo "Variables {
    t1 0
    t2 0
}"
    # the layout: rows of text and bars on three layers, icons, outputs, timers
    echo "Layout Soak {"
    for l in 0 1 2; do
        echo "    Layer $l {"
        for i in $(seq 1 16); do
            [ $((i % 3)) = "$l" ] && echo "        Row$(((i - 1) % 4 + 1)).Col$(((i - 1) / 4 * 5 + 1)) 'W$i'"
        done
        for i in $(seq 17 26); do
            [ $((i % 3)) = "$l" ] && echo "        Row$(((i - 17) % 4 + 1)).Col$(((i - 17) / 4 * 6 + 1)) 'W$i'"
        done
        echo "    }"
    done
    for i in $(seq 27 32); do echo "    Row$(((i - 27) % 4 + 1)).Col$(((i - 27) / 4 * 9 + 3)) 'W$i'"; done
    echo "    Row1.Col20 'W33'"
    echo "    Row4.Col20 'W34'"
    for i in 1 2 3 4; do echo "    GPO$i 'W$((34 + i))'"; done
    echo "    Timer1 'W39'"
    echo "    Timer2 'W40'"
    echo "}"
} > "$conf"

# --- run ---------------------------------------------------------------------------
"$sim" -s 20x4 -w GPO=INIT -t -d "$dir/dump" "$sock" > /dev/null 2>&1 &
simpid=$!
for _ in $(seq 50); do [ -S "$sock" ] && break; sleep 0.1; done
[ -S "$sock" ] || { bad "the simulator did not start"; exit 1; }

t0=$(date +%s)
"$velmora" -F -q -f "$conf" > "$log" 2>&1 &
vpid=$!
say "daemon $vpid, simulator $simpid, $duration s (warm-up $warm s), directory $dir"

pids_file=$dir/pids
echo "$vpid" > "$pids_file"

# Children of a process; one that ends while the list is read is skipped.
children() {
    local f line
    for f in /proc/[0-9]*/stat; do
        { read -r line < "$f"; } 2> /dev/null || continue
        # the fields after the command name: state, parent, ...
        line=${line##*) }
        set -- $line
        [ "${2:-}" = "$parent" ] && { f=${f#/proc/}; echo "${f%/stat}"; }
    done
}
# Segments created by, and semaphore sets last used by, any process of ours since the
# start (process numbers are reused, so older sets are not counted).
ipc_ours() {
    awk -v t0="$t0" 'NR == FNR { ours[$1] = 1; next } FNR > 1 && ($5 in ours) && $14 >= t0 { n++ } END { print n + 0 }' \
        "$pids_file" /proc/sysvipc/shm
}
sem_ours() {
    local n=0 id pid
    for id in $(awk -v t0="$t0" 'NR > 1 && $10 >= t0 { print $2 }' /proc/sysvipc/sem); do
        pid=$(ipcs -s -i "$id" 2>/dev/null | awk '$1 == "0" && NF >= 5 { print $5 }')
        grep -qx "${pid:--1}" "$pids_file" && n=$((n + 1))
    done
    echo $n
}

# Every worker of every restart is noted twice a second, so that what it leaves is
# found however short it lived.
(
    while kill -0 "$vpid" 2> /dev/null; do
        parent=$vpid children >> "$pids_file"
        sleep 0.5
    done
) &
watcher=$!

start=$(date +%s)
next_hup=$((start + 10))
hups=0
: > "$samples"
while :; do
    now=$(date +%s)
    [ $((now - start)) -ge "$duration" ] && break
    if ! kill -0 "$vpid" 2>/dev/null; then bad "the daemon ended early"; break; fi
    kids=$(parent=$vpid children)
    echo "$kids" >> "$pids_file"
    sort -u -o "$pids_file" "$pids_file"
    rss=$(awk '$1 == "VmRSS:" { print $2 }' /proc/$vpid/status 2>/dev/null)
    fds=$(ls /proc/$vpid/fd 2>/dev/null | wc -l)
    nkids=$(echo "$kids" | grep -c . || true)
    echo "$((now - start)) ${rss:-0} $fds $nkids $(ipc_ours) $(sem_ours)" >> "$samples"
    # sampled before the restart, so that most samples see a running daemon
    if [ "$now" -ge "$next_hup" ]; then
        kill -HUP "$vpid"
        hups=$((hups + 1))
        next_hup=$((now + 10))
    fi
    sleep "$every"
done

# --- verdict -------------------------------------------------------------------------
# Columns: seconds rss_kB fds children shm sem. A restart briefly has fewer of
# everything; growth is a maximum in the second half after the warm-up above the
# maximum of the first half (RSS: 10%).
awk -v warm="$warm" -v split_at=$(((warm + duration) / 2)) -v judge_rss="$judge_rss" '
    $1 < warm { next }
    $1 < split_at { for (c = 2; c <= 6; c++) if ($c > base[c]) base[c] = $c; nb++; next }
    { for (c = 2; c <= 6; c++) if ($c > late[c]) late[c] = $c; nl++ }
    END {
        split("x rss fds children shm sem", name, " ")
        if (nb == 0 || nl == 0) { print "soak: FAIL: too few samples after the warm-up"; exit 1 }
        bad = 0
        for (c = 2; c <= 6; c++) {
            limit = (c == 2) ? base[c] * 1.10 : base[c]
            printf "soak: %-8s after warm-up at most %d, later at most %d\n", name[c], base[c], late[c]
            if (c == 2 && !judge_rss) { print "soak: rss not judged under AddressSanitizer"; continue }
            if (late[c] > limit) { print "soak: FAIL: " name[c] " grew"; bad = 1 }
        }
        exit bad
    }' "$samples" || fail=1

kill -TERM "$vpid"
status=0
for _ in $(seq 100); do kill -0 "$vpid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$vpid" 2>/dev/null; then
    bad "the daemon did not stop within 5 s"
else
    wait "$vpid"
    status=$?
fi
vpid=
wait "$watcher" 2> /dev/null
sort -u -o "$pids_file" "$pids_file"
[ "$status" = 0 ] || bad "exit status $status"
say "$hups restarts; $(wc -l < "$samples") samples"

sleep 0.5
# the daemon's workers carry the configuration's path in their command line
left=0
for f in /proc/[0-9]*/cmdline; do
    mapfile -d '' -t args 2> /dev/null < "$f" || continue
    [[ " ${args[*]} " == *"$conf"* ]] && left=$((left + 1))
done
[ "$left" = 0 ] || bad "$left processes of the daemon are still running"
[ "$(ipc_ours)" = 0 ] || bad "$(ipc_ours) shared-memory segments left"
[ "$(sem_ours)" = 0 ] || bad "$(sem_ours) semaphore sets left"
errors=$(grep -c -i -E "error|failed|full" "$log" || true)
[ "$errors" = 0 ] || { bad "$errors error messages"; grep -i -E "error|failed|full" "$log" | sort | uniq -c | head; }

[ "$fail" = 0 ] && say "PASS" || say "FAIL"
exit $fail
