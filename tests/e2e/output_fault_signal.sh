#!/usr/bin/env bash
# A write of the waveform or of the trace that fails (ENOSPC) while command
# 4 holds Vpp on after three batches of command 6 (keys "6.6.6.4"), each
# such write in turn, with a SIGTERM at the same moment (the failing write
# delivers it) or inside the end that the failure starts: both supplies end
# 0 (read from the other file), and the status is that of the first cause:
# 143 for the signal that came with the failure, 2 for the failure itself
# (and for a failure in the end's own last write, after the program's own
# end).
# A preloaded library stands in for the full disk: it fails the N-th write
# to one file.
#
#   output_fault_signal.sh        build/caltest
#   output_fault_signal.sh dos    CALTEST.EXE under dospc (DOSPC, DOS_DIR)
source "$(dirname "$0")/../lib.bash"
take_side caltest "${1:-}"
: "${WRITE_FAULT:?}"

KEYS='6.6.6.4q'
# run FILE WRITE WHEN: one run, leaves $status (and the count of the
# file's writes in $scratch/count).
run() {
    rm -f "$scratch/trace" "$scratch/run.vcd" "$scratch/count"
    printf '%s' "$KEYS" | FAIL_PATH=$1 FAIL_AT=$2 FAIL_SIGNAL=$3 FAIL_COUNT="$scratch/count" \
        ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
        TREVIK_PACE=0 TREVIK_TRACE="$scratch/trace" TREVIK_VCD="$scratch/run.vcd" \
        timeout -k 5 60 env LD_PRELOAD="$WRITE_FAULT" "${command[@]}" > /dev/null \
        2> "$scratch/err" && status=0 || status=$?
}
for failing in waveform trace; do
    if [ "$failing" = trace ]; then path=$scratch/trace; else path=$scratch/run.vcd; fi
    what=$failing
    # How many writes the file takes in a run without a fault ("q": 1).
    case_name="no fault"
    run "$path" 0 ""
    [ "$status" = 1 ] || fail "a run without a fault ended with $status"
    count=$(cat "$scratch/count")
    [ "$count" -gt 10 ] || fail "only $count writes of the $what"
    for when in with after; do
        for at in $(seq "$count"); do
            # The last write may be the end's own, after the program's "q":
            # then the failure decides, the signal coming inside the end.
            want=2
            [ "$when" = after ] || want=143
            [ "$when" = after ] || [ "$at" != "$count" ] || want="2 143"
            case_name="the $what's write $at of $count fails, SIGTERM $when it"
            run "$path" "$at" "$when"
            [[ " $want " == *" $status "* ]] || fail "exit status $status, expected $want"
            if [ "$failing" = trace ]; then
                [ "$(supplies_in_waveform "$scratch/run.vcd")" = "0 0" ] ||
                    fail "supplies at the end: $(supplies_in_waveform "$scratch/run.vcd")"
            else
                [ "$(supplies_in_trace "$scratch/trace")" = "00 00" ] ||
                    fail "supplies at the end: $(supplies_in_trace "$scratch/trace")"
            fi
            grep -q -F "cannot write the $what file" "$scratch/err" || fail "no report: $(cat "$scratch/err")"
        done
    done
done

finish "a failed output write with a signal ($side): both supplies off, the first cause's status"
