#!/bin/sh
# clang-tidy-14 with the checks of .clang-tidy over every source of src/ and sim/ in the
# checkout, through BUILD-DIR's compile_commands.json; fails on any finding.
# Usage: .ci/tidy.sh BUILD-DIR [FILE...]   (JOBS: parallel runs, default 4)
# Files named in .ci/tidy-pending are left out until their findings are mended.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: .ci/tidy.sh BUILD-DIR [FILE...]}
shift
tidy=${CLANG_TIDY:-clang-tidy-14}
command -v "$tidy" >/dev/null || { echo "tidy: $tidy is missing (make deps)" >&2; exit 1; }
[ -f "$build/compile_commands.json" ] || { echo "tidy: no compile_commands.json in $build" >&2; exit 1; }
cd "$root" || exit 1
if [ $# -eq 0 ]; then
    pending=.ci/tidy-pending
    [ -f "$pending" ] || pending=/dev/null
    set -- $(find src sim -name '*.cpp' | sort | grep -vxF -f "$pending")
fi
# g++ builds pass -ffat-lto-objects, which clang does not know but need not.
printf '%s\n' "$@" | xargs -P "${JOBS:-4}" -n 4 "$tidy" -p "$build" --quiet \
    --extra-arg=-Wno-ignored-optimization-argument --header-filter="$root/(src|sim)/|/layers/" 2>/dev/null
status=$?
[ $status -eq 0 ] && echo "tidy: $# files clean"
exit $status
