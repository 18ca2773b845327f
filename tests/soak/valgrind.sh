#!/bin/bash
# The daemon under valgrind --leak-check=full for a while (30 s by default) against
# velmora-sim: the demo widgets, an exec worker, a bar, an icon and a GPO, stopped
# with SIGTERM. Passes when valgrind reports no error and no leak of any kind.
# usage: tests/soak/valgrind.sh [-d SECONDS] [-b BUILD-DIR]   (VG_KEEP=1 keeps the logs)
set -u

top=$(cd "$(dirname "$0")/../.." && pwd)
duration=30
build=$top/build
while getopts "d:b:" o; do
    case $o in
    d) duration=$OPTARG ;;
    b) build=$OPTARG ;;
    *) echo "usage: $0 [-d seconds] [-b build-dir]" >&2; exit 2 ;;
    esac
done
case $build in /*) ;; *) build=$PWD/$build ;; esac
velmora=$build/velmora
sim=$build/velmora-sim
for f in "$velmora" "$sim"; do
    [ -x "$f" ] || { echo "valgrind: $f is missing" >&2; exit 2; }
done
command -v valgrind > /dev/null || { echo "valgrind: valgrind is not installed" >&2; exit 2; }
if nm "$velmora" 2> /dev/null | grep -q __asan_init; then
    echo "valgrind: $velmora is built with AddressSanitizer; use a plain build" >&2
    exit 2
fi
# memcheck replaces malloc and the string functions only in the shared C library: in
# a static program it sees no allocation and flags the word-wise string reads.
if ! readelf -lW "$velmora" 2> /dev/null | grep -q INTERP; then
    echo "valgrind: $velmora is linked statically; use a dynamic build" >&2
    exit 2
fi

umask 077
dir=$(mktemp -d /tmp/velmora-valgrind-XXXXXX)
sock=$dir/lcd.sock
conf=$dir/velmora.conf
simpid=
vpid=
cleanup() {
    [ -n "$vpid" ] && kill -KILL "$vpid" 2> /dev/null
    [ -n "$simpid" ] && kill -TERM "$simpid" 2> /dev/null
    wait 2> /dev/null
    if [ "${VG_KEEP:-0}" = 1 ]; then echo "valgrind: logs kept in $dir"; else rm -rf "$dir"; fi
}
trap cleanup EXIT

sed -e "s|'/dev/parport0'|'$sock'|" -e "s|^    Size '20x4'|    Size '20x4'\n    Icons 1\n    GPOs 1\n    Wire.GPO 'INIT'|" \
    -e "s|^    Row4.Col9 'Uptime'|    Row4.Col9 'Uptime'\n    Row4.Col20 'Heart'\n    Row3.Col20 'Cmd'\n    GPO1 'Busy'|" \
    "$top/bench/demo.conf" > "$conf"
cat >> "$conf" << 'EOF'
Widget Cmd {
    class 'text'
    expression exec('echo 7', 200)
    width 1
    update 100
}
Widget Heart {
    class 'icon'
    speed 100
    Bitmap {
        Row1 '.....|.*.*.'
        Row2 '.*.*.|*****'
        Row3 '*****|*****'
        Row4 '.***.|.***.'
        Row5 '..*..|..*..'
        Row6 '.....|.....'
        Row7 '.....|.....'
        Row8 '.....|.....'
    }
}
Widget Busy {
    class 'gpo'
    expression proc_stat::cpu('busy', 500) > 50
    update 100
}
EOF

"$sim" --lenient -w GPO=INIT -t -d "$dir/dump" "$sock" > /dev/null 2>&1 &
simpid=$!
for _ in $(seq 50); do [ -S "$sock" ] && break; sleep 0.1; done

supp=()
[ -f "$top/tests/soak/valgrind.supp" ] && supp=(--suppressions="$top/tests/soak/valgrind.supp")
valgrind --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all --error-exitcode=99 \
    --child-silent-after-fork=yes --track-fds=yes "${supp[@]}" --log-file="$dir/valgrind.log" \
    "$velmora" -F -q -f "$conf" > "$dir/velmora.log" 2>&1 &
vpid=$!
sleep "$duration"
kill -TERM "$vpid"
status=0
for _ in $(seq 200); do kill -0 "$vpid" 2> /dev/null || break; sleep 0.1; done
wait "$vpid" || status=$?
vpid=

log=$dir/valgrind.log
grep -E "ERROR SUMMARY|in use at exit|definitely|indirectly|possibly|still reachable|FILE DESCRIPTORS" "$log" |
    sed 's/^==[0-9]*== */valgrind: /'
fail=0
[ "$status" = 0 ] || { echo "valgrind: FAIL: exit status $status"; fail=1; }
grep -q "ERROR SUMMARY: 0 errors" "$log" || { echo "valgrind: FAIL: errors reported"; fail=1; }
grep -q -E "All heap blocks were freed|in use at exit: 0 bytes|still reachable: 0 bytes" "$log" || { echo "valgrind: FAIL: memory left at exit"; fail=1; }
if [ "$fail" != 0 ]; then
    sed -n '/HEAP SUMMARY/,$p' "$log" | head -80
    echo "valgrind: FAIL"
    exit 1
fi
echo "valgrind: PASS"
