#!/usr/bin/env bash
# Figures of dospc, the DOS programs on the emulated CPU, against the host
# build, measured side by side in one run. A benchmark, not a test: nothing
# here fails on a slow machine.
#  - the same unpaced work (no trace) through build/caltest and through
#    CALTEST.EXE under dospc, as wall times and their ratio: every command on
#    the default board; commands 1 and 6 at io=0.25; command 5 stepped
#    10,000 times (key-heavy work); start-up and "q" at io=0.01 (about 110
#    million port accesses);
#  - port accesses, blocks and calls a second under emulation, and the
#    instructions (counted in a second, slower run of the same work);
#  - paced batches of command "6": the share of a core the host build and
#    dospc use meanwhile, the two run side by side (see below);
#  - the wall time of the comparison with the host build (the dospc_ tests).
#
# usage: [BENCH_CORE=N] [BENCH_ROUNDS=N] [PACED_BATCHES=N] bench/dospc.sh [BUILD_DIR]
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

# compare NAME BOARD KEYS [ROUNDS]: host and dospc wall times (the best of
# the rounds each) and their ratio, printed; left in host_time, dos_time
# and times_ratio for the row.
compare() {
    local name=$1 board=$2 keys=$3 host="" dos="" wall
    for _ in $(seq "${4:-$rounds}"); do
        wall=$(pinned_times 0 "$board" "$keys" "$build/caltest" | cut -d' ' -f1)
        host=$(shorter "$wall" "$host")
        wall=$(pinned_times 0 "$board" "$keys" "$build/dospc" "$exe" | cut -d' ' -f1)
        dos=$(shorter "$wall" "$dos")
    done
    awk -v n="$name" -v h="$host" -v d="$dos" \
        'BEGIN { printf "%-44s host %8.4f s, dospc %8.4f s, x%.2f\n", n, h, d, d / h }'
    host_time=$host dos_time=$dos times_ratio=$(ratio "$dos" "$host")
}
# measured: the row's figure of the last comparison.
measured() { echo "x$times_ratio (host $host_time s, dospc $dos_time s)"; }
echo "on $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg);" \
    "each run on core $core, best of $rounds rounds"
echo "unpaced, no trace: the host build against CALTEST.EXE under dospc"
compare "every command ('1 2 3 4 5n.6 .7 q')" sim '1 2 3 4 5n.6 .7 q'
row "dospc against the host build: every command ('1 2 3 4 5n.6 .7 q')" "$(measured)" \
    "the shipped CALTEST.EXE under dospc takes $(about_as "$times_ratio") the Linux build's time for the same commands"
compare "commands 1 and 6 at io=0.25 ('1 6.q')" sim:io=0.25 '1 6.q'
row "dospc against the host build: commands 1 and 6 at io=0.25 ('1 6.q')" "$(measured)" \
    "on a very fast simulated PC, CALTEST.EXE under dospc takes $(about_as "$times_ratio") the Linux build's time for the commands that poll the delay counter"
# Key-heavy work: command 5 stepped 10,000 times, each step a console line.
stepped="5$(printf 'np%.0s' $(seq 10000)).q"
compare "command 5 stepped 10,000 times ('5', 'np' x10000, '.q')" sim "$stepped"
row "dospc against the host build: command 5 stepped 10,000 times ('5', 'np' x10000, '.q')" "$(measured)" \
    "where a program reads many keys and writes a line for each, CALTEST.EXE under dospc takes $(about_as "$times_ratio") the Linux build's time"
compare "start-up and q at io=0.01" sim:io=0.01 'q' 2
row "dospc against the host build: start-up and q at io=0.01" "$(measured)" \
    "on the fastest simulated PC (io=0.01) dospc's start-up takes $(printf '%.0f' "$dos_time") s; on the default board it takes no time to notice"

keys='1 2 3 4 5n.6 .7 q'
figure() { sed -n "s/.*$1 \([0-9]*\).*/\1/p" "$2"; }
printf '%s' "$keys" | TREVIK_PACE=0 timeout -k 5 600 "$rate" "$exe" > /dev/null 2> "$scratch/plain" || true
printf '%s' "$keys" | TREVIK_PACE=0 DOSPC_RATE_INSTRUCTIONS=1 timeout -k 5 1200 "$rate" "$exe" \
    > /dev/null 2> "$scratch/counted" || true
wall=$(sed -n 's/^wall \([0-9.]*\) s.*/\1/p' "$scratch/plain")
echo "every command under dospc: $(cat "$scratch/plain")"
awk -v n="$(figure instructions "$scratch/counted")" -v t="$wall" \
    'BEGIN { printf "  instructions: %d, %.2f million a second\n", n, n / t / 1e6 }'

# The share of a core a paced batch of command 6 uses: the host build and
# dospc run PACED_BATCHES + 1 batches each, at the same time on the same
# core, so that both are measured on the same machine at the same moment;
# the CPU time each uses in a window of PACED_BATCHES x 10 s inside the
# batches (past start-up, before the end) is the kernel's count of its time
# on a CPU (/proc/PID/task/*/schedstat, in nanoseconds), so neither the
# start-up nor a clock tick's resolution is in the figure.
paced_batches=${PACED_BATCHES:-12}
# on_cpu_ns PID: the time on a CPU of every thread of the process.
on_cpu_ns() { cat /proc/"$1"/task/*/schedstat 2> /dev/null | awk '{ n += $1 } END { printf "%d\n", n }'; }
# paced_run COMMAND...: starts the batches in the background; sets run_pid.
paced_run() {
    printf '6%s.q' "$(printf 'x%.0s' $(seq "$paced_batches"))" > "$scratch/paced_keys"
    TREVIK_PACE=1 TREVIK_BOARD=sim taskset -c "$core" "$@" < "$scratch/paced_keys" > /dev/null 2>&1 &
    run_pid=$!
}
paced_run "$build/caltest"
host_pid=$run_pid
paced_run "$build/dospc" "$exe"
dos_pid=$run_pid
sleep 6 # past start-up: the first batch has begun
host_begin=$(on_cpu_ns "$host_pid") dos_begin=$(on_cpu_ns "$dos_pid") begin=$EPOCHREALTIME
sleep $((paced_batches * 10))
host_end=$(on_cpu_ns "$host_pid") dos_end=$(on_cpu_ns "$dos_pid") end=$EPOCHREALTIME
# Both end by themselves within a batch; a run that does not is stopped.
for pid in "$host_pid" "$dos_pid"; do
    for _ in $(seq 300); do
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.1
    done
    kill "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
done
read -r host_share dos_share <<< "$(awk -v hb="$host_begin" -v he="$host_end" -v db="$dos_begin" \
    -v de="$dos_end" -v b="$begin" -v e="$end" \
    'BEGIN { w = (e - b) * 1e9; printf "%.3f %.3f\n", (he - hb) / w * 100, (de - db) / w * 100 }')"
if [ "$host_begin" = 0 ] || [ "$host_end" = "$host_begin" ]; then
    echo "paced command 6: no time on a CPU counted (/proc/PID/schedstat missing): not measured"
else
    awk -v hs="$host_share" -v ds="$dos_share" -v n="$paced_batches" -v w="$(awk -v b="$begin" -v e="$end" 'BEGIN { print e - b }')" 'BEGIN {
        printf "paced command 6, %d batches side by side, measured over %.1f s:", n + 1, w
        printf " host %.3f%% of a core, dospc %.3f%%, x%.2f\n", hs, ds, ds / hs }'
    row "a paced batch of command 6: dospc's share of a core against the host build's" \
        "x$(ratio "$dos_share" "$host_share") ($dos_share% against $host_share%)" \
        "a paced run under dospc, a technician watching command 6, costs the machine $(about_as "$(ratio "$dos_share" "$host_share")") the Linux build's: both sleep while the board's time passes"
fi

start=$(date +%s.%N)
ctest --test-dir "$build" -R '^dospc_' -j 2 > "$scratch/ctest" || true
end=$(date +%s.%N)
echo "comparison table (ctest -R '^dospc_' -j 2): $(awk -v a="$start" -v b="$end" \
    'BEGIN { printf "%.1f", b - a }') s wall; $(grep -E 'tests passed' "$scratch/ctest")"
