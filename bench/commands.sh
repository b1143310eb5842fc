#!/usr/bin/env bash
# Wall-clock figures of the two long commands on the simulated board:
# unpaced (virtual time runs as fast as the host allows) and paced
# (TREVIK_PACE=1: virtual time kept to the wall clock). Paced, a batch of
# command "6" should take about 10 s and each LED of command "7" about 2 s.
#
# usage: bench/commands.sh [CALTEST]   (default: build-commands/caltest)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
caltest=${1:-$top/build-commands/caltest}
[ -x "$caltest" ] || { echo "no caltest at $caltest (build it first)" >&2; exit 1; }

# Seconds of wall time for one run with the given board and keys.
run_seconds() {
    local pace=$1 board=$2 keys=$3 start end
    start=$(date +%s.%N)
    printf '%s' "$keys" | TREVIK_PACE=$pace TREVIK_BOARD=$board "$caltest" >/dev/null || true
    end=$(date +%s.%N)
    echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }'
}

# (a - b) / n
difference() { echo "$1 $2 $3" | awk '{ printf "%.3f", ($1 - $2) / $3 }'; }

report() {
    local pace=$1 label=$2
    local base one two led
    base=$(run_seconds "$pace" sim q)
    one=$(run_seconds "$pace" sim '6.q')
    two=$(run_seconds "$pace" sim '6x.q')
    led=$(run_seconds "$pace" sim:pod=1 7q)
    echo "$label"
    echo "  start-up and quit:                    ${base} s"
    echo "  command 6, one batch, whole run:      ${one} s"
    echo "  command 6, one batch (two minus one): $(difference "$two" "$one" 1) s"
    echo "  command 6, measurement and final wait: $(echo "$one $base $two" | awk '{ printf "%.3f", 2 * $1 - $2 - $3 }') s"
    echo "  command 7, POD type 1, whole command: $(difference "$led" "$base" 1) s"
    echo "  command 7, per LED:                   $(difference "$led" "$base" 3) s"
}

report 0 "unpaced (TREVIK_PACE=0)"
report 1 "paced (TREVIK_PACE=1)"
