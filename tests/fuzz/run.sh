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
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -fno-omit-frame-pointer -Wall -Wextra -Werror
       -I"$top/board" -I"$top/addrchg" -I"$top/platform/host/sim")
clang++ "${flags[@]}" -o "$out/convert_fuzz" \
    "$top/tests/fuzz/convert_fuzz.cpp" "$top/addrchg/address_entry.cpp"
patcher=("$top/tests/fuzz/patch_file_fuzz.cpp" "$top/addrchg/patch_file.cpp" "$top/board/console.cpp")
clang++ "${flags[@]}" -o "$out/patch_file_fuzz" "${patcher[@]}"
# The same patcher with a 64-byte array: every window boundary within reach
# of short inputs, at the speed of short inputs.
clang++ "${flags[@]}" -DTREVIK_FILE_IMAGE_SIZE=64 -o "$out/patch_file_small_fuzz" "${patcher[@]}"
for target in convert patch_file_small patch_file; do
    # New inputs go to a scratch corpus; the seeds in the tree stay as they are.
    scratch="$out/corpus_$target"
    rm -rf "$scratch"
    mkdir -p "$scratch"
    count=$runs
    [ "$target" = patch_file ] && count=$full_size_runs
    echo "== fuzz $target: $count runs"
    "$out/${target}_fuzz" -runs="$count" -seed=1 -max_len=4096 -artifact_prefix="$out/${target}_" \
        "$scratch" "$top/tests/fuzz/corpus_${target%_small}" 2>"$out/$target.log" \
        || { tail -40 "$out/$target.log"; echo "fuzz $target failed"; exit 1; }
    grep -E '^Done [0-9]+ runs' "$out/$target.log"
done
