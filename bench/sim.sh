# The simulated display for the bench scripts, sourced by them. Needs $build (the
# build directory holding velmora-sim) and $tmp (the socket and the dump go there);
# start_sim [simulator options, default --lenient] sets $simpid, stop_sim clears it.
start_sim() {
    rm -f "$tmp/lcd.sock"
    [ $# -gt 0 ] || set -- --lenient
    "$build/velmora-sim" "$@" -t -d "$tmp/dump" "$tmp/lcd.sock" >/dev/null 2>&1 &
    simpid=$!
    for _ in $(seq 50); do [ -S "$tmp/lcd.sock" ] && break; sleep 0.1; done
}
stop_sim() {
    kill -TERM "$simpid"
    wait "$simpid" || true
    simpid=
}
