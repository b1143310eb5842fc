#!/usr/bin/env bash
# Figures of dospc, the DOS programs on the emulated CPU, against the host
# build, measured side by side in one run. A benchmark, not a test: nothing
# here fails on a slow machine; each line says the goal beside the figure.
#  - the same unpaced work (no trace) through build/caltest and through
#    CALTEST.EXE under dospc, as wall times and their ratio: every command on
#    the default board; commands 1 and 6 at io=0.25; command 5 stepped
#    10,000 times (key-heavy work); start-up and "q" at io=0.01 (about 110
#    million port accesses);
#  - port accesses, blocks and calls a second under emulation, and the
#    instructions (counted in a second, slower run of the same work);
#  - one paced batch of command "6": its wall time (10 s expected) and the
#    share of a core the host build and dospc use meanwhile (two batches
#    minus one, so start-up and the rest of the command drop out);
#  - the wall time of the comparison with the host build (the dospc_ tests).
#
# usage: [BENCH_CORE=N] [BENCH_ROUNDS=N] bench/dospc.sh [BUILD_DIR]
#        (default: build, the folder of scripts/run; built if needed)
set -eu
source "$(dirname "$0")/common.bash"
echo "machine: $(machine)"
bench_build all dospc_rate
rate=$build/platform/dospc/dospc_rate
exe=$build/dos/CALTEST.EXE
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Every run on one core (BENCH_CORE, default the last), so that the host
# build and dospc meet the same cache and the same neighbours; each figure
# is the best of BENCH_ROUNDS rounds (default 5), the rounds alternating
# between the two, so that a burst of load elsewhere slows one round of
# both rather than all rounds of one.
core=${BENCH_CORE:-$(($(nproc) - 1))}
rounds=${BENCH_ROUNDS:-5}

# pinned_times PACE BOARD KEYS COMMAND...: "WALL CPU" in seconds of one run,
# the wall time to the microsecond.
pinned_times() {
    local pace=$1 board=$2 keys=$3 begin end
    shift 3
    begin=$EPOCHREALTIME
    printf '%s' "$keys" | TREVIK_PACE=$pace TREVIK_BOARD=$board \
        /usr/bin/time -f '%U %S' -o "$scratch/time" taskset -c "$core" timeout -k 5 600 "$@" \
        > /dev/null 2> /dev/null || true
    end=$EPOCHREALTIME
    tail -n 1 "$scratch/time" | awk -v b="$begin" -v e="$end" '{ printf "%.6f %.3f\n", e - b, $1 + $2 }'
}
# shorter A B: the smaller of two times.
shorter() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

# compare NAME BOARD KEYS GOAL [ROUNDS]: host and dospc wall times (the
# best of the rounds each), the ratio, the goal.
compare() {
    local name=$1 board=$2 keys=$3 goal=$4 host="" dos="" wall
    for _ in $(seq "${5:-$rounds}"); do
        wall=$(pinned_times 0 "$board" "$keys" "$build/caltest" | cut -d' ' -f1)
        host=$(shorter "$wall" "$host")
        wall=$(pinned_times 0 "$board" "$keys" "$build/dospc" "$exe" | cut -d' ' -f1)
        dos=$(shorter "$wall" "$dos")
    done
    awk -v n="$name" -v h="$host" -v d="$dos" -v g="$goal" \
        'BEGIN { printf "%-44s host %8.4f s, dospc %8.4f s, x%.2f (goal: %s)\n", n, h, d, d / h, g }'
    # The goal, "within xN" or "dospc within N s", met or not.
    local met
    met=$(awk -v h="$host" -v d="$dos" -v g="$goal" 'BEGIN {
        n = g; gsub(/[^0-9.]/, "", n)
        print ((g ~ / s$/ ? d : d / h) <= n + 0) ? "met" : "not met" }')
    row "dospc against the host build: $name" \
        "x$(ratio "$dos" "$host") (host $host s, dospc $dos s)" "$goal: $met"
}
echo "on $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg);" \
    "each run on core $core, best of $rounds rounds"
echo "unpaced, no trace: the host build against CALTEST.EXE under dospc"
compare "every command ('1 2 3 4 5n.6 .7 q')" sim '1 2 3 4 5n.6 .7 q' 'within x2'
compare "commands 1 and 6 at io=0.25 ('1 6.q')" sim:io=0.25 '1 6.q' 'within x2'
# Key-heavy work: command 5 stepped 10,000 times, each step a console line.
stepped="5$(printf 'np%.0s' $(seq 10000)).q"
compare "command 5 stepped 10,000 times ('5', 'np' x10000, '.q')" sim "$stepped" 'within x10'
compare "start-up and q at io=0.01" sim:io=0.01 'q' 'dospc within 30 s' 2

keys='1 2 3 4 5n.6 .7 q'
figure() { sed -n "s/.*$1 \([0-9]*\).*/\1/p" "$2"; }
printf '%s' "$keys" | TREVIK_PACE=0 timeout -k 5 600 "$rate" "$exe" > /dev/null 2> "$scratch/plain" || true
printf '%s' "$keys" | TREVIK_PACE=0 DOSPC_RATE_INSTRUCTIONS=1 timeout -k 5 1200 "$rate" "$exe" \
    > /dev/null 2> "$scratch/counted" || true
wall=$(sed -n 's/^wall \([0-9.]*\) s.*/\1/p' "$scratch/plain")
echo "every command under dospc: $(cat "$scratch/plain")"
awk -v n="$(figure instructions "$scratch/counted")" -v t="$wall" \
    'BEGIN { printf "  instructions: %d, %.2f million a second\n", n, n / t / 1e6 }'

# paced_batch COMMAND...: "WALL SHARE" of one paced batch of command 6: its
# wall time and the share of a core used meanwhile (two batches minus one,
# so that start-up and the rest of the command drop out).
paced_batch() {
    local one_wall one_cpu two_wall two_cpu
    read -r one_wall one_cpu <<< "$(pinned_times 1 sim 6.q "$@")"
    read -r two_wall two_cpu <<< "$(pinned_times 1 sim 6x.q "$@")"
    awk -v ow="$one_wall" -v oc="$one_cpu" -v tw="$two_wall" -v tc="$two_cpu" \
        'BEGIN { printf "%.3f %.2f\n", tw - ow, (tc - oc) / (tw - ow) * 100 }'
}
read -r host_batch host_share <<< "$(paced_batch "$build/caltest")"
read -r dos_batch dos_share <<< "$(paced_batch "$build/dospc" "$exe")"
awk -v hb="$host_batch" -v hs="$host_share" -v db="$dos_batch" -v ds="$dos_share" 'BEGIN {
    printf "paced command 6, one batch (10 s expected): host %.3f s, %.2f%% of a core;", hb, hs
    printf " dospc %.3f s, %.2f%% of a core, x%.2f (goal: within x1.5)\n", db, ds, ds / hs }'
row "a paced batch of command 6: dospc's share of a core against the host build's" \
    "x$(ratio "$dos_share" "$host_share") ($dos_share% against $host_share%)" \
    "within x1.5: $(awk -v h="$host_share" -v d="$dos_share" 'BEGIN { print (d <= 1.5 * h) ? "met" : "not met" }')"

start=$(date +%s.%N)
ctest --test-dir "$build" -R '^dospc_' -j 2 > "$scratch/ctest" || true
end=$(date +%s.%N)
echo "comparison table (ctest -R '^dospc_' -j 2): $(awk -v a="$start" -v b="$end" \
    'BEGIN { printf "%.1f", b - a }') s wall; $(grep -E 'tests passed' "$scratch/ctest")"
