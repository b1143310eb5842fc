#!/usr/bin/env bash
# A stop signal (SIGTSTP, SIGTTIN, SIGTTOU) while command "2" or "3" holds a
# supply on: both supplies are switched off and the trace and the waveform
# are complete before the process stops, so they show the board as it is
# while stopped; once continued, the run ends (128 + the signal's number)
# and nothing switches a supply on again.
# The kernel discards a stop signal's default action in an orphaned process
# group, as the test's own group is when whatever started the test has
# ended. timeout runs this script again in a process group of its own, with
# timeout as its member whose parent is in this session: the group is not
# orphaned, so a stop signal stops the program whatever started the test.
if [ -z "${STOP_SIGNALS_GROUP:-}" ]; then
    STOP_SIGNALS_GROUP=1 exec timeout -k 5 300 bash "$0" "$@"
fi
source "$(dirname "$0")/../lib.bash"
source "$fixtures/commands.bash"
source "$fixtures/waveform.bash"

stop_case() {
    case_name="SIG$1 at command $2"
    local signal=$1 key=$2 on=$3 number waited=0 trace_stopped wave_stopped after
    number=$(kill -l "$signal")
    rm -f "$scratch/trace" "$scratch/run.vcd"
    start_at_prompt "$key" 'Done?' TREVIK_TRACE="$scratch/trace" TREVIK_VCD="$scratch/run.vcd"
    kill "-$signal" "$pid"
    until [ "$(state_of "$pid")" = T ]; do
        sleep 0.05
        waited=$((waited + 1))
        if [ "$waited" -gt 200 ]; then
            fail "not stopped 10 s after SIG$signal (state $(state_of "$pid"))"
            break
        fi
    done
    after=$(awk -v on="$on" 'seen && /^out / { print } $0 == on { seen = 1 }' "$scratch/trace" |
        tr '\n' ' ')
    [ "$after" = "out 31E 00 out 31F 00 " ] || fail "while stopped, after '$on': '$after'"
    [ "$(wave_end "$scratch/run.vcd" vcc_on,vpp_on)" = "vcc_on=0 vpp_on=0" ] ||
        fail "while stopped the waveform ends with $(wave_end "$scratch/run.vcd" vcc_on,vpp_on)"
    trace_stopped=$(cksum < "$scratch/trace")
    wave_stopped=$(cksum < "$scratch/run.vcd")
    kill -CONT "$pid" 2> /dev/null || true
    stop_with CONT 0
    [ "$status" = $((128 + number)) ] || fail "exit status $status after SIGCONT"
    [ "$(cksum < "$scratch/trace")" = "$trace_stopped" ] || fail "the trace changed after SIGCONT"
    [ "$(cksum < "$scratch/run.vcd")" = "$wave_stopped" ] || fail "the waveform changed after SIGCONT"
}

for signal in TSTP TTIN TTOU; do
    stop_case "$signal" 2 'out 31E 01'
    stop_case "$signal" 3 'out 31F 01'
done

finish "stop signals with a supply on: off while stopped, the run ends once continued"
