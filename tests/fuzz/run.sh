#!/usr/bin/env bash
# Builds addrchg's libFuzzer targets with clang and runs each for a bounded
# number of inputs from its seed corpus. Any crash, sanitizer report or
# failed check ends the run with a non-zero status.
#   tests/fuzz/run.sh BUILD_DIR [RUNS [FULL_SIZE_RUNS]]
# The patcher with its real 60000-byte array costs milliseconds an input once
# the padding makes the file long, so it gets fewer runs; the 64-byte build
# covers the same window logic at full count.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?build directory}
runs=${2:-200000}
full_size_runs=${3:-5000}
# The fuzz targets are CMake targets of a clang build of their own
# (TREVIK_FUZZ); nothing else of the project is built there.
cmake -S "$top" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DCMAKE_BUILD_TYPE=Debug -DTREVIK_FUZZ=ON -DTREVIK_TESTS=OFF -DTREVIK_DOS=OFF > /dev/null
cmake --build "$out" --target fuzz_targets
# The three run at once, each on a scratch corpus of its own (the seeds in
# the tree stay as they are); their reports follow in order.
pids=()
for target in convert patch_file_small patch_file; do
    scratch="$out/corpus_$target"
    rm -rf "$scratch"
    mkdir -p "$scratch"
    count=$runs
    [ "$target" = patch_file ] && count=$full_size_runs
    timeout -k 5 1200 "$out/${target}_fuzz" -runs="$count" -seed=1 -max_len=4096 -artifact_prefix="$out/${target}_" \
        "$scratch" "$top/tests/fuzz/corpus_${target%_small}" 2> "$out/$target.log" &
    pids+=($!)
done
failed=0
for target in convert patch_file_small patch_file; do
    count=$runs
    [ "$target" = patch_file ] && count=$full_size_runs
    echo "== fuzz $target: $count runs"
    if wait "${pids[0]}"; then
        grep -E '^Done [0-9]+ runs' "$out/$target.log"
    else
        tail -40 "$out/$target.log"
        echo "fuzz $target failed"
        failed=1
    fi
    pids=("${pids[@]:1}")
done
exit "$failed"
