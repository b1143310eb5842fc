#!/usr/bin/env bash
# The build for the real card refuses the settings only the simulated board
# can serve, before it asks for any port: TREVIK_TRACE (a port access is one
# instruction) and TREVIK_VCD (only the simulated board knows its pins).
# Each: one line on stderr, nothing on stdout, status 2, no file made.
source "$(dirname "$0")/../lib.bash"
: "${CALTEST:?}" "${ADDRCHG:?}"

while IFS='|' read -r variable want; do
    for program in "$CALTEST" "$ADDRCHG"; do
        name=$(basename "$program")
        printf 'q' | env "$variable=$scratch/file" timeout -k 5 20 "$program" \
            > "$scratch/stdout" 2> "$scratch/stderr" && status=0 || status=$?
        [ "$status" = 2 ] || fail "$name with $variable: exit status $status"
        [ "$(cat "$scratch/stderr")" = "$name: $want" ] || fail "$name with $variable: stderr $(cat "$scratch/stderr")"
        [ ! -s "$scratch/stdout" ] || fail "$name with $variable: something on stdout"
        [ ! -e "$scratch/file" ] || fail "$name with $variable: the file was made"
    done
done << 'ROWS'
TREVIK_TRACE|TREVIK_TRACE: the build for the real card cannot trace port accesses (each is a single in or out instruction); use the build with the simulated board.
TREVIK_VCD|TREVIK_VCD: the build for the real card cannot record the board's waveform (only the simulated board knows its pins); use the build with the simulated board.
ROWS
finish "real-card build: TREVIK_TRACE and TREVIK_VCD refused"
