#!/usr/bin/env bash
# What the port trace (TREVIK_TRACE) and the waveform (TREVIK_VCD) cost an
# unpaced run on the simulated board: command "6" (one batch of 1000 timed
# pulses, about 380000 accesses; and ten batches) and the whole command
# table ("1" to "7"), each run without a file, with the trace, with the
# waveform and with both.
# The files go to a scratch folder on the disk of /tmp. A figure, not a
# test: nothing here fails on a slow machine.
#
# usage: bench/outputs.sh [BUILD_DIR] [RUNS]   (default: build, 5 runs; built if needed)
set -eu
source "$(dirname "$0")/common.bash"
echo "machine: $(machine)"
runs=${2:-5}
bench_build caltest
caltest=$build/caltest
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# one_run KEYS SETTINGS...: the CPU time (user + system) of one run, not its
# wall time, so that other load on the machine counts less.
one_run() {
    local keys=$1
    shift
    rm -f "$scratch"/*
    cpu_seconds "$keys" TREVIK_PACE=0 "$@" -- "$caltest"
}
seconds() { best_of "$runs" one_run "$@"; }
costs=()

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
    costs+=("$(ratio "$trace" "$plain") $(ratio "$wave" "$plain") $(ratio "$both" "$plain")")
done
# The costliest of the works for each file.
most=$(printf '%s\n' "${costs[@]}" | awk '{ for (i = 1; i <= 3; i++) if ($i > m[i]) m[i] = $i }
    END { printf "x%.2f / x%.2f / x%.2f", m[1], m[2], m[3] }')
row "whole commands with the trace / the waveform / both, against none (the costliest work)" "$most" \
    "keeping a trace or a waveform makes an unpaced run this much longer, still well under a second a command; a paced run takes its announced time either way"
