#!/usr/bin/env bash
# What the port trace (TREVIK_TRACE) and the waveform (TREVIK_VCD) cost an
# unpaced run on the simulated board: command "6" (one batch of 1000 timed
# pulses, about 380000 accesses; and ten batches) and the whole command
# table ("1" to "7"), each run without a file, with the trace, with the
# waveform and with both.
# The files go to a scratch folder on the disk of /tmp. A figure, not a
# test: nothing here fails on a slow machine.
#
# usage: bench/outputs.sh [CALTEST] [RUNS]   (default: build/caltest, 5 runs)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
caltest=${1:-$top/build/caltest}
runs=${2:-5}
[ -f "$caltest" ] && [ -x "$caltest" ] || { echo "no caltest at $caltest (build it first)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
TIMEFORMAT='%U %S'

# seconds KEYS SETTINGS...: the least CPU time (user + system) of $runs runs;
# CPU time, not wall time, so that other load on the machine counts less.
seconds() {
    local keys=$1 best="" took
    shift
    for _ in $(seq "$runs"); do
        rm -f "$scratch"/*
        { time (printf '%s' "$keys" | env TREVIK_PACE=0 "$@" timeout -k 5 600 "$caltest" \
            > /dev/null 2>&1 || true); } 2> "$scratch/time"
        took=$(awk '{ printf "%.3f", $1 + $2 }' "$scratch/time")
        if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
    done
    echo "$best"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "unpaced (TREVIK_PACE=0), least CPU time (user + system) of $runs runs"
for row in "command 6, one batch|6.q" "command 6, ten batches|6xxxxxxxxx.q" \
    "command table 1 to 7|12 3 45nnn6.7q"; do
    label=${row%%|*}
    keys=${row#*|}
    plain=$(seconds "$keys")
    trace=$(seconds "$keys" TREVIK_TRACE="$scratch/trace")
    trace_size=$(stat -c %s "$scratch/trace" 2> /dev/null || echo 0)
    wave=$(seconds "$keys" TREVIK_VCD="$scratch/run.vcd")
    wave_size=$(stat -c %s "$scratch/run.vcd" 2> /dev/null || echo 0)
    both=$(seconds "$keys" TREVIK_TRACE="$scratch/trace" TREVIK_VCD="$scratch/run.vcd")
    echo "  $label:"
    echo "    no file:           $plain s"
    echo "    TREVIK_TRACE:      $trace s ($(ratio "$trace" "$plain") x, $trace_size bytes)"
    echo "    TREVIK_VCD:        $wave s ($(ratio "$wave" "$plain") x, $wave_size bytes)"
    echo "    both:              $both s ($(ratio "$both" "$plain") x)"
done
