#!/usr/bin/env bash
# Figures of dospc, the DOS programs on the emulated CPU, against the host
# build, measured side by side in one run. A benchmark, not a test: nothing
# here fails on a slow machine; each line says the goal beside the figure.
#  - the same unpaced work (no trace) through build/caltest and through
#    CALTEST.EXE under dospc, as wall times and their ratio: every command on
#    the default board; commands 1 and 6 at io=0.25; start-up and "q" at
#    io=0.01 (about 110 million port accesses);
#  - port accesses, blocks and calls a second under emulation, and the
#    instructions (counted in a second, slower run of the same work);
#  - one paced batch of command "6": its wall time (10 s expected) and the
#    share of a core dospc uses meanwhile (two batches minus one, so
#    start-up and the rest of the command drop out);
#  - the wall time of the comparison with the host build (the dospc_ tests).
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

# run_times PACE BOARD KEYS COMMAND...: "WALL CPU" in seconds of one run.
run_times() {
    local pace=$1 board=$2 keys=$3
    shift 3
    printf '%s' "$keys" | TREVIK_PACE=$pace TREVIK_BOARD=$board \
        /usr/bin/time -f '%e %U %S' -o "$scratch/time" timeout -k 5 600 "$@" \
        > /dev/null 2> /dev/null || true
    tail -n 1 "$scratch/time" | awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }'
}
# best_wall BOARD KEYS COMMAND...: the shortest wall time of three unpaced runs.
best_wall() {
    local board=$1 keys=$2 best="" wall
    shift 2
    for _ in 1 2 3; do
        wall=$(run_times 0 "$board" "$keys" "$@" | cut -d' ' -f1)
        if [ -z "$best" ] || awk -v t="$wall" -v b="$best" 'BEGIN { exit !(t < b) }'; then
            best=$wall
        fi
    done
    echo "$best"
}

# compare NAME BOARD KEYS GOAL: host and dospc wall times, the ratio, the goal.
compare() {
    local name=$1 board=$2 keys=$3 goal=$4 host dos
    host=$(best_wall "$board" "$keys" "$build/caltest")
    dos=$(run_times 0 "$board" "$keys" "$build/dospc" "$exe" | cut -d' ' -f1)
    awk -v n="$name" -v h="$host" -v d="$dos" -v g="$goal" \
        'BEGIN { printf "%-44s host %7.3f s, dospc %7.3f s, x%.1f (goal: %s)\n", n, h, d, d / h, g }'
}
echo "unpaced, no trace: the host build against CALTEST.EXE under dospc"
compare "every command ('1 2 3 4 5n.6 .7 q')" sim '1 2 3 4 5n.6 .7 q' 'within x5'
compare "commands 1 and 6 at io=0.25 ('1 6.q')" sim:io=0.25 '1 6.q' 'within x5'
compare "start-up and q at io=0.01" sim:io=0.01 'q' 'dospc within 30 s'

keys='1 2 3 4 5n.6 .7 q'
figure() { sed -n "s/.*$1 \([0-9]*\).*/\1/p" "$2"; }
printf '%s' "$keys" | TREVIK_PACE=0 timeout -k 5 600 "$rate" "$exe" > /dev/null 2> "$scratch/plain" || true
printf '%s' "$keys" | TREVIK_PACE=0 DOSPC_RATE_INSTRUCTIONS=1 timeout -k 5 1200 "$rate" "$exe" \
    > /dev/null 2> "$scratch/counted" || true
wall=$(sed -n 's/^wall \([0-9.]*\) s.*/\1/p' "$scratch/plain")
echo "every command under dospc: $(cat "$scratch/plain")"
awk -v n="$(figure instructions "$scratch/counted")" -v t="$wall" \
    'BEGIN { printf "  instructions: %d, %.2f million a second\n", n, n / t / 1e6 }'

read -r one_wall one_cpu <<< "$(run_times 1 sim 6.q "$build/dospc" "$exe")"
read -r two_wall two_cpu <<< "$(run_times 1 sim 6x.q "$build/dospc" "$exe")"
awk -v ow="$one_wall" -v oc="$one_cpu" -v tw="$two_wall" -v tc="$two_cpu" 'BEGIN {
    batch = tw - ow
    printf "paced command 6 under dospc: one batch %.3f s wall (10 s expected), %.1f%% of a core (goal: at most 3%%)\n",
        batch, (tc - oc) / batch * 100 }'

start=$(date +%s.%N)
ctest --test-dir "$build" -R '^dospc_' -j 2 > "$scratch/ctest" || true
end=$(date +%s.%N)
echo "comparison table (ctest -R '^dospc_' -j 2): $(awk -v a="$start" -v b="$end" \
    'BEGIN { printf "%.1f", b - a }') s wall; $(grep -E 'tests passed' "$scratch/ctest")"
