#!/usr/bin/env bash
# Every benchmark in one run, on one build folder, then the table of their
# figures as the README shows it, in markdown, under the machine they were
# measured on. Each script's own lines go to OUT_DIR/NAME.txt (default: a
# scratch folder, removed at the end); the table goes to standard output.
# Figures, not tests: nothing here fails on a slow machine.
#
# usage: bench/all.sh [BUILD_DIR [OUT_DIR]]   (default: build; built if needed)
set -eu
source "$(dirname "$0")/common.bash"
out=${2:-}
if [ -z "$out" ]; then
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
fi
mkdir -p "$out"
machine=$(machine)
started=$(date +%s)
export BENCH_ROWS=$out/rows
: > "$BENCH_ROWS"
for script in port_rate outputs commands idle_cpu dospc; do
    echo "== bench/$script.sh" >&2
    "$top/bench/$script.sh" "$build" > "$out/$script.txt" 2>&1 ||
        {
            cat "$out/$script.txt" >&2
            echo "bench/$script.sh failed" >&2
            exit 1
        }
done
echo "Measured by bench/all.sh in $(($(date +%s) - started)) s on: $machine"
echo
echo "| figure | measured | what it means for you |"
echo "|---|---|---|"
cat "$BENCH_ROWS"
