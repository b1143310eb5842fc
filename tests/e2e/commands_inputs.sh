#!/usr/bin/env bash
# Command "1" end to end: for each simulated-board fault, the messages on the
# console, the PASS box (or the pause and no PASS box) on the next screen,
# and the port accesses of the command in the trace.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/commands.bash"

announcements=('\n Testing I/O function' '\n Testing all pins ' '\n Testing I/O write cycle time ')
fault_texts=(' stuck at 0' 'shorted to pin' 'cannot read pin' 'Cannot reliably read pin 1' 'Timer failed')

# The screen after command "1" shows the PASS box exactly when expected.
check_pass_box() {
    local screen_number=$1 want=$2 row21
    row21=$(screen_dump "$screen_number" | sed -n 21p)
    if [ "$want" = pass ]; then
        [[ "$row21" == *" PASS "* ]] || fail "no PASS box on screen $screen_number: '$row21'"
    else
        [[ "$row21" != *"PASS"* ]] || fail "PASS box on screen $screen_number after a fault"
    fi
}

# case NAME BOARD EXPECTED-MESSAGES...: a board with a fault; the messages
# must all appear, in this order, and no fault text other than theirs.
fault_case() {
    case_name=$1
    local board=$2
    shift 2
    run "$board" "${fault_case_keys:-1 q}"
    expect_in_order "$@"
    expect_out '\n Enter CR when Ready'
    check_pass_box "$(screen_count)" fail
    [ "$status" = 1 ] || fail "exit status $status"
}

# A board without faults: the three announcements and nothing else, the
# PASS box next, and pin register 28 untouched.
case_name=clean
run sim '1q'
for text in "${announcements[@]}"; do expect_out "$text"; done
for text in "${fault_texts[@]}" 'Enter CR when Ready'; do expect_no_out "$text"; done
check_pass_box 2 pass
command_trace 1 > "$scratch/c1"
[ "$(count_lines '^(out|in) 31C ' < "$scratch/c1")" = 0 ] || fail "pin register 28 touched"
# Phase 1 is 20000 x (write 0, read, write 1, read); all of phases 2 and 3
# follow, and the closing sequence ends on REG_DELAY reporting run out.
[ "$(count_lines '^out 301 00$' < "$scratch/c1")" -ge 20000 ] || fail "fewer than 20000 writes of 0 to pin 1"
[ "$(count_lines '^out 31D F5$' < "$scratch/c1")" = 1000 ] || fail "not 1000 cycle-check loads"
[ "$(tail -n 1 "$scratch/c1")" = "in 31D 01" ] || fail "command does not end on REG_DELAY reading 1"
# Every register 0 to 27 ends at 1: its last write is 01.
for r in $(seq 0 27); do
    port=$(printf '%03X' $((0x300 + r)))
    last=$(grep -E "^out $port " "$scratch/c1" | tail -n 1)
    [ "$last" = "out $port 01" ] || fail "register $r last written '$last'"
done

# Register 14 in its three roles: stuck low (no message), pulled low by the
# drive register (no message), and unable to go low when driven.
for board in sim:stuck=14 sim:short=5-14; do
    case_name="$board"
    run "$board" '1q'
    for text in "${fault_texts[@]}"; do expect_no_out "$text"; done
    check_pass_box 2 pass
done
fault_case open-14 sim:open=14 '\n cannot read pin 14'

# Pin 1 wrong only in the last of the 20000 read-backs (read 40000).
fault_case pin1-last sim:pin1=wrong@40000 '\n Testing I/O function' '\n Cannot reliably read pin 1'
expect_no_out 'Testing all pins'
expect_no_out 'Testing I/O write cycle time'
command_trace 1 > "$scratch/c1"
[ "$(wc -l < "$scratch/c1")" = 80000 ] || fail "phase 1 made $(wc -l < "$scratch/c1") accesses, not 80000"
[ "$(tail -n 2 "$scratch/c1" | head -n 1)" = "out 301 01" ] || fail "pin 1 not left at 1"

fault_case short-5-9 sim:short=5-9 '\n pin 9 shorted to pin 5' '\n Testing I/O write cycle time '
[ "$(count_text "$scratch/out" 'shorted to pin')" = 1 ] || fail "more than one short message"
command_trace 1 > "$scratch/c1"
grep -q '^out 309 00$' "$scratch/c1" && fail "row 9 was driven low"

fault_case short-5-9-12 sim:short=5-9,short=5-12 \
    '\n pin 9 shorted to pin 5' '\n pin 12 shorted to pin 5' '\n Testing I/O write cycle time '
[ "$(count_text "$scratch/out" 'shorted to pin')" = 2 ] || fail "not exactly two short messages"

fault_case stuck-20-short sim:stuck=20,short=5-9 '\n pin 20 stuck at 0' '\n Testing I/O write cycle time '
expect_no_out 'shorted to pin'
command_trace 1 > "$scratch/c1"
[ "$(count_lines '^out 3[01][0-9A-F] 00$' < "$scratch/c1")" = 20000 ] || fail "a register was driven low after phase 1"

fault_case stuck-3-17 sim:stuck=3,stuck=17 '\n pin 3 stuck at 0' '\n pin 17 stuck at 0'
# Register 0 stuck low also fails the start-up board check: one key for
# its warning first.
fault_case_keys=' 1 q' fault_case stuck-0 sim:stuck=0 '\n pin 0 stuck at 0'

fault_case cycle-short sim:cycle=short '\n Testing I/O write cycle time ' \
    '\n Timer failed: \n\n Reason:       Non-IBM compatible I/O cycle timing (too short)' \
    '\n Action:       1) Set CPU clock to 4.77 MHz,' \
    "\\n          or   2) Contact ZOR for the  '8 MHz' modification kit "
[ "$(count_text "$scratch/out" 'Timer failed')" = 1 ] || fail "timer messages not printed once"
expect_no_out 'does not run out'
command_trace 1 > "$scratch/c1"
# After the failing read (0xF5, pin 13, REG_DELAY reads 0): only the closing
# sequence and its wait.
after=$(awk 'seen { print } prev2 == "out 31D F5" && prev == "out 30D 01" && $0 == "in 31D 00" { seen = 1 }
             { prev2 = prev; prev = $0 }' "$scratch/c1" | grep -v '^in 31D ' | tr '\n' ' ')
[ "$after" = "out 31D FF out 30D 01 out 30D 01 " ] || fail "after the timer failure: '$after'"

# A dead delay counter: the cycle check reports, the bounded wait runs out
# with its own message, and the menu comes back.
fault_case delay-dead sim:delay=dead '\n Timer failed: \n\n Reason:' '\n Timer failed: delay counter does not run out'
[ "$(screen_count)" -ge 3 ] || fail "the menu did not come back"
screen_dump 3 | grep -q 'Enter command' || fail "no prompt after the dead counter"

finish "command 1: clean board, register 14, pin 1, shorts, stuck pins, cycle time, dead counter"
