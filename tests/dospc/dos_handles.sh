#!/usr/bin/env bash
# DOS programs of the test's own, under dospc, on the handles DOS gives:
#  - a read of many bytes from standard input (3Fh, handle 0) ends at the
#    line's end, as a read of the console does: each read returns one line
#    with its line feed, the last one what is left, then 0 at the end;
#  - a handle once closed (3Eh) is refused by every call as DOS refuses a
#    handle that is not open (error 6): read, write, seek, IOCTL and a
#    second close.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/dos_exe.bash"
: "${DOSPC:?}"

# --- Lines from standard input ------------------------------------------------
# READ.EXE: reads standard input 64 bytes at a time until a read returns 0,
# and writes each read's bytes to standard output inside "[" and "]".
assemble_exe "$scratch/read.exe" << 'ASM'
again:
    movw $0x3f00, %ax
    xorw %bx, %bx
    movw $64, %cx
    movw $0x81, %dx             # into the command tail's area
    int $0x21
    jc failed
    movw %ax, %si               # the count read
    movb $'[', 0x80
    movb $']', 0x81(%si)
    movw $0x4000, %ax
    movw $1, %bx
    leaw 2(%si), %cx
    movw $0x80, %dx
    int $0x21
    testw %si, %si
    jnz again
    movw $0x4c00, %ax
    int $0x21
failed:
    movw $0x4cff, %ax
    int $0x21
ASM
# read_case INPUT OUTPUT: READ.EXE given INPUT writes OUTPUT (printf formats).
read_case() {
    case_name="read of \"$1\""
    # shellcheck disable=SC2059
    printf "$1" | TREVIK_PACE=0 timeout -k 5 30 "$DOSPC" "$scratch/read.exe" \
        > "$scratch/out" 2> "$scratch/err" && status=0 || status=$?
    [ "$status" = 0 ] || fail "status $status: $(cat "$scratch/err")"
    # shellcheck disable=SC2059
    printf "$2" | cmp -s - "$scratch/out" || fail "output: $(od -c "$scratch/out")"
}
read_case 'ab\ncd\n' '[ab\n][cd\n][]'
read_case 'ab\r\ncd' '[ab\r\n][cd][]'
read_case '\n\nx\n' '[\n][\n][x\n][]'
read_case '' '[]'

# --- A closed handle ----------------------------------------------------------
# CLOSED.EXE: opens DATA.TXT for reading and closes it, then makes each
# call on the closed handle. Exit status 0 when every one is refused with
# error 6; 101 to 105 for the first call that is not (read, write, seek,
# IOCTL, close); 99 when the open or the first close fails.
assemble_exe "$scratch/closed.exe" << 'ASM'
    pushw %cs                   # the name and the buffer are in the code
    popw %ds
    movw $0x3d00, %ax
    movw $name, %dx
    int $0x21
    jc broken
    movw %ax, %si               # the handle
    movb $0x3e, %ah
    movw %si, %bx
    int $0x21
    jc broken
    movw $101, %di
    movw $0x3f00, %ax           # read one byte
    movw %si, %bx
    movw $1, %cx
    movw $buffer, %dx
    int $0x21
    call refused
    movw $0x4000, %ax           # write one byte
    movw %si, %bx
    movw $1, %cx
    movw $buffer, %dx
    int $0x21
    call refused
    movw $0x4200, %ax           # seek to 0
    movw %si, %bx
    xorw %cx, %cx
    xorw %dx, %dx
    int $0x21
    call refused
    movw $0x4400, %ax           # device information
    movw %si, %bx
    int $0x21
    call refused
    movb $0x3e, %ah             # close again
    movw %si, %bx
    int $0x21
    call refused
    movw $0x4c00, %ax
    int $0x21
refused:                        # the call before: carry set, AX 6
    jnc wrong
    cmpw $6, %ax
    jne wrong
    incw %di
    ret
wrong:
    movw %di, %ax
    movb $0x4c, %ah
    int $0x21
broken:
    movw $0x4c63, %ax
    int $0x21
name:
    .asciz "DATA.TXT"
buffer:
    .byte 'b'
ASM
mkdir -p "$scratch/folder"
printf 'data' > "$scratch/folder/data.txt"
case_name="calls on a closed handle"
(cd "$scratch/folder" && TREVIK_PACE=0 timeout -k 5 30 "$DOSPC" "$scratch/closed.exe" \
    < /dev/null > /dev/null 2> "$scratch/err") && status=0 || status=$?
[ "$status" = 0 ] || fail "status $status: $(cat "$scratch/err")"
[ "$(cat "$scratch/folder/data.txt")" = data ] || fail "the file changed: $(cat "$scratch/folder/data.txt")"

finish "standard input read a line at a time; a closed handle refused by every call"
