# What every benchmark shares. Sourced, not run: sets top (the source tree)
# and build (the build folder, the script's first argument, default build/,
# the folder scripts/run and scripts/test use too).
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$top/build}")

# bench_build TARGET...: configures the build folder with the benchmark
# programs and builds the targets.
bench_build() {
    "$top/scripts/configure" "$build" -DTREVIK_BENCH=ON > /dev/null
    cmake --build "$build" --target "$@" > /dev/null
}

# The machine the figures belong to (each script prints it first): its CPU, the CPUs this run may use, and
# the load on them when it started.
machine() {
    local model
    model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
    echo "${model:-$(uname -m)}, $(nproc) CPUs for this run (of $(grep -c '^processor' /proc/cpuinfo)), load $(cut -d' ' -f1-3 /proc/loadavg) at start"
}

# best_of RUNS COMMAND...: the least of the numbers COMMAND prints, one a
# run, over RUNS runs: the run least disturbed by the rest of the machine.
best_of() {
    local runs=$1 best="" took
    shift
    for _ in $(seq "$runs"); do
        took=$("$@")
        if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
    done
    echo "$best"
}

# run_times KEYS ENVIRONMENT... -- COMMAND...: "WALL CPU" in seconds of one
# run with the keys on standard input and the output thrown away; the CPU
# time is user and system time of the run and its children.
run_times() {
    local keys=$1 settings=() record TIMEFORMAT='%R %U %S'
    shift
    while [ "$1" != -- ]; do
        settings+=("$1")
        shift
    done
    shift
    record=$(mktemp)
    { time (printf '%s' "$keys" | env "${settings[@]}" timeout -k 5 600 "$@" > /dev/null 2>&1 ||
        true); } 2> "$record"
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$record"
    rm -f "$record"
}
wall_seconds() { run_times "$@" | cut -d' ' -f1; }
cpu_seconds() { run_times "$@" | cut -d' ' -f2; }

# row FIGURE MEASURED MEANING: one row of the table bench/all.sh prints, kept
# in the file BENCH_ROWS when it is set (a script run alone prints none);
# MEANING says what the figure means for a user of the programs.
row() {
    [ -z "${BENCH_ROWS:-}" ] || printf '| %s | %s | %s |\n' "$1" "$2" "$3" >> "$BENCH_ROWS"
}
# about_as RATIO: how one time or share compares with another, in words:
# "about as much as" within a quarter either way, else "N times as much
# as" or "N% of".
about_as() {
    awk -v r="$1" 'BEGIN { if (r >= 0.8 && r <= 1.25) print "about as much as"
        else if (r > 1) printf "%.1f times as much as\n", r
        else printf "%.0f%% of\n", r * 100 }'
}

# ratio A B: A / B, two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
