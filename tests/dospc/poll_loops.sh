#!/usr/bin/env bash
# Poll loops of the test's own (16-bit assembly), each run twice under
# dospc: as written, where the emulated CPU makes many passes at a time,
# and with a NOP in the loop, which no poll loop may hold, so that every
# pass runs as the CPU runs it. Both runs must leave the same trace (the
# reads with their fold counts, the registers and flags each loop ends
# with, written out to an empty-bus port) and the same status; the first
# must have made most passes at a time, the second none.
#  - a one-block loop on the delay counter with a 32-bit counter;
#  - a two-block loop that loads the port from memory, bounded by a 16-bit
#    counter that runs out first;
#  - a signed down-count on the empty bus, crossing zero;
#  - an up-count by 3 that ends on equality;
#  - a port computed with a carry into the high half of EDX each pass;
#  - a 16-bit count compared as 32 bits, which ends when the count wraps.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/dos_exe.bash"
: "${DOSPC_RATE:?}"

program() {
    assemble_exe "$1" << ASM
    movw \$0x31d, %dx
    movb \$0x00, %al
    outb %al, %dx
    movb \$0xff, %al
    outb %al, %dx               # the counter runs 256 clocks
    xorl %ecx, %ecx
1:  inb %dx, %al
    $2
    addl \$1, %ecx
    testb \$1, %al
    je 1b
    movl %ecx, %eax
    call emit

    movb \$0x00, %al
    outb %al, %dx
    movb \$0xff, %al
    outb %al, %dx
    movw \$0x31d, 0x5c
    xorw %bx, %bx
2:  addw \$1, %bx
    $2
    movw 0x5c, %dx
    addl \$0, %edx
    inb %dx, %al
    testb \$1, %al
    jne 3f
    cmpw \$3000, %bx
    jbe 2b
3:  movzwl %bx, %eax
    call emit

    movw \$0x210, %dx
    movw \$500, %si
4:  inb %dx, %al
    $2
    addw \$-1, %si
    testb \$0x80, %al
    je 5f
    cmpw \$-700, %si
    jg 4b
5:  movzwl %si, %eax
    call emit

    xorl %edi, %edi
6:  inb %dx, %al
    $2
    addl \$3, %edi
    cmpl \$6000, %edi
    jne 6b
    movl %edi, %eax
    call emit

    movw \$0xfff0, 0x5e
    xorl %edx, %edx
    xorw %cx, %cx
7:  movw 0x5e, %dx
    $2
    addl \$0x22d, %edx
    inb %dx, %al
    addw \$1, %cx
    cmpw \$1000, %cx
    jb 7b
    movl %edx, %eax
    call emit
    movzwl %cx, %eax
    call emit

    movw \$0x210, %dx
    movl \$0x1fff0, %ecx
8:  inb %dx, %al
    $2
    addw \$1, %cx
    cmpl \$0x10008, %ecx
    jae 8b
    movl %ecx, %eax
    call emit
    pushfl
    popl %eax
    call emit
    movw \$0x4c00, %ax
    int \$0x21

emit:                           # EAX to the empty bus at 200h, low byte first
    pushw %dx
    movw \$0x200, %dx
    outb %al, %dx
    rorl \$8, %eax
    outb %al, %dx
    rorl \$8, %eax
    outb %al, %dx
    rorl \$8, %eax
    outb %al, %dx
    rorl \$8, %eax
    popw %dx
    ret
ASM
}

program "$scratch/fast.exe" ""
program "$scratch/slow.exe" "nop"
run() {
    local status=0
    TREVIK_PACE=0 TREVIK_BOARD=sim TREVIK_TRACE="$scratch/$1.trace" \
        timeout -k 5 60 "$DOSPC_RATE" "$scratch/$1.exe" < /dev/null > "$scratch/$1.out" \
        2> "$scratch/$1.err" || status=$?
    echo "$status" > "$scratch/$1.status"
    sed -n 's/.*poll passes in one step \([0-9]*\).*/\1/p' "$scratch/$1.err"
}
case_name="loops run at once and one by one"
fast_passes=$(run fast)
slow_passes=$(run slow)
cmp -s "$scratch/fast.trace" "$scratch/slow.trace" ||
    fail "traces differ: $(diff "$scratch/slow.trace" "$scratch/fast.trace" | head -n 8)"
cmp -s "$scratch/fast.status" "$scratch/slow.status" ||
    fail "status $(cat "$scratch/fast.status") against $(cat "$scratch/slow.status")"
cmp -s "$scratch/fast.out" "$scratch/slow.out" || fail "standard output differs"
[ "$(cat "$scratch/slow.status")" = 0 ] || fail "status $(cat "$scratch/slow.status")"
[ "${slow_passes:-x}" = 0 ] || fail "passes made at once with a NOP in the loop: '$slow_passes'"
# 4654 + 3000 + 1200 + 2000 passes of the first four loops; the fifth's
# EDX changes each pass, so it runs two at a time at most.
[ "${fast_passes:-0}" -ge 10000 ] || fail "passes made at once: '$fast_passes'"
# What each loop ended with, as the trace shows it.
grep -q '^out 200 ' "$scratch/slow.trace" || fail "no registers written out"

# With the trap flag set the CPU raises a debug exception after the loop's
# first instruction: one read, as with the NOP, however the passes could
# be made at once.
trapped() {
    assemble_exe "$1" << ASM
    movw \$0x31d, %dx
    movb \$0x00, %al
    outb %al, %dx
    movb \$0xff, %al
    outb %al, %dx
    xorw %cx, %cx
    pushfw
    popw %ax
    orw \$0x100, %ax            # TF
    pushw %ax
    popfw
1:  inb %dx, %al
    $2
    addw \$1, %cx
    cmpw \$0x100, %cx
    jne 1b
    movw \$0x4c00, %ax
    int \$0x21
ASM
}
case_name="a poll loop under the trap flag"
trapped "$scratch/fast.exe" ""
trapped "$scratch/slow.exe" "nop"
trapped_passes=$(run fast)
run slow > /dev/null
cmp -s "$scratch/fast.trace" "$scratch/slow.trace" ||
    fail "traces differ: $(diff "$scratch/slow.trace" "$scratch/fast.trace" | head -n 8)"
[ "$(grep -c '^in ' "$scratch/fast.trace")" = 1 ] || fail "reads: $(grep '^in ' "$scratch/fast.trace")"
[ "$(cat "$scratch/fast.status")" = 125 ] || fail "status $(cat "$scratch/fast.status")"
# The trap comes after the read at 0800:0012, the next instruction's place.
grep -q -F ': CPU exception 01h (debug) at 0800:0013' "$scratch/fast.err" ||
    fail "stderr: $(cat "$scratch/fast.err")"
[ "$(head -n 1 "$scratch/fast.err")" = "$(head -n 1 "$scratch/slow.err")" ] ||
    fail "stderr differs: $(head -n 1 "$scratch/slow.err")"
[ "${trapped_passes:-x}" = 0 ] || fail "passes made at once under the trap flag: '$trapped_passes'"

finish "poll loops: traces identical, $fast_passes passes made at once"
