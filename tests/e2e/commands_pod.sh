#!/usr/bin/env bash
# Command "7" end to end: the LED sequence of a type-1 POD, the six sense
# checks of types 2 and 5 with the pins right and wrong, nothing for types
# 3 and 4, and a dead delay counter.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/commands.bash"

pod_messages=('Pin 8 not' 'Pin 21 not' 'Pin 14 not' 'turn on' 'Timer failed')

# pod_case NAME BOARD KEYS RESULT MESSAGES...: RESULT pass or fail; the
# messages must appear in this order and no other POD message.
pod_case() {
    case_name=$1
    local board=$2 keys=$3 result=$4 message
    shift 4
    run "$board" "$keys"
    expect_in_order "$@"
    local found=0
    for message in "${pod_messages[@]}"; do
        found=$((found + $(count_text "$scratch/out" "$message")))
    done
    local expected=0
    for message in "$@"; do [[ "$message" == *" stuck at 0" ]] || expected=$((expected + 1)); done
    [ "$found" = "$expected" ] || fail "$found POD messages, expected $expected"
    # The last screen dump is the one at the final "q": the screen after the
    # command.
    local last
    last=$(screen_count)
    if [ "$result" = fail ]; then
        expect_out '\n Enter CR when Ready'
        screen_dump "$last" | sed -n 21p | grep -q 'PASS' && fail "PASS box after a failed POD test"
    else
        expect_no_out 'Enter CR when Ready'
        screen_dump "$last" | sed -n 21p | grep -q ' PASS ' || fail "no PASS box"
    fi
    [ "$status" = 1 ] || fail "exit status $status"
}

# Type 1: three announcements, each before its LED; the LEDs light in the
# order PASS, PROGRAM, FAIL, as the simulated POD reports them in the trace.
pod_case led sim:pod=1 7q pass '\nturn on PASS    LED' '\nturn on PROGRAM LED' '\nturn on FAIL    LED'
leds=$(grep -E '^# LED [A-Z]+ on' "$scratch/trace" | awk '{ printf "%s ", $3 }')
# Start-up leaves register 0 at 0, so the PASS LED is on before the command.
[[ "$leds" == *"PASS PROGRAM FAIL " ]] || fail "LEDs lit in the order '$leds'"
command_trace 1 > "$scratch/c7"
[ "$(grep -E '^out 3(00|0E|1F) ' "$scratch/c7" | sed -n '1,2p' | tr '\n' ' ')" = "out 300 01 out 30E 01 " ] ||
    fail "does not begin with register 0 and pin 14 at 1"
[ "$(grep '^out 31F ' "$scratch/c7" | tr '\n' ' ')" = "out 31F CE out 31F 00 " ] || fail "REG_VPP_LEVEL not 0xCE then 0"
[ "$(count_lines '^in 3(08|15|0E) ' < "$scratch/c7")" = 0 ] || fail "sense pins read for type 1"
# 20000 units per LED: 78 steps of 256 each, three times.
[ "$(count_lines '^out 31D 00$' < "$scratch/c7")" = $((3 * 78)) ] || fail "LED times"

for pod in 2 5; do
    pod_case "type-$pod-right" "sim:pod=$pod" 7q pass
    pod_case "type-$pod-high" "sim:pod=$pod,sense=high" '7 q' fail \
        '\n Pin 14 not grounded' '\n Pin 8 not grounded' '\n Pin 21 not grounded'
    pod_case "type-$pod-low" "sim:pod=$pod,sense=low" '7 q' fail \
        '\n Pin 8 not floating' '\n Pin 21 not floating' '\n Pin 14 not floating'
done
# Register 0: type 2 goes to 0 for the second group and ends at 1; type 5
# goes to 1 and ends at 0.
for pod in 2 5; do
    run "sim:pod=$pod" 7q
    case_name="type-$pod-register-0"
    command_trace 1 > "$scratch/c7"
    writes=$(grep '^out 300 ' "$scratch/c7" | uniq | awk '{ printf "%s ", $3 }')
    if [ "$pod" = 2 ]; then want="00 01 "; else want="01 00 "; fi
    [ "$writes" = "$want" ] || fail "register 0 written '$writes'"
    [ "$(count_lines '^in 3(08|15|0E) ' < "$scratch/c7")" = 6 ] || fail "not six sense reads"
done

# After command 1, which leaves register 0 at 1, a type-5 POD is first read
# in its swapped state: the first group fails, the second passes. (Command 1
# itself finds pins 8 and 21 pulled low by the POD and pauses.)
pod_case type-5-after-1 sim:pod=5 '1 7 q' fail '\n pin 8 stuck at 0' '\n pin 21 stuck at 0' \
    '\n Pin 8 not floating' '\n Pin 21 not floating' '\n Pin 14 not grounded'

for pod in 3 4; do
    pod_case "type-$pod" "sim:pod=$pod" 7q pass
    [ -z "$(command_trace 1)" ] || fail "board accessed for type $pod"
done

# A dead delay counter: the LED sequence stops with a message and the pause,
# and the Vpp supply is not left on.
pod_case led-delay-dead sim:pod=1,delay=dead '7 q' fail '\nturn on PASS    LED' \
    '\n Timer failed: delay counter does not run out'
[ "$(command_trace 1 | grep -c '^out 31F ' || true)" = 0 ] || fail "REG_VPP_LEVEL written"
[ "$(command_trace 1 | grep '^out 300 ' | tail -n 1)" = "out 300 01" ] || fail "register 0 not left at 1"

finish "command 7: LEDs, sense checks right and wrong, types 3 and 4, dead counter"
