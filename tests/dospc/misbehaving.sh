#!/usr/bin/env bash
# DOS programs of the test's own (16-bit assembly) that do what a careless
# or hostile program might, under dospc:
#  - names that leave the folder dospc runs in (a drive, the root, ".."
#    climbing out) are refused with DOS's "path not found" (3), for reading
#    and for writing, and the file beside the folder is not touched; names
#    inside the folder, "..\" within it included, open as before, and a
#    missing one is "file not found" (2);
#  - the interrupt mask is traced as the CLI and STI run, with any prefixes,
#    and as POPF and IRET change it, also where the program wrote them at
#    run time (into its code, into its data, by a DOS read, one that wraps
#    at the segment's end over code that ran before), and a CLI overwritten
#    before it runs leaves no line;
#  - a program that stores 512 KiB of CLI bytes as data and then runs new
#    code costs no more than one that stores zeros: it ends within bounds
#    of time and memory far below what a watch per stored byte took.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/dos_exe.bash"
: "${DOSPC:?}"

assemble_open_exe "$scratch/open.exe"

mkdir -p "$scratch/outside/folder/sub"
printf 'v' > "$scratch/outside/victim.txt"
printf 'i' > "$scratch/outside/folder/inside.txt"
# name | R or W | exit status | standard output
# shellcheck disable=SC1003 # (tr gives a backslash for each slash)
table=(
    '..\VICTIM.TXT|R|3|'
    '..\VICTIM.TXT|W|3|'
    'SUB\..\..\VICTIM.TXT|W|3|'
    '.\..\VICTIM.TXT|R|3|'
    'C:..\VICTIM.TXT|W|3|'
    'C:INSIDE.TXT|R|3|'
    '\INSIDE.TXT|R|3|'
    "$(printf '%s' "$scratch/outside/victim.txt" | tr / '\\\\')|W|3|"
    'INSIDE.TXT|R|0|i'
    'inside.txt|R|0|i'
    'SUB\..\INSIDE.TXT|R|0|i'
    'MISSING.TXT|R|2|'
    'NOWHERE\INSIDE.TXT|R|3|'
)
for row in "${table[@]}"; do
    IFS='|' read -r name access want_status want_out <<< "$row"
    case_name="$access $name"
    (cd "$scratch/outside/folder" && TREVIK_PACE=0 timeout -k 5 30 "$DOSPC" "$scratch/open.exe" \
        "$access" "$name" < /dev/null > "$scratch/out" 2> "$scratch/err") && status=0 || status=$?
    [ "$status" = "$want_status" ] || fail "status $status, expected $want_status"
    [ "$(cat "$scratch/out")" = "$want_out" ] || fail "output: $(cat "$scratch/out")"
    [ -s "$scratch/err" ] && fail "stderr: $(cat "$scratch/err")"
    [ "$(cat "$scratch/outside/victim.txt")" = v ] || fail "the file beside the folder was written"
done
# The one write that may land: inside the folder.
case_name='W INSIDE.TXT'
(cd "$scratch/outside/folder" && TREVIK_PACE=0 timeout -k 5 30 "$DOSPC" "$scratch/open.exe" \
    W INSIDE.TXT < /dev/null) && status=0 || status=$?
[ "$status" = 0 ] && [ "$(cat "$scratch/outside/folder/inside.txt")" = W ] ||
    fail "status $status, file: $(cat "$scratch/outside/folder/inside.txt")"

# mask_case NAME TRACE [STDIN]: the assembly on standard input, run with
# the trace; the trace must be exactly TRACE (lines separated by spaces)
# and the run must end with status 0.
mask_case() {
    case_name=$1
    assemble_exe "$scratch/mask.exe"
    TREVIK_PACE=0 TREVIK_TRACE="$scratch/mask.trace" timeout -k 5 30 "$DOSPC" "$scratch/mask.exe" \
        < "${3:-/dev/null}" > /dev/null 2> "$scratch/err" && status=0 || status=$?
    [ "$status" = 0 ] || fail "status $status: $(cat "$scratch/err")"
    [ "$(tr '\n' ' ' < "$scratch/mask.trace")" = "$2" ] ||
        fail "trace: '$(tr '\n' ' ' < "$scratch/mask.trace")', expected '$2'"
}

mask_case cli-written-into-code 'cli sti ' << 'ASM'
    movb $0xfa, %cs:patch       # a NOP becomes a CLI, then runs
    jmp patch
patch:
    nop
    sti
    movw $0x4c00, %ax
    int $0x21
ASM

# Blocks the emulator translates without going to them from another block:
# the program's first, and the first after a DOS call.
mask_case cli-first 'cli sti ' << 'ASM'
    cli
    sti
    movw $0x4c00, %ax
    int $0x21
ASM

mask_case cli-right-after-a-call 'cli sti ' << 'ASM'
    movw $0x4400, %ax
    xorw %bx, %bx
    int $0x21
    cli
    sti
    movw $0x4c00, %ax
    int $0x21
ASM

mask_case cli-overwritten-before-it-runs '' << 'ASM'
    movb $0x90, %cs:victim      # the CLI becomes a NOP before it runs
    movb $0x90, %cs:victim + 1  # and so does the STI
    jmp victim
victim:
    cli
    sti
    movw $0x4c00, %ax
    int $0x21
ASM

mask_case cli-run-then-overwritten 'cli sti ' << 'ASM'
    movw $2, %cx
again:
    cli                         # runs once as CLI and STI,
    sti
    movw $0x9090, %cs:again     # then as two NOPs
    loop again
    movw $0x4c00, %ax
    int $0x21
ASM

mask_case cli-written-into-data 'cli sti cli ' << 'ASM'
    movw $0x3000, %ax           # CLI, STI, CLI, RETF stored at 3000:0000
    movw %ax, %es
    movl $0xcbfafbfa, %es:0
    lcall $0x3000, $0
    movw $0x4c00, %ax
    int $0x21
ASM

printf '\xfa\xcb' > "$scratch/code.bin"
mask_case cli-read-by-dos 'cli ' "$scratch/code.bin" << 'ASM'
    movw $0x3000, %ax           # CLI, RETF read from standard input to 3000:0000
    movw %ax, %ds
    movb $0x3f, %ah
    xorw %bx, %bx
    movw $2, %cx
    xorw %dx, %dx
    int $0x21
    lcall $0x3000, $0
    movw $0x4c00, %ax
    int $0x21
ASM

mask_case prefixed-and-loaded-from-the-stack 'cli sti cli sti cli sti cli sti cli sti ' << 'ASM'
    .byte 0x2e, 0xfa            # cs: cli
    .byte 0x66, 0xfb            # sti, operand-size prefix
    .byte 0xf3, 0xfa            # rep cli
    .byte 0x26, 0x66, 0xfb      # es: sti, operand-size prefix
    pushfw                      # IF on, loaded on: no line
    popfw
    pushw $0x0002               # POPF turns IF off, then on
    popfw
    pushw $0x0202
    popfw
    pushl $0x00000002           # POPFD turns it off
    popfl
    pushw $0x0202               # IRET turns it on
    pushw %cs
    pushw $1f
    iret
1:  pushl $0x00000002           # IRETD turns it off
    xorl %eax, %eax
    movw %cs, %ax
    pushl %eax
    pushl $2f
    iretl
2:  .byte 0x0f, 0x1f, 0x00      # a long NOP the decoder does not know, and in
    .byte 0x3e, 0xfb            # the same block ds: sti
    movw $0x4c00, %ax
    int $0x21
ASM

# A DOS read (3Fh) of 32 bytes into 3000:FFF0 wraps to 3000:0000, where a
# RETF ran before: the code read in runs in its place, as read.
{
    head -c 16 /dev/zero
    printf '\xfa\xfb\xfa\xcb'
    head -c 12 /dev/zero
} > "$scratch/wrapping.bin"
mask_case read-wrapping-over-code-that-ran 'cli sti cli ' "$scratch/wrapping.bin" << 'ASM'
    movw $0x3000, %ax
    movw %ax, %ds
    movb $0xcb, 0               # a RETF at 3000:0000, run once
    lcall $0x3000, $0
    movb $0x3f, %ah
    xorw %bx, %bx
    movw $32, %cx
    movw $0xfff0, %dx
    int $0x21
    lcall $0x3000, $0
    movw $0x4c00, %ax
    int $0x21
ASM

# Line input (0Ah) into 3000:FFFE: the count at FFFF, the text from 0000.
printf '\xfa\xcb\r' > "$scratch/line.bin"
mask_case line-input-wrapping-over-code-that-ran 'cli ' "$scratch/line.bin" << 'ASM'
    movw $0x3000, %ax
    movw %ax, %ds
    movw $0xcbcb, 0             # RETF at 3000:0000, run once
    lcall $0x3000, $0
    movb $8, 0xfffe             # room for 8 bytes with the CR
    movb $0x0a, %ah
    movw $0xfffe, %dx
    int $0x21
    lcall $0x3000, $0
    movw $0x4c00, %ax
    int $0x21
ASM

# More CLI and STI sites than dospc keeps watches for: 2000 blocks of CLI,
# STI and a short jump at 9000:0000, called twice, then 2000 CLI and STI
# in a row at 9000:8000 (blocks holding hundreds). Every one of the 12000
# mask changes is traced, in order.
case_name=more-sites-than-watches
assemble_exe "$scratch/sites.exe" << 'ASM'
    movw $0x9000, %ax
    movw %ax, %es
    xorw %di, %di
    movw $2000, %cx
    movl $0x00ebfbfa, %eax      # CLI, STI, JMP SHORT to the next one
    cld
    rep stosl
    movb $0xcb, %es:(%di)       # and a RETF
    lcall $0x9000, $0
    lcall $0x9000, $0
    movw $0x8000, %di
    movw $1000, %cx
    movl $0xfbfafbfa, %eax
    rep stosl
    movb $0xcb, %es:(%di)
    lcall $0x9000, $0x8000
    movw $0x4c00, %ax
    int $0x21
ASM
TREVIK_PACE=0 TREVIK_TRACE="$scratch/sites.trace" timeout -k 5 60 "$DOSPC" "$scratch/sites.exe" \
    < /dev/null > /dev/null 2> "$scratch/err" && status=0 || status=$?
[ "$status" = 0 ] || fail "status $status: $(cat "$scratch/err")"
[ "$(paste -d ' ' - - < "$scratch/sites.trace" | sort | uniq -c | sed 's/^ *//')" = "6000 cli sti" ] ||
    fail "trace: $(sort "$scratch/sites.trace" | uniq -c | tr '\n' ' ')"

# fill_and_run BYTE: stores BYTE over 512 KiB (1000:0000 to 8FFF:FFFF),
# then runs 3000 new blocks of code (a short jump each) at 9000:0000.
fill_and_run() {
    assemble_exe "$scratch/fill.exe" << ASM
    cld
    movw \$0x1000, %dx
1:  movw %dx, %es
    xorw %di, %di
    movw \$0x8000, %cx
    movw \$0x$1$1, %ax
    rep stosw
    addw \$0x1000, %dx
    cmpw \$0x9000, %dx
    jne 1b
    movw \$0x9000, %ax
    movw %ax, %es
    xorw %di, %di
    movw \$3000, %cx
    movw \$0x00eb, %ax          # JMP SHORT to the next one
    rep stosw
    movb \$0xcb, %es:(%di)      # and a RETF
    lcall \$0x9000, \$0
    movw \$0x4c00, %ax
    int \$0x21
ASM
    TREVIK_PACE=0 /usr/bin/time -f '%e %M' -o "$scratch/fill.time" timeout -k 5 60 "$DOSPC" \
        "$scratch/fill.exe" < /dev/null > /dev/null 2> "$scratch/err" && status=0 || status=$?
    [ "$status" = 0 ] || fail "status $status: $(cat "$scratch/err")"
    read -r seconds kilobytes < "$scratch/fill.time"
    echo "DEBUG $1 $seconds $kilobytes"
}
case_name=512-KiB-of-cli-stored
fill_and_run 00
zero_kilobytes=$kilobytes
fill_and_run fa
# Bounds to catch a cost per stored byte (it took 88 s and 219 MB), not
# figures: the same program storing zeros takes 15 MB here.
awk -v s="$seconds" 'BEGIN { exit !(s < 2) }' || fail "took $seconds s"
[ "$kilobytes" -lt $((zero_kilobytes + 64 * 1024)) ] ||
    fail "$kilobytes KB, storing zeros $zero_kilobytes KB"

finish "names outside the folder are refused; the interrupt mask is traced as it runs"
