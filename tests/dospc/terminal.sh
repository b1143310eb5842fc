#!/usr/bin/env bash
# The DOS programs under dospc in a real terminal (tmux): standard input is
# the console, so keys come through DOS functions 08h and 0Ah, as on a DOS
# machine, which no piped run reaches. CALTEST.EXE shows its menu and the
# status line, runs a command, and ends on "q" with the terminal restored;
# Ctrl-C typed at "Done?" runs the program's break handler (both supplies
# written 0, status 255) and leaves the shell's screen as it was; keys wait
# while the terminal is too small; ADDRCHG.EXE takes a line edited with
# backspace.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/terminal.bash"
: "${DOSPC:?}" "${DOS_DIR:?}"
# The shared helpers start the program named in CALTEST: here dospc with
# the DOS program. It runs without a timeout wrapper, as the host build's
# terminal tests run caltest: in the terminal's foreground, a timeout would
# pass the typed Ctrl-C on a second time. Its time is bounded by the waits
# below and the end of the tmux server when the test ends.
use_program() {
    printf '#!/bin/sh\nexec "%s" "%s"\n' "$DOSPC" "$DOS_DIR/$1" > "$scratch/$1.sh"
    chmod +x "$scratch/$1.sh"
    CALTEST=$scratch/$1.sh
}

# end_at_done: a key at "Done?", then "q": status 1, the terminal restored.
end_at_done() {
    term send-keys x
    sleep 0.5
    term send-keys q
    status=$(wait_for_exit) || status=none
    [ "$status" = 1 ] || fail "exit status $status, expected 1"
    check_restored || fail "terminal not restored"
}

case_name=caltest-keys
use_program CALTEST.EXE
start_caltest 80 26 TREVIK_TRACE="$scratch/keys.trace"
wait_for_text "Enter command" || fail "no menu"
wait_for_text "simulated board at 0x300" || fail "no status line"
term send-keys 2
wait_for_text "Done?" || fail "command 2 did not start"
wait_for_text "Vcc 6.4 V on pin 26" || fail "the status line shows no Vcc"
end_at_done
grep -q '^out 31E 01$' "$scratch/keys.trace" || fail "command 2 never switched Vcc on"

case_name=caltest-ctrl-c
start_caltest 80 26 TREVIK_TRACE="$scratch/break.trace"
wait_for_text "Enter command" || fail "no menu"
term send-keys 3
wait_for_text "Done?" || fail "command 3 did not start"
term send-keys C-c
status=$(wait_for_exit) || status=none
[ "$status" = 255 ] || fail "exit status $status, expected 255 (the break handler's)"
check_restored || fail "terminal not restored"
check_shell_screen || fail "the view was left on the shell's screen"
after=$(awk 'seen && /^out / { print } $0 == "out 31F 01" { seen = 1 }' "$scratch/break.trace" |
    tr '\n' ' ')
[ "$after" = "out 31E 00 out 31F 00 " ] || fail "after Vpp on: '$after'"

# A key read through DOS waits as the host build's does while the terminal
# is too small for the view: "2" switches Vcc on only once it is large.
case_name=caltest-small
start_caltest 80 26 TREVIK_TRACE="$scratch/small.trace"
wait_for_text "Enter command" || fail "no menu"
term resize-window -x 60 -y 20
wait_for_text "dospc needs a terminal of at least 80x26; this one is" || fail "no size message"
term send-keys 2
sleep 2
grep -q '^out 31E 01$' "$scratch/small.trace" && fail "Vcc switched on in a small terminal"
term resize-window -x 80 -y 26
wait_for_text "Done?" || fail "command 2 did not run once the terminal was large"
end_at_done

case_name=addrchg-line
use_program ADDRCHG.EXE
mkdir "$scratch/files"
cd "$scratch/files"
printf 'head300HEX\000\003tail' > "WIM.EXE"
start_caltest 80 26 TREVIK_BOARD=none
wait_for_text "Enter new address (in HEX)" || fail "no prompt"
term send-keys 2E9 BSpace 0 Enter
wait_for_text "Type Y if you wish to change addresses to 2E0" || fail "the edited line was not 2E0"
term send-keys Y
status=$(wait_for_exit) || status=none
[ "$status" = 0 ] || fail "exit status $status, expected 0"
pane | grep -q -F "Enter new address (in HEX) 2E0" || fail "the line is not echoed as edited"
# The program's "wim .exe" is the folder's WIM.EXE, as DOS pads the name.
[ "$(od -A n -t x1 -j 10 -N 2 WIM.EXE | tr -d ' ')" = e002 ] || fail "WIM.EXE not patched"

finish "dospc in a terminal: keys through 08h, Ctrl-C to the break handler, a line through 0Ah"
