#!/bin/sh
# Builds the libFuzzer targets with clang and runs each one for a bounded time, JOBS side by side, on a
# copy of its seed corpus, so the repository stays clean. Exits non-zero when any
# target finds a crash, a leak, undefined behaviour or a time-out, or fails to build.
#
#   fuzz/run.sh [-j JOBS] BUILD_DIR SECONDS [TARGET...]
#
# TARGET is a name such as cfg_fuzz; without any, every fuzz/*_fuzz.cpp runs.
# Inputs that fail are kept in BUILD_DIR/fuzz-findings/TARGET/ for reproduction:
#   BUILD_DIR/TARGET BUILD_DIR/fuzz-findings/TARGET/crash-...
set -u

jobs=4
if [ "${1:-}" = "-j" ]; then
    jobs=$2
    shift 2
fi
if [ $# -lt 2 ]; then
    echo "usage: $0 [-j JOBS] BUILD_DIR SECONDS [TARGET...]" >&2
    exit 2
fi
build=$1
seconds=$2
shift 2

src=$(cd "$(dirname "$0")/.." && pwd)

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_WERROR=ON >/dev/null || exit 1
cmake --build "$build" -j "$jobs" || exit 1

if [ $# -eq 0 ]; then
    for f in "$src"/fuzz/*_fuzz.cpp; do
        set -- "$@" "$(basename "$f" .cpp)"
    done
fi

# The longest input worth trying for each target: about the largest text the parser
# is given in the daemon (a reply or page buffer, a /proc file, an expression line).
max_len() {
    case $1 in
    expr_fuzz) echo 1024 ;;
    replies_fuzz) echo 1024 ;;
    text_layer_fuzz) echo 512 ;;
    kvv_fuzz) echo 8192 ;;
    *) echo 4096 ;;
    esac
}

# Recoverable UBSan checks halt too, and leaks are reported at the end of every run.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export ASAN_OPTIONS UBSAN_OPTIONS

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-fuzz-run.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT INT TERM

# One target's run; its verdict goes to $work/$target.result, its report to .out.
run_one() {
    target=$1
    exe="$build/$target"
    out="$work/$target.out"
    if [ ! -x "$exe" ]; then
        echo "fuzz: $target was not built" >"$out"
        echo failed >"$work/$target.result"
        return
    fi
    corpus="$work/$target"
    findings="$build/fuzz-findings/$target"
    mkdir -p "$corpus" "$findings"
    seeds="$src/fuzz/corpus/${target%_fuzz}"
    if [ -d "$seeds" ]; then
        cp -R "$seeds"/. "$corpus"/
    fi
    log="$work/$target.log"
    "$exe" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
        "$corpus" >"$log" 2>&1
    rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    if [ $rc -ne 0 ]; then
        { echo "fuzz: $target FAILED (status $rc); the end of its log:"; tail -n 60 "$log"; } >"$out"
        echo failed >"$work/$target.result"
    else
        echo "fuzz: $target ok: ${runs:-?} runs, ${rate:-?} exec/s" >"$out"
        echo ok >"$work/$target.result"
    fi
}

# The targets run side by side, JOBS at a time: each batch takes SECONDS.
failed=""
set -- "$@" ""
batch=""
n=0
for target in "$@"; do
    if [ -n "$target" ]; then
        echo "fuzz: $target for $seconds s"
        run_one "$target" &
        batch="$batch $target"
        n=$((n + 1))
    fi
    if [ $n -ge "$jobs" ] || { [ -z "$target" ] && [ $n -gt 0 ]; }; then
        wait
        for t in $batch; do
            if [ "$(cat "$work/$t.result" 2>/dev/null)" = ok ]; then
                cat "$work/$t.out"
            else
                cat "$work/$t.out" >&2
                failed="$failed $t"
            fi
        done
        batch=""
        n=0
    fi
done

if [ -n "$failed" ]; then
    echo "fuzz: findings in:$failed (inputs under $build/fuzz-findings/)" >&2
    exit 1
fi
exit 0
