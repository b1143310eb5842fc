#!/usr/bin/env bash
# Command "6" end to end: batches of 1000 pulses until '.', the status
# texts over one another, the count line, the final wait, end of input and a
# dead delay counter.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/commands.bash"

pulsing='\r Pulsing pin 1 with 10ms pulse spacing       '
asking="\\r Enter '.' to stop, any other key to continue"

# delay_case NAME BOARD KEYS BATCHES PULSE-LOAD FINAL-LOAD FINAL-STEPS TICKS-REGEX
delay_case() {
    case_name=$1
    local board=$2 keys=$3 batches=$4 pulse_load=$5 final_load=$6 final_steps=$7 ticks=$8
    run "$board" "$keys"
    command_trace 1 > "$scratch/c6"
    [ "$(count_lines "^out 31D $pulse_load\$" < "$scratch/c6")" = $((batches * 1000)) ] ||
        fail "$(count_lines "^out 31D $pulse_load\$" < "$scratch/c6") pulses, expected $((batches * 1000))"
    [ "$(count_text "$scratch/out.raw" "$pulsing")" = "$batches" ] || fail "pulsing text not once per batch"
    [ "$(count_text "$scratch/out.raw" "$asking")" = "$batches" ] || fail "key text not once per batch"
    # The status texts replace each other on one line: CR, no line feed;
    # the count line follows after two line breaks.
    [ "$(count_text "$scratch/out.raw" "$pulsing$asking")" = "$batches" ] || fail "status texts not back to back"
    [ "$(count_text "$scratch/out.raw" "$asking$pulsing")" = $((batches - 1)) ] || fail "batches not back to back"
    contains "$scratch/out.raw" "$asking\r\n\r\n" || fail "count line not after two line breaks"
    grep -q -a -E "^($ticks) Interrupts counted in 10000 clock cycles" "$scratch/out" ||
        fail "count line: $(grep -a 'Interrupts counted' "$scratch/out")"
    # The final wait: one load of the low byte, then one 0 per 256 units.
    [ "$(count_lines "^out 31D $final_load\$" < "$scratch/c6")" = 1 ] || fail "no final wait load $final_load"
    [ "$(count_lines '^out 31D 00$' < "$scratch/c6")" = "$final_steps" ] || fail "final wait steps"
    [ "$(grep '^out 301 ' "$scratch/c6" | tail -n 1)" = "out 301 01" ] || fail "pin 1 not left at 1"
    [ "$status" = 1 ] || fail "exit status $status"
}
# 15000 units are 0x3A98: load 0x67 and 58 steps; 30000 on the fast crystal.
delay_case one-batch sim '6.q' 1 9B 67 58 '1[789]'
# Any key but '.', "q" included, starts the next batch.
delay_case three-batches sim '6xq.q' 3 9B 67 58 '1[789]'
delay_case fast-crystal sim:crystal=10 '6.q' 1 37 CF 117 '9|10'
screen_dump 2 | sed -n 11p | grep -q '10 Mhz' || fail "crystal panel"
# End of input at the key prompt ends the pulsing as '.' does; the run
# then ends at the next "Enter command ".
delay_case end-of-input sim '6' 1 9B 67 58 '1[789]'

# The first key is read after the first batch: the screen at that read
# shows the key text, not the prompt's command digit alone.
case_name=first-key
run sim '6.q'
screen_dump 2 | grep -q "Enter '.' to stop, any other key to continue" || fail "first key read before the batch"
screen_dump 3 | sed -n 21p | grep -q ' PASS ' || fail "no PASS box after command 6"

# A dead delay counter ends the pulsing with a message and the pause; no
# count is printed.
case_name=delay-dead
run sim:delay=dead '6 q'
expect_out '\n Timer failed: delay counter does not run out'
expect_out '\n Enter CR when Ready'
expect_no_out 'Interrupts counted'
[ "$(command_trace 1 | count_lines '^out 31D 9B$')" = 1 ] || fail "went on pulsing on a dead counter"
[ "$status" = 1 ] || fail "exit status $status"

finish "command 6: batches, status texts, count line, final wait, end of input, dead counter"
