#!/usr/bin/env bash
# Wall-clock figures of the two long commands on the simulated board.
# Unpaced (TREVIK_PACE=0) virtual time runs as fast as the host allows;
# paced (TREVIK_PACE=1) it is kept to the wall clock, where a batch of
# command "6" should take 10 s and each LED of command "7" 2 s. So each
# figure is also given as a ratio: unpaced against paced, paced against the
# time announced. A figure, not a test: nothing here fails on a slow machine.
#
# usage: bench/commands.sh [BUILD_DIR]   (default: build; built if needed)
set -eu
source "$(dirname "$0")/common.bash"
echo "machine: $(machine)"
bench_build caltest
caltest=$build/caltest

# seconds PACE BOARD KEYS RUNS: the shortest wall time of RUNS runs.
seconds() { best_of "$4" wall_seconds "$3" TREVIK_PACE="$1" TREVIK_BOARD="$2" -- "$caltest"; }
# per A B N: (A - B) / N
per() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.4f", (a - b) / n }'; }

# Ten batches against one: nine batches' difference.
ten_batches=6xxxxxxxxx.q
echo "unpaced (TREVIK_PACE=0), best of 5 runs"
base=$(seconds 0 sim q 5)
one=$(seconds 0 sim 6.q 5)
ten=$(seconds 0 sim "$ten_batches" 5)
leds=$(seconds 0 sim:pod=1 7q 5)
batch=$(per "$ten" "$one" 9)
echo "  start-up and q:                      $base s"
echo "  command 6, one batch, whole command: $(per "$one" "$base" 1) s"
echo "  command 6, per batch of 1000 pulses: $batch s"
echo "  command 7, POD type 1, three LEDs:   $(per "$leds" "$base" 1) s"

echo "paced (TREVIK_PACE=1), one run each"
base=$(seconds 1 sim q 1)
one=$(seconds 1 sim 6.q 1)
two=$(seconds 1 sim 6x.q 1)
leds=$(seconds 1 sim:pod=1 7q 1)
paced_batch=$(per "$two" "$one" 1)
paced_led=$(per "$leds" "$base" 3)
echo "  start-up and q:                      $base s"
echo "  command 6, per batch of 1000 pulses: $paced_batch s (10 s expected)"
echo "  command 6, count and final wait:     $(awk -v o="$one" -v b="$base" -v t="$two" 'BEGIN { printf "%.3f", 2 * o - b - t }') s (1 s measurement + 1.5 s wait)"
echo "  command 7, per LED:                  $paced_led s (2 s expected)"

row "a batch of command 6, unpaced, against paced" \
    "x$(awk -v p="$paced_batch" -v u="$batch" 'BEGIN { printf "%.0f", p / u }') faster (unpaced $batch s, paced $paced_batch s)" \
    "with keys piped (TREVIK_PACE=0) a batch of 10 s is done at once; from a terminal it takes its 10 s, as on the card"
row "paced: a batch of command 6 against 10 s / an LED of command 7 against 2 s" \
    "$(awk -v b="$paced_batch" -v l="$paced_led" 'BEGIN { printf "x%.3f / x%.3f", b / 10, l / 2 }')" \
    "what the program announces as 10 s or 2 s takes that long by your clock"
