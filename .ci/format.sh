#!/bin/sh
# clang-format-14 with the style of .clang-format (sim/ and tests/sim/ have their own)
# over every C and C++ source in the checkout; fails on any line it would change.
# Usage: .ci/format.sh [-i] [FILE...]   (-i: rewrite the files instead)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
format=${CLANG_FORMAT:-clang-format-14}
command -v "$format" >/dev/null || { echo "format: $format is missing (make deps)" >&2; exit 1; }
mode="--dry-run -Werror"
if [ "${1:-}" = "-i" ]; then
    mode="-i"
    shift
fi
cd "$root" || exit 1
if [ $# -eq 0 ]; then
    set -- $(find src sim tests bench fuzz -name corpus -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print | sort)
fi
# shellcheck disable=SC2086
printf '%s\n' "$@" | xargs -n 32 "$format" $mode --style=file
status=$?
[ $status -eq 0 ] && [ "$mode" != "-i" ] && echo "format: $# files as .clang-format says"
exit $status
