#!/usr/bin/env bash
# dospc gives way to a signal whatever the DOS program does. Small programs
# of the test's own (16-bit assembly) switch Vcc on, say they run, and then
# loop: computing without a call, polling the BIOS tick count (INT 1Ah),
# calling DOS (4400h), or with interrupts masked (CLI; JMP $). Each has a
# Ctrl-C handler (INT 23h) of its own that switches both supplies off,
# writes "B" and ends with status 7.
#  - SIGTERM, SIGHUP and SIGQUIT end every one of them with 128 + the
#    signal, both supply level registers written 0 last;
#  - Ctrl-C (SIGINT) runs the program's handler at its next DOS call, and
#    where the program makes none (every loop but the DOS one), dospc ends
#    the run itself a second later as the host build does: status 130,
#    supplies off, the handler not run;
#  - the trace and the waveform are complete afterwards.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/dos_exe.bash"
: "${DOSPC:?}"

# The program with the loop given (assembly, one line).
program() {
    cat << ASM
    pushw %cs
    popw %ds
    movw \$0x2523, %ax          # INT 23h: break_handler
    movw \$break_handler, %dx
    int \$0x21
    movw \$0x31e, %dx           # Vcc on
    movb \$1, %al
    outb %al, %dx
    movb \$0x40, %ah            # "r" to standard output: running
    movw \$1, %bx
    movw \$1, %cx
    movw \$running, %dx
    int \$0x21
$1
break_handler:
    xorb %al, %al
    movw \$0x31e, %dx
    outb %al, %dx
    incw %dx
    outb %al, %dx
    pushw %cs
    popw %ds
    movb \$0x40, %ah
    movw \$1, %bx
    movw \$1, %cx
    movw \$broken, %dx
    int \$0x21
    movw \$0x4c07, %ax
    int \$0x21
running:
    .ascii "r"
broken:
    .ascii "B"
ASM
}

# name | the loop
loops=(
    'compute|1: incl %eax; jmp 1b'
    'bios-ticks|1: xorb %ah, %ah; int $0x1a; jmp 1b'
    'dos-calls|1: movw $0x4400, %ax; xorw %bx, %bx; int $0x21; jmp 1b'
    'masked|cli; 1: jmp 1b'
)
for row in "${loops[@]}"; do
    IFS='|' read -r loop code <<< "$row"
    program "$code" | assemble_exe "$scratch/$loop.exe"
    for signal in TERM HUP QUIT INT; do
        case_name="$loop-$signal"
        case "$signal/$loop" in
            TERM/*) want_status=143 want_out=r ;;
            HUP/*) want_status=129 want_out=r ;;
            QUIT/*) want_status=131 want_out=r ;;
            INT/dos-calls) want_status=7 want_out=rB ;;
            INT/*) want_status=130 want_out=r ;;
        esac
        rm -f "$scratch/out" "$scratch/trace" "$scratch/vcd"
        TREVIK_PACE=0 TREVIK_TRACE="$scratch/trace" TREVIK_VCD="$scratch/vcd" \
            timeout -k 5 30 "$DOSPC" "$scratch/$loop.exe" < /dev/null > "$scratch/out" \
            2> "$scratch/err" &
        pid=$!
        wait_for_file "$scratch/out" 200
        sleep 0.2
        # timeout runs dospc as its child: the signal goes to dospc.
        child=$(pgrep -P "$pid" || true)
        kill "-$signal" "${child:-$pid}"
        wait "$pid" && status=0 || status=$?
        [ "$status" = "$want_status" ] || fail "status $status, expected $want_status"
        [ "$(cat "$scratch/out")" = "$want_out" ] || fail "output '$(cat "$scratch/out")'"
        [ -s "$scratch/err" ] && fail "stderr: $(cat "$scratch/err")"
        [ "$(grep '^out ' "$scratch/trace" | head -n 1)" = "out 31E 01" ] ||
            fail "trace does not begin with Vcc on: $(head -n 3 "$scratch/trace")"
        [ "$(grep '^out ' "$scratch/trace" | tail -n 2 | tr '\n' ' ')" = "out 31E 00 out 31F 00 " ] ||
            fail "the trace does not end with both supplies written 0: $(tail -n 3 "$scratch/trace")"
        # The waveform ends with a time step after the supplies went off.
        tail -n 1 "$scratch/vcd" | grep -q -E '^#[0-9]+$' ||
            fail "the waveform is cut: $(tail -n 2 "$scratch/vcd")"
    done
done

finish "every signal ends the run whatever the DOS program does, supplies off"
