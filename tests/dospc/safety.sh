#!/usr/bin/env bash
# The virtual PC's own safety: small .EXE files made here that do what our
# programs must never do (an interrupt dospc does not offer, HLT, a stray
# high half of ESP or EBP, checked at every call and every 64 port accesses,
# a divide error, an invalid instruction, a coprocessor instruction on this
# PC without one, with or without prefixes) each stop
# the run with one message on stderr and status 125, and both supply level
# registers of the simulated board are written 0 first, even with a supply
# switched on just before. A missing, unreadable or malformed .EXE, or one
# that is not a regular file (a directory, a FIFO, a device) is
# refused with a message and status 126, before anything runs. And a good
# one is loaded as DOS loads it: command tail, relocations, exit status. The
# BIOS equipment list names no coprocessor.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/dos_exe.bash"
: "${DOSPC:?}"

# Switches Vcc on (out 31E 01) before the fault.
SUPPLY_ON='\xba\x1e\x03\xb0\x01\xee'

# name | code (printf format) | start of the message on stderr
table=(
    "unhandled-int-2f|\\xb8\\x00\\x16\\xcd\\x2f|dospc: unhandled INT 2Fh AX=1600 at 0800:0003"
    "unhandled-dos-function|${SUPPLY_ON}\\xb4\\x30\\xcd\\x21|dospc: unhandled INT 21h AX=3001 at 0800:0008"
    "hlt|${SUPPLY_ON}\\xf4|dospc: HLT at 0800:0006"
    "stray-esp|${SUPPLY_ON}\\x66\\xbc\\x00\\x04\\x01\\x00\\xe4\\x40\\xeb\\xfc|dospc: stray high half of ESP (ESP 00010400, EBP 00000000) in the block at 0800:000C"
    "stray-ebp-at-service|\\x66\\xbd\\x00\\x00\\x02\\x00\\xcd\\x11|dospc: stray high half of EBP"
    "divide-error|${SUPPLY_ON}\\x31\\xc9\\xf7\\xf1|dospc: CPU exception 00h (divide error) at 0800:0008"
    "invalid-instruction|${SUPPLY_ON}\\x0f\\xff|dospc: CPU exception 06h (invalid opcode) at 0800:0006"
    "int-6|${SUPPLY_ON}\\xcd\\x06|dospc: CPU exception 06h (invalid opcode) at 0800:0006"
    "int-0|${SUPPLY_ON}\\xcd\\x00|dospc: CPU exception 00h (divide error) at 0800:0006"
    "int-5|${SUPPLY_ON}\\xcd\\x05|dospc: CPU exception 05h (bound range exceeded) at 0800:0006"
    "int-7|${SUPPLY_ON}\\xcd\\x07|dospc: CPU exception 07h (coprocessor not available) at 0800:0006"
    "int3|${SUPPLY_ON}\\xcc|dospc: CPU exception 03h (breakpoint) at 0800:0006"
    "run-off-the-end|${SUPPLY_ON}|dospc: emulator error: "
    "load-past-1-MiB|${SUPPLY_ON}\\xb8\\xff\\xff\\x8e\\xc0\\x90\\x26\\xa1\\x20\\x00|dospc: emulator error: Invalid memory read (UC_ERR_READ_UNMAPPED) at 0800:000C"
    "store-past-1-MiB|${SUPPLY_ON}\\xb8\\xff\\xff\\x8e\\xc0\\x90\\x26\\xc7\\x06\\x30\\x00\\x01\\x00|dospc: emulator error: Invalid memory write (UC_ERR_WRITE_UNMAPPED) at 0800:000C"
    "jump-past-1-MiB|${SUPPLY_ON}\\xea\\x20\\x00\\xff\\xff|dospc: emulator error: Invalid memory fetch (UC_ERR_FETCH_UNMAPPED) at FFFF:0020"
    "x87-fninit|${SUPPLY_ON}\\xdb\\xe3|dospc: x87 instruction at 0800:0006: this PC has no coprocessor"
    "x87-wait|${SUPPLY_ON}\\x9b|dospc: x87 instruction at 0800:0006: this PC has no coprocessor"
    "x87-prefixed|${SUPPLY_ON}\\x2e\\x66\\xdd\\x06\\x00\\x00|dospc: x87 instruction at 0800:0006: this PC has no coprocessor"
    "x87-after-a-mov-of-its-opcode|${SUPPLY_ON}\\xb0\\xd9\\x89\\xd8\\xd9\\xe8|dospc: x87 instruction at 0800:000A: this PC has no coprocessor"
)
for row in "${table[@]}"; do
    IFS='|' read -r case_name code message <<< "$row"
    make_exe "$scratch/$case_name.exe" "$code"
    TREVIK_PACE=0 TREVIK_TRACE="$scratch/$case_name.trace" timeout -k 5 60 \
        "$DOSPC" "$scratch/$case_name.exe" < /dev/null > "$scratch/out" 2> "$scratch/err" &&
        status=0 || status=$?
    [ "$status" = 125 ] || fail "status $status, expected 125"
    [ "$(wc -l < "$scratch/err")" = 1 ] || fail "stderr is not one line: $(cat "$scratch/err")"
    [[ "$(cat "$scratch/err")" == "$message"* ]] || fail "stderr: $(cat "$scratch/err")"
    [ "$(grep '^out ' "$scratch/$case_name.trace" | tail -n 2 | tr '\n' ' ')" = \
        "out 31E 00 out 31F 00 " ] || fail "the run does not end with both supplies written 0"
    [ -s "$scratch/out" ] && fail "console output: $(cat "$scratch/out")"
done

# Loading as DOS loads: the command tail in the PSP (DS at entry), a
# relocated segment, the exit status. The program writes its command tail
# with function 40h, loads DS from a word the loader relocated (paragraph 4
# of the image) and prints the '$' string there with function 09h.
case_name=loader
code='\xb4\x40\xbb\x01\x00\x8a\x0e\x80\x00\xb5\x00\xba\x81\x00\xcd\x21'
code+='\xb8\x04\x00\x8e\xd8\xba\x00\x00\xb4\x09\xcd\x21\xb8\x07\x4c\xcd\x21'
code+=$(printf '\\x90%.0s' $(seq 31))'relocated$'
make_exe "$scratch/loader.exe" "$code" 0x11
TREVIK_PACE=0 timeout -k 5 60 "$DOSPC" "$scratch/loader.exe" two words < /dev/null \
    > "$scratch/out" 2> "$scratch/err" && status=0 || status=$?
[ "$status" = 7 ] || fail "status $status, expected 7"
[ "$(cat "$scratch/out")" = " two wordsrelocated" ] || fail "output: $(cat "$scratch/out")"
[ -s "$scratch/err" ] && fail "stderr: $(cat "$scratch/err")"

# The BIOS equipment list names no coprocessor: INT 11h gives 0021h (a
# floppy drive, 80 x 25 colour, bit 1 clear), which the program returns as
# its exit status.
case_name=equipment
make_exe "$scratch/equipment.exe" '\xcd\x11\xb4\x4c\xcd\x21'
TREVIK_PACE=0 timeout -k 5 60 "$DOSPC" "$scratch/equipment.exe" < /dev/null > "$scratch/out" \
    2> "$scratch/err" && status=0 || status=$?
[ "$status" = $((0x21)) ] || fail "status $status, expected 33 (equipment list 0021h)"
[ -s "$scratch/err" ] && fail "stderr: $(cat "$scratch/err")"

# Ctrl-C while a DOS call waits for input, with a break handler that
# returns (IRET, registers kept): DOS runs the handler and then makes the
# call again as it was made. The program reads one byte (3Fh) from a FIFO;
# the signal comes while it waits, the byte afterwards; its handler prints
# "break".
case_name=break-handler-returns
code='\x0e\x1f\xba\x30\x00\xb8\x23\x25\xcd\x21'              # DS = CS; INT 23h vector
code+='\xb4\x3f\xbb\x00\x00\xb9\x01\x00\xba\x50\x00\xcd\x21' # read 1 byte of stdin
code+='\xb4\x40\xbb\x01\x00\xb9\x01\x00\xba\x50\x00\xcd\x21' # write it to stdout
code+='\xb8\x00\x4c\xcd\x21'                                 # exit 0
code+=$(printf '\\x90%.0s' $(seq 7))
code+='\x50\x52\xb4\x09\xba\x40\x00\xcd\x21\x5a\x58\xcf' # at 30h: the handler
code+=$(printf '\\x90%.0s' $(seq 4))'break\r\n$'
make_exe "$scratch/break.exe" "$code"
mkfifo "$scratch/break.keys"
trap '' PIPE # a program that ended early must fail the case, not end the test
TREVIK_PACE=0 TREVIK_SCREEN="$scratch/break.screen" timeout -k 5 60 "$DOSPC" "$scratch/break.exe" \
    < "$scratch/break.keys" > "$scratch/out" 2> "$scratch/err" &
pid=$!
exec 3> "$scratch/break.keys"
# The screen is dumped when the program starts to wait for the byte.
wait_for_file "$scratch/break.screen"
sleep 0.2
child=$(pgrep -P "$pid" || true)
kill -INT "${child:-$pid}"
sleep 0.5
printf 'k' >&3
exec 3>&-
wait "$pid" && status=0 || status=$?
[ "$status" = 0 ] || fail "status $status, expected 0"
[ "$(cat "$scratch/out")" = "$(printf 'break\r\nk')" ] || fail "output: $(od -c "$scratch/out")"
[ -s "$scratch/err" ] && fail "stderr: $(cat "$scratch/err")"

# A program that never calls DOS or the BIOS again is stopped, not waited
# for: a JMP to itself. (The bound is 10^9 blocks: some seconds.)
case_name=hang
make_exe "$scratch/hang.exe" "${SUPPLY_ON}\\xeb\\xfe"
TREVIK_PACE=0 TREVIK_TRACE="$scratch/hang.trace" timeout -k 5 300 "$DOSPC" "$scratch/hang.exe" \
    < /dev/null 2> "$scratch/err" && status=0 || status=$?
[ "$status" = 125 ] || fail "status $status, expected 125"
grep -q -F 'dospc: no call to DOS or the BIOS in 1000000000 blocks of instructions: the program hangs in the block at 0800:0006' \
    "$scratch/err" || fail "stderr: $(cat "$scratch/err")"
[ "$(grep '^out ' "$scratch/hang.trace" | tr '\n' ' ')" = "out 31E 01 out 31E 00 out 31F 00 " ] ||
    fail "trace: $(cat "$scratch/hang.trace")"

# Refused before anything runs: status 126, one line naming the file, no
# trace written to. A FIFO or a device is refused without waiting on it.
mkdir "$scratch/folder.exe"
mkfifo "$scratch/fifo.exe" # no writer: an open that waits for one would block
printf 'not an exe' > "$scratch/text.exe"
make_exe "$scratch/short.exe" '\x90'
head -c 40 "$scratch/short.exe" > "$scratch/cut.exe"
printf '\x10' | dd of="$scratch/cut.exe" bs=1 seek=4 conv=notrunc status=none # 16 pages
make_exe "$scratch/greedy.exe" '\x90'
printf '\xff\xff' | dd of="$scratch/greedy.exe" bs=1 seek=10 conv=notrunc status=none
head -c 1100000 /dev/zero > "$scratch/huge.exe"
printf 'MZ' | dd of="$scratch/huge.exe" bs=1 conv=notrunc status=none
# A large file that is no DOS program (a Linux executable) is told as such.
head -c 1100000 /dev/zero > "$scratch/huge-text.exe"
: > "$scratch/unreadable.exe"
chmod 000 "$scratch/unreadable.exe"
# name | file | the message after "dospc: FILE: "
refusals=(
    "missing|$scratch/none.exe|No such file or directory"
    "directory|$scratch/folder.exe|not a regular file"
    "fifo|$scratch/fifo.exe|not a regular file"
    "device|/dev/zero|not a regular file"
    "text|$scratch/text.exe|not a DOS .EXE file (no MZ header)"
    "cut|$scratch/cut.exe|the header does not fit the file"
    "greedy|$scratch/greedy.exe|the program and the memory it asks for do not fit in 640 KiB"
    "huge|$scratch/huge.exe|larger than the 1 MiB of the virtual PC"
    "huge-text|$scratch/huge-text.exe|not a DOS .EXE file (no MZ header)"
)
# Root reads a file of mode 000 all the same.
[ "$(id -u)" = 0 ] || refusals+=("unreadable|$scratch/unreadable.exe|Permission denied")
for row in "${refusals[@]}"; do
    IFS='|' read -r case_name file message <<< "$row"
    rm -f "$scratch/refused.trace"
    TREVIK_TRACE="$scratch/refused.trace" timeout -k 5 30 "$DOSPC" "$file" < /dev/null \
        > "$scratch/out" 2> "$scratch/err" && status=0 || status=$?
    [ "$status" = 126 ] || fail "status $status, expected 126"
    [ "$(wc -l < "$scratch/err")" = 1 ] || fail "stderr is not one line: $(cat "$scratch/err")"
    [[ "$(cat "$scratch/err")" == "dospc: $file: $message"* ]] || fail "stderr: $(cat "$scratch/err")"
    [ -e "$scratch/refused.trace" ] && fail "a trace was written"
done
case_name=long-command-tail
make_exe "$scratch/tail.exe" '\xb8\x00\x4c\xcd\x21'
timeout -k 5 30 "$DOSPC" "$scratch/tail.exe" "$(printf 'x%.0s' $(seq 126))" > /dev/null \
    2> "$scratch/err" && status=0 || status=$?
[ "$status" = 126 ] || fail "status $status, expected 126"
grep -q -F 'the command tail is longer than 126 characters' "$scratch/err" ||
    fail "stderr: $(cat "$scratch/err")"

case_name=usage
timeout -k 5 30 "$DOSPC" > /dev/null 2> "$scratch/err" && status=0 || status=$?
[ "$status" = 2 ] || fail "status $status, expected 2"
[ "$(cat "$scratch/err")" = "dospc: no DOS program named
Usage: dospc [--help | --version] [--] PROGRAM.EXE [ARGUMENT...]" ] || fail "stderr: $(cat "$scratch/err")"

finish "faults stop the run with one message, status 125 and both supplies off; bad files are refused"
