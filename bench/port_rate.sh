#!/usr/bin/env bash
# Simulated port accesses a second, unpaced, through the host platform's
# ports (bench/port_rate.cpp, linked against the build's platform and
# simulated machine), against the ISA bus's 1 million a second; and the same
# loop with the trace, the waveform and both, against none. A figure, not a
# test: nothing here fails on a slow machine.
#
# usage: bench/port_rate.sh [BUILD_DIR]   (default: build; built if needed)
set -eu
source "$(dirname "$0")/common.bash"
echo "machine: $(machine)"
bench_build port_rate
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

timeout -k 5 300 "$build/bench/port_rate" | tee "$scratch/figures"
# "port accesses, unpaced: R million per second (N ns each, ...)", then one
# line a file: "  with TREVIK_TRACE   N ns each, R times as long".
rate=$(sed -n 's/.*unpaced: \([0-9.]*\) million.*(\([0-9.]*\) ns each.*/\1 \2/p' "$scratch/figures")
read -r millions nanoseconds <<< "$rate"
row "simulated port accesses a second, unpaced, against the ISA bus's 1 million" \
    "x$(printf '%.0f' "$millions") ($millions million, $nanoseconds ns each)" \
    "the simulated board never slows a run: unpaced (keys piped, TREVIK_PACE=0), a command's port accesses take milliseconds"
costs=$(sed -n 's/.* \([0-9.]*\) times as long$/x\1/p' "$scratch/figures" | paste -s -d/ | sed 's|/| / |g')
row "the port loop with the trace / the waveform / both, against none" "$costs" \
    "recording a port access costs this much more; what it costs a whole command is the next line"
