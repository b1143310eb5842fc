#!/usr/bin/env bash
# Commands "2" and "3" end to end: the write order pin, level register,
# prompt, key, level register, pin; the PASS box next; and every way out at
# the "Done?" prompt and at a prompt of command "5" (end of input, every
# catchable signal that would end the process, a burst of SIGTERM) leaves
# both supplies off.
# (What the meter shows at "Done?" is checked in the unit tests.)
source "$(dirname "$0")/../lib.bash"
source "$fixtures/commands.bash"

supply_case() {
    case_name=$1
    local keys=$2 prompt=$3 want=$4 got
    run sim "$keys"
    expect_out "$prompt"
    got=$(command_trace 1 | tr '\n' ' ')
    [ "$got" = "$want" ] || fail "writes '$got', expected '$want'"
    # No line break after the prompt: the next output is the next pass.
    expect_no_out "$prompt\n"
    screen_dump 3 | sed -n 21p | grep -q ' PASS ' || fail "no PASS box after the command"
    [ "$status" = 1 ] || fail "exit status $status"
}
supply_case vcc '2 q' '\nRead  6.4V on pin 26. Adjust p2 \n Done?' \
    'out 31A 02 out 31E 01 out 31E 00 out 31C 01 '
supply_case vpp '3 q' '\nRead 12.8V on pin 1. Adjust p1 \n Done?' \
    'out 301 03 out 31F 01 out 31F 00 out 301 01 '
# "q" at the "Done?" prompt ends only the adjustment.
supply_case vcc-q '2qq' '\n Done?' 'out 31A 02 out 31E 01 out 31E 00 out 31C 01 '

# The last two board writes of a run, from its trace.
last_writes() { grep '^out ' "$scratch/trace" | tail -n 2 | tr '\n' ' '; }

# End of input at "Done?": the command completes, the loop ends the run.
for keys in 2 3; do
    case_name="end-of-input-$keys"
    run sim "$keys"
    [ "$(last_writes)" = "out 31E 00 out 31F 00 " ] || fail "run ends on '$(last_writes)'"
    [ "$status" = 1 ] || fail "exit status $status"
done

# Every way out by a signal while a command holds a supply on at its prompt:
# "2" or "3" at "Done?", "5" at its first Vcc prompt. signal_case SIGNAL KEY
# PROMPT ON-WRITE: after ON-WRITE the board must see only the two level
# registers set to 0. SIGNAL may end in "*20" for a burst of 20 of it.
signal_case() {
    case_name="signal-$1-$2"
    local signal=${1%\*20} key=$2 prompt=$3 on=$4 after count=1
    [ "$1" = "$signal" ] || count=20
    rm -f "$scratch/trace"
    start_at_prompt "$key" "$prompt" TREVIK_TRACE="$scratch/trace"
    stop_with "$signal" "$count"
    after=$(awk -v on="$on" 'seen && /^out / { print } $0 == on { seen = 1 }' "$scratch/trace" |
        tr '\n' ' ')
    [ "$after" = "out 31E 00 out 31F 00 " ] || fail "after '$on': '$after'"
    [ "$status" -ge 128 ] && [ "$status" != 137 ] || fail "exit status $status after SIG$signal"
}
# The signals that end a process by default and can be caught: from the
# terminal and kill, timers and resource limits, and the faults (sent here
# by kill) that end it through their default action once the board is safe.
for signal in 'TERM*20' HUP INT QUIT USR1 USR2 ALRM XCPU VTALRM PROF PWR IO STKFLT RTMIN \
    RTMAX SEGV BUS FPE ILL ABRT TRAP SYS; do
    signal_case "$signal" 2 'Done?' 'out 31E 01'
    signal_case "$signal" 3 'Done?' 'out 31F 01'
    signal_case "$signal" 5 'Vcc for 20 pin devices' 'out 318 02'
done

finish "commands 2 and 3: write order, PASS box; end of input and signals with a supply on"
