#!/usr/bin/env bash
# dospc is bounded in time and memory whatever the DOS program does:
#  - Ctrl-C (SIGINT) during paced commands of CALTEST.EXE on a slow
#    simulated computer (io=1000) and with a dead delay counter ends the
#    run within a second (a paced wait gives way to it): status 255 (the
#    program's own handler at its next DOS call) or 130 (dospc's end of a
#    break that found no DOS call), both supplies written 0 last;
#  - the same for a program of the test's own that polls a port paced
#    without any DOS call: dospc ends it a second after the Ctrl-C, 130;
#  - a program that rewrites and runs its own code at every pass (and
#    checks that it runs what it wrote) runs 10 s at a bounded resident
#    size, then SIGTERM ends it with 143;
#  - an address space too small for the emulator (ulimit -v), and a
#    program the emulator fails inside on (it writes DR7): one line
#    beginning "dospc: ", status 125, both supplies written 0 last.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/dos_exe.bash"
: "${DOSPC:?}" "${DOS_DIR:?}"
sanitized=false
ldd "$DOSPC" | grep -q -E 'libasan|libubsan' && sanitized=true

now_ms() { echo $(($(date +%s%N) / 1000000)); }
alive() { kill -0 "$1" 2> /dev/null; }
supplies_off_last() {
    [ "$(grep '^out ' "$1" | tail -n 2 | tr '\n' ' ')" = "out 31E 00 out 31F 00 " ]
}

# break_during BOARD KEY WANT_STATUSES BOUND_MS: CALTEST.EXE paced, the key
# typed once the menu waits for it, SIGINT a second into the command; the
# run must end within BOUND_MS of the signal with one of the statuses.
break_during() {
    local board=$1 key=$2 statuses=$3 bound_ms=$4 pid sent ended status=0
    rm -f "$scratch/keys" "$scratch/trace" "$scratch/screen"
    mkfifo "$scratch/keys"
    TREVIK_PACE=1 TREVIK_BOARD=$board TREVIK_TRACE="$scratch/trace" TREVIK_SCREEN="$scratch/screen" \
        timeout -k 5 60 "$DOSPC" "$DOS_DIR/CALTEST.EXE" < "$scratch/keys" > /dev/null \
        2> "$scratch/err" &
    pid=$!
    exec 3> "$scratch/keys"
    wait_for_file "$scratch/screen" 600
    printf '%s' "$key" >&3
    sleep 1
    alive "$pid" || fail "the command was over before the signal"
    # timeout runs dospc as its child: the signal goes to dospc.
    sent=$(now_ms)
    kill -INT "$(pgrep -P "$pid" || echo "$pid")"
    wait "$pid" || status=$?
    ended=$(now_ms)
    exec 3>&-
    [[ " $statuses " == *" $status "* ]] || fail "status $status, expected one of $statuses"
    [ $((ended - sent)) -le "$bound_ms" ] || fail "ended $((ended - sent)) ms after the signal"
    supplies_off_last "$scratch/trace" || fail "the trace does not end with both supplies 0"
}

for row in 'sim:io=1000|1' 'sim:io=1000|4' 'sim:io=1000|6' 'sim:delay=dead|6'; do
    IFS='|' read -r board key <<< "$row"
    case_name="SIGINT during $key at $board"
    break_during "$board" "$key" "130 255" 1000
done

# A paced loop of port reads without a DOS call: no handler can run, so
# dospc ends the run a second after the Ctrl-C, whatever the pacing.
case_name="SIGINT in a paced port loop"
assemble_exe "$scratch/poll.exe" << 'ASM'
    movw $0x31e, %dx            # Vcc on
    movb $1, %al
    outb %al, %dx
    movw $0x210, %dx
1:  inb %dx, %al
    jmp 1b
ASM
rm -f "$scratch/trace"
TREVIK_PACE=1 TREVIK_BOARD=sim:io=1000 TREVIK_TRACE="$scratch/trace" \
    timeout -k 5 60 "$DOSPC" "$scratch/poll.exe" < /dev/null > /dev/null 2> "$scratch/err" &
pid=$!
sleep 1.5
sent=$(now_ms)
kill -INT "$(pgrep -P "$pid" || echo "$pid")"
wait "$pid" && status=0 || status=$?
ended=$(now_ms)
[ "$status" = 130 ] || fail "status $status, expected 130"
# The break waits a second for a DOS call; its end comes at once after it.
[ $((ended - sent)) -le 1600 ] || fail "ended $((ended - sent)) ms after the signal"
supplies_off_last "$scratch/trace" || fail "the trace does not end with both supplies 0"

# A program that writes the immediate of a MOV and runs it, at every pass,
# checking that AX holds what it wrote (status 3 if not).
case_name="code rewritten at every pass"
assemble_exe "$scratch/rewrite.exe" << 'ASM'
    pushw %cs
    popw %ds
    movw $0x1234, %bx
again:
    movw $0x1234, %ax
    cmpw %bx, %ax
    jne stale
    incw again + 1
    incw %bx
    jmp again
stale:
    movw $0x4c03, %ax
    int $0x21
ASM
TREVIK_PACE=0 timeout -k 5 60 "$DOSPC" "$scratch/rewrite.exe" < /dev/null > /dev/null \
    2> "$scratch/err" &
pid=$!
sleep 1
first=$(ps -o rss= -p "$pid" || echo 0)
largest=$first
for _ in $(seq 9); do
    sleep 1
    rss=$(ps -o rss= -p "$pid" || echo 0)
    [ "$rss" -gt "$largest" ] && largest=$rss
done
alive "$pid" || fail "the program ended before the signal"
kill -TERM "$(pgrep -P "$pid" || echo "$pid")"
wait "$pid" && status=0 || status=$?
[ "$status" = 143 ] || fail "status $status, expected 143: $(cat "$scratch/err")"
# Resident sizes in KiB: a bound far below the emulator's 1 GiB of code.
[ $((largest - first)) -le $((80 * 1024)) ] ||
    fail "resident size grew from $first KiB to $largest KiB"
$sanitized || [ "$largest" -le $((96 * 1024)) ] || fail "resident size $largest KiB"

# stop_case NAME EXPECTED_START LIMIT_KIB PROGRAM: the run (with the address
# space limited, or "unlimited") must end with one line on stderr beginning
# as given, status 125 and both supplies written 0 last.
stop_case() {
    case_name=$1
    local expected=$2 limit=$3 program=$4 status=0
    rm -f "$scratch/trace"
    (ulimit -v "$limit" && TREVIK_PACE=0 TREVIK_TRACE="$scratch/trace" \
        exec timeout -k 5 60 "$DOSPC" "$program" < /dev/null > /dev/null 2> "$scratch/err") ||
        status=$?
    [ "$status" = 125 ] || fail "status $status, expected 125"
    [ "$(wc -l < "$scratch/err")" = 1 ] || fail "stderr is not one line: $(cat "$scratch/err")"
    [[ "$(cat "$scratch/err")" == "$expected"* ]] || fail "stderr: $(cat "$scratch/err")"
    supplies_off_last "$scratch/trace" || fail "the trace does not end with both supplies 0"
}
assemble_exe "$scratch/dr7.exe" << 'ASM'
    movw $0x31e, %dx            # Vcc on
    movb $1, %al
    outb %al, %dx
    movl $0x8000, %eax          # a breakpoint on the first instruction
    movl %eax, %dr0
    movl $1, %eax
    movl %eax, %dr7
    movw $0x4c00, %ax
    int $0x21
ASM
# The sanitizer's runtime needs more address space than any limit leaves,
# and reports a memory fault itself.
if ! $sanitized; then
    stop_case "address space too small" "dospc: the emulator cannot reserve the 1 GiB" \
        800000 "$DOS_DIR/CALTEST.EXE"
    stop_case "the emulator fails inside" "dospc: the emulator failed inside" \
        unlimited "$scratch/dr7.exe"
fi

finish "dospc: Ctrl-C acted on within a second, memory bounded, emulator failures stopped"
