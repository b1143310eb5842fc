#!/usr/bin/env bash
# Commands "4" and "5" end to end: the pulse pattern's writes, and the Vcc
# pin stepping on the keys n, p and '.', each prompt's writes, and the end.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/commands.bash"

# Command "4": 3000 x 26 pins x (1, 3, 1, 0), pins 14 and 28 and
# REG_VCC_LEVEL never written, REG_VPP_LEVEL 0xCE around the burst.
case_name=pulse
run sim '4q'
expect_out '\n Observe output pins for pulses of 5, 11.5, 5, and 0 volts'
command_trace 1 > "$scratch/c4"
[ "$(head -n 1 "$scratch/c4")" = "out 31F CE" ] || fail "does not begin with REG_VPP_LEVEL 0xCE"
[ "$(tail -n 1 "$scratch/c4")" = "out 31F 00" ] || fail "does not end with REG_VPP_LEVEL 0"
[ "$(wc -l < "$scratch/c4")" = $((3000 * 26 * 4 + 2)) ] || fail "$(wc -l < "$scratch/c4") accesses"
[ "$(count_lines '^out (30E|31C|31E) ' < "$scratch/c4")" = 0 ] || fail "pin 14, pin 28 or REG_VCC_LEVEL written"
[ "$(count_lines '^in ' < "$scratch/c4")" = 0 ] || fail "something read back"
# Each pin in turn gets 1, 3, 1, 0; pins rise 1 to 27 without 14.
pattern=$(sed -n '2,$p' "$scratch/c4" | head -n $((26 * 4)) | awk '{ printf "%s:%s ", $2, $3 }')
want=$(for pin in $(seq 1 27); do
    [ "$pin" = 14 ] && continue
    port=$(printf '%03X' $((0x300 + pin)))
    printf '%s:01 %s:03 %s:01 %s:00 ' "$port" "$port" "$port" "$port"
done)
[ "$pattern" = "$want" ] || fail "first round of the burst is not 1, 3, 1, 0 over pins 1-27 without 14"
screen_dump 2 | sed -n 21p | grep -q ' PASS ' || fail "no PASS box after command 4"

# Command "5": the pin that each prompt drives to the Vcc level, by keys.
vcc_case() {
    case_name="5 $1"
    local keys=$1 want_pins=$2 got
    run sim "5${keys}q"
    expect_out "\n Observe Vcc pin for 6.0 volts, \ntype 'n' for next pin, 'p' for last pin, '.' to exit\n"
    command_trace 1 > "$scratch/c5"
    got=$(grep -E '^out 31[8AC] 02$' "$scratch/c5" | while read -r _ port _; do
        printf '%d ' $((0x$port - 0x300))
    done)
    [ "$got" = "$want_pins" ] || fail "Vcc level at pins '$got', expected '$want_pins'"
    # Each prompt: REG_VPP_LEVEL 0xCE, REG_VCC_LEVEL 0x9E, pin 2, key, pin 1.
    local prompts
    prompts=$(count_text "$scratch/out" ' pin devices,  Enter command')
    [ "$prompts" = "$(echo "$want_pins" | wc -w)" ] || fail "$prompts prompts"
    [ "$(count_lines '^out 31F CE$' < "$scratch/c5")" = "$prompts" ] || fail "not one 0xCE per prompt"
    [ "$(count_lines '^out 31E 9E$' < "$scratch/c5")" = "$prompts" ] || fail "not one 0x9E per prompt"
    [ "$(tail -n 2 "$scratch/c5" | tr '\n' ' ')" = "out 31E 00 out 31F 00 " ] || fail "supplies not off at the end"
    [ "$status" = 1 ] || fail "exit status $status"
}
vcc_case nnn '24 26 28 '
vcc_case pnpnnn '24 24 26 24 26 28 '
vcc_case x. '24 24 '
vcc_case nN. '24 26 26 '
# "q" at a prompt only repeats it; the program goes on to the final q.
vcc_case q. '24 24 '

# The sizes shown, in order, for n, n, n.
case_name="5 sizes"
run sim '5nnnq'
sizes=$(grep -o -E 'Vcc for [0-9]+ pin devices' "$scratch/out" | awk '{ printf "%s ", $3 }')
[ "$sizes" = "20 24 28 " ] || fail "sizes '$sizes'"
command_trace 1 > "$scratch/c5"
# During each prompt only its pin holds 2: it is set back to 1 after the key.
order=$(grep -E '^out 31[8AC] ' "$scratch/c5" | awk '{ printf "%s:%s ", $2, $3 }')
[ "$order" = "318:02 318:01 31A:02 31A:01 31C:02 31C:01 " ] || fail "pin writes '$order'"

# End of input at a prompt ends the command as '.' does, and the run ends
# at the next "Enter command " prompt with the supplies off.
case_name="5 end of input"
run sim '5n'
[ "$(count_text "$scratch/out" ' pin devices,  Enter command')" = 2 ] || fail "prompts after end of input"
[ "$(grep '^out ' "$scratch/trace" | tail -n 2 | tr '\n' ' ')" = "out 31E 00 out 31F 00 " ] || fail "supplies not off"
[ "$status" = 1 ] || fail "exit status $status"

finish "commands 4 and 5: pulse burst, Vcc pin stepping, end of input"
