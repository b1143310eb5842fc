#!/usr/bin/env bash
# Wall-clock figures of the two long commands on the simulated board.
# Unpaced (TREVIK_PACE=0) virtual time runs as fast as the host allows;
# paced (TREVIK_PACE=1) it is kept to the wall clock, where a batch of
# command "6" should take about 10 s and each LED of command "7" about 2 s.
# A figure, not a test: nothing here fails on a slow machine.
#
# usage: bench/commands.sh [CALTEST]   (default: build-commands/caltest)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
caltest=${1:-$top/build-commands/caltest}
[ -f "$caltest" ] && [ -x "$caltest" ] || { echo "no caltest at $caltest (build it first)" >&2; exit 1; }

# seconds PACE BOARD KEYS RUNS: the shortest wall time of RUNS runs.
seconds() {
    local pace=$1 board=$2 keys=$3 runs=$4 best="" start end took
    for _ in $(seq "$runs"); do
        start=$(date +%s.%N)
        printf '%s' "$keys" | TREVIK_PACE=$pace TREVIK_BOARD=$board "$caltest" > /dev/null || true
        end=$(date +%s.%N)
        took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
        if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
    done
    echo "$best"
}
# per A B N: (A - B) / N
per() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.3f", (a - b) / n }'; }

# Ten batches against one: nine batches' difference.
ten_batches=6xxxxxxxxx.q
echo "unpaced (TREVIK_PACE=0), best of 5 runs"
base=$(seconds 0 sim q 5)
one=$(seconds 0 sim 6.q 5)
ten=$(seconds 0 sim "$ten_batches" 5)
leds=$(seconds 0 sim:pod=1 7q 5)
echo "  start-up and q:                      $base s"
echo "  command 6, one batch, whole command: $(per "$one" "$base" 1) s"
echo "  command 6, per batch of 1000 pulses: $(per "$ten" "$one" 9) s"
echo "  command 7, POD type 1, three LEDs:   $(per "$leds" "$base" 1) s"

echo "paced (TREVIK_PACE=1), one run each"
base=$(seconds 1 sim q 1)
one=$(seconds 1 sim 6.q 1)
two=$(seconds 1 sim 6x.q 1)
leds=$(seconds 1 sim:pod=1 7q 1)
echo "  start-up and q:                      $base s"
echo "  command 6, per batch of 1000 pulses: $(per "$two" "$one" 1) s (about 10 s expected)"
echo "  command 6, count and final wait:     $(awk -v o="$one" -v b="$base" -v t="$two" 'BEGIN { printf "%.3f", 2 * o - b - t }') s (1 s measurement + 1.5 s wait)"
echo "  command 7, per LED:                  $(per "$leds" "$base" 3) s (about 2 s expected)"
