#!/bin/bash
# A load that comes and goes, so that the CPU share (and with it the text and the bar of
# the layouts) keeps moving while bench/ratio.sh measures (bench/README.md).
# Usage: bench/load.sh [loaders (default 4) [seconds (default 60)]]
# Each loader spins for a while and sleeps for a while, each with its own rhythm.
n=${1:-4}; d=${2:-60}
for i in $(seq $n); do
  t=$(awk -v i=$i 'BEGIN{printf "%.1f", 0.2 + 0.3*i}'); s=$(awk -v i=$i 'BEGIN{printf "%.1f", 0.2 + 0.13 * ((i * 7) % 6)}')
  timeout $d sh -c "while :; do timeout $t sh -c 'while :; do :; done'; sleep $s; done" &
done
wait
