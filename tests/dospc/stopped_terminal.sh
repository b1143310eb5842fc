#!/usr/bin/env bash
# dospc in a terminal whose output the user stopped (Ctrl-S) when a safety
# stop comes: the terminal's last writes are given up after a while, and
# the stop's message still reaches standard error, a file of its own; Vcc,
# which the program switched on, is off.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/terminal.bash"
source "$fixtures/dos_exe.bash"
: "${DOSPC:?}" "${DOS_DIR:?}" "${SOURCE_DIR:?}"
case_name="safety stop with the terminal stopped"

# Vcc on, a line on the console and a wait for a key (the view is drawn),
# then a loop without a call: dospc stops the program as hung, some seconds
# after the key.
assemble_exe "$scratch/hang.exe" << 'ASM'
    mov $0x31E, %dx
    mov $1, %al
    out %al, %dx
    push %cs
    pop %ds
    mov $9, %ah
    mov $message, %dx
    int $0x21
    mov $8, %ah
    int $0x21
spin:
    jmp spin
message:
    .ascii "ready now\r\n$"
ASM
printf '#!/bin/sh\nexec "%s" "%s" 2> "%s"\n' "$DOSPC" "$scratch/hang.exe" "$scratch/err" > "$scratch/hang.sh"
chmod +x "$scratch/hang.sh"
CALTEST=$scratch/hang.sh
start_caltest 80 26 TREVIK_TRACE="$scratch/trace"
wait_for_text "ready now" || fail "the program never wrote its line"
term send-keys x
sleep 0.3
term send-keys C-s
status=$(wait_for_exit) || status=none
[ "$status" = 125 ] || fail "exit status $status, expected 125"
grep -q -F 'dospc: no call to DOS or the BIOS in 1000000000 blocks of instructions: the program hangs' \
    "$scratch/err" || fail "no stop message on stderr: '$(cat "$scratch/err")'"
[ "$(grep '^out ' "$scratch/trace" | tr '\n' ' ')" = "out 31E 01 out 31E 00 out 31F 00 " ] ||
    fail "supply writes: $(grep '^out ' "$scratch/trace" | tr '\n' ' ')"
term send-keys C-q
finish "a safety stop on a stopped terminal: its message on stderr, Vcc off"
