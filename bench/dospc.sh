#!/usr/bin/env bash
# Figures of dospc, the DOS programs on the emulated CPU. A benchmark, not a
# test: nothing here fails on a slow machine.
#  - port accesses, blocks and instructions a second under emulation, on a
#    run of every command of CALTEST.EXE, unpaced (the instructions are
#    counted in a second, slower run of the same work, which repeats
#    exactly, and divided by the first run's wall time);
#  - the wall time of the comparison with the host build (the dospc_ tests)
#    on 2 cores;
#  - one paced batch of command "6" under emulation: it should take 10 s of
#    wall time, as on the host build and the real board (two batches minus
#    one, so start-up and the rest of the command drop out).
#
# usage: bench/dospc.sh [BUILD_DIR]   (default: build; built if needed)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
"$top/scripts/configure" "$build" > /dev/null
cmake --build "$build" > /dev/null
cmake --build "$build" --target dospc_rate > /dev/null
rate=$build/platform/dospc/dospc_rate
exe=$build/dos/CALTEST.EXE
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
keys='1 2 3 4 5n.6 .7 q'

figure() { sed -n "s/.*$1 \([0-9]*\).*/\1/p" "$2"; }
printf '%s' "$keys" | TREVIK_PACE=0 timeout -k 5 600 "$rate" "$exe" > /dev/null 2> "$scratch/plain" || true
printf '%s' "$keys" | TREVIK_PACE=0 DOSPC_RATE_INSTRUCTIONS=1 timeout -k 5 1200 "$rate" "$exe" \
    > /dev/null 2> "$scratch/counted" || true
wall=$(sed -n 's/^wall \([0-9.]*\) s.*/\1/p' "$scratch/plain")
echo "every command of CALTEST.EXE ('$keys'), unpaced: $(cat "$scratch/plain")"
awk -v n="$(figure instructions "$scratch/counted")" -v t="$wall" \
    'BEGIN { printf "  instructions: %d, %.2f million a second\n", n, n / t / 1e6 }'

start=$(date +%s.%N)
ctest --test-dir "$build" -R '^dospc_' -j 2 > "$scratch/ctest" || true
end=$(date +%s.%N)
echo "comparison table (ctest -R '^dospc_' -j 2): $(awk -v a="$start" -v b="$end" \
    'BEGIN { printf "%.1f", b - a }') s wall; $(grep -E 'tests passed' "$scratch/ctest")"

# seconds KEYS: the wall time of one paced run of CALTEST.EXE.
seconds() {
    local start end
    start=$(date +%s.%N)
    printf '%s' "$1" | TREVIK_PACE=1 timeout -k 5 120 "$build/dospc" "$exe" > /dev/null || true
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}
one=$(seconds 6.q)
two=$(seconds 6x.q)
awk -v one="$one" -v two="$two" 'BEGIN {
    batch = two - one
    printf "paced command 6 under dospc: one batch %.3f s wall (runs of %.2f s and %.2f s), %+.2f%% from 10 s\n",
        batch, one, two, (batch - 10) * 10 }'
