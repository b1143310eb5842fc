#!/usr/bin/env bash
# DOS programs of the test's own (16-bit assembly) that do what a careless
# or hostile program might, under dospc:
#  - names that leave the folder dospc runs in (a drive, the root, ".."
#    climbing out) are refused with DOS's "path not found" (3), for reading
#    and for writing, and the file beside the folder is not touched; names
#    inside the folder, "..\" within it included, open as before, and a
#    missing one is "file not found" (2);
#  - the interrupt mask is traced as the CLI and STI run, also where the
#    program wrote them at run time (into its code, into its data, by a DOS
#    read), and a CLI overwritten before it runs leaves no line.
set -eu
: "${DOSPC:?}"
source "$(dirname "$0")/exe_common.bash"

assemble_open_exe "$scratch/open.exe"

mkdir -p "$scratch/outside/folder/sub"
printf 'v' > "$scratch/outside/victim.txt"
printf 'i' > "$scratch/outside/folder/inside.txt"
# name | R or W | exit status | standard output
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

mask_case cli-written-into-code 'cli sti ' <<'ASM'
    movb $0xfa, %cs:patch       # a NOP becomes a CLI, then runs
    jmp patch
patch:
    nop
    sti
    movw $0x4c00, %ax
    int $0x21
ASM

mask_case cli-overwritten-before-it-runs '' <<'ASM'
    movb $0x90, %cs:victim      # the CLI becomes a NOP before it runs
    movb $0x90, %cs:victim + 1  # and so does the STI
    jmp victim
victim:
    cli
    sti
    movw $0x4c00, %ax
    int $0x21
ASM

mask_case cli-run-then-overwritten 'cli sti ' <<'ASM'
    movw $2, %cx
again:
    cli                         # runs once as CLI and STI,
    sti
    movw $0x9090, %cs:again     # then as two NOPs
    loop again
    movw $0x4c00, %ax
    int $0x21
ASM

mask_case cli-written-into-data 'cli sti cli ' <<'ASM'
    movw $0x3000, %ax           # CLI, STI, CLI, RETF stored at 3000:0000
    movw %ax, %es
    movl $0xcbfafbfa, %es:0
    lcall $0x3000, $0
    movw $0x4c00, %ax
    int $0x21
ASM

printf '\xfa\xcb' > "$scratch/code.bin"
mask_case cli-read-by-dos 'cli ' "$scratch/code.bin" <<'ASM'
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

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "names outside the folder are refused; the interrupt mask is traced as it runs"
