# Shared by the dospc tests that run small DOS programs of their own: an
# .EXE made of a 32-byte header and the code, from bytes or from 16-bit
# assembly, in a scratch folder of the test's own, and the test's failure
# count. Sourced, not run.

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL [$case_name]: $*"
    failures=$((failures + 1))
}

# make_exe FILE CODE [RELOCATION]: an .EXE of a 32-byte header and the code
# (printf format), loaded at 0800:0000 (dospc puts the image at a page), its stack at 0800:0400; with one
# relocation at the given offset of the image when one is given.
make_exe() {
    # shellcheck disable=SC2059
    printf "$2" > "$scratch/code"
    exe_from_code "$1" "$scratch/code" "${3:-}"
}

# exe_from_code FILE CODE_FILE [RELOCATION]: the same with the code in a file.
exe_from_code() {
    local code_file=$2 length pages last relocations=0 entry=0
    [ -z "${3:-}" ] || { relocations=1; entry=$3; }
    length=$(( $(stat -c %s "$code_file") + 32 ))
    pages=$(( (length + 511) / 512 ))
    last=$(( length % 512 ))
    word() { printf "\\$(printf %03o $(($1 & 0xFF)))\\$(printf %03o $(($1 >> 8)))"; }
    { printf 'MZ'; word "$last"; word "$pages"; word "$relocations"; word 2; word 0x40
      word 0xFFFF; word 0; word 0x400; word 0; word 0; word 0; word 0x1C; word 0
      word "$entry"; word 0; cat "$code_file"; } > "$1"
}

# assemble_exe FILE: an .EXE of the 16-bit assembly (GNU as, .code16) on
# standard input, its code from offset 0 at the entry; CS = the code's
# segment, DS = ES = the PSP, as DOS starts a program.
assemble_exe() {
    local base=$scratch/assembled
    { printf '    .code16\n    .text\n    .globl start\nstart:\n'; cat; } > "$base.s"
    as --32 -o "$base.o" "$base.s"
    ld -m elf_i386 -Ttext=0 -e start -o "$base.elf" "$base.o"
    objcopy -O binary "$base.elf" "$base.bin"
    exe_from_code "$1" "$base.bin"
}

# assemble_open_exe FILE: OPEN.EXE R|W NAME opens NAME (3Dh) for reading or
# writing; reading, it copies the first byte to standard output, writing, it
# writes "W" over the first byte. Exit status 0, or the DOS error code when
# the open is refused.
assemble_open_exe() {
    assemble_exe "$1" <<'ASM'
    movzbw 0x80, %bx            # the command tail " R NAME" ends in CR:
    movb $0, 0x81(%bx)          # make it the end of the name
    xorb %al, %al               # AL = the access: 0 read, 1 write
    cmpb $'W', 0x82
    jne 1f
    incb %al
1:  movb $0x3d, %ah
    movw $0x84, %dx
    int $0x21
    jc refused
    movw %ax, %bx
    movw $1, %cx
    cmpb $'W', 0x82
    je write
    movb $0x3f, %ah             # read one byte into the PSP's FCB area
    movw $0x5c, %dx
    int $0x21
    movb $0x40, %ah             # and copy it to standard output
    movw $1, %bx
    int $0x21
    jmp done
write:
    movb $0x40, %ah
    movw $0x82, %dx
    int $0x21
done:
    movw $0x4c00, %ax
    int $0x21
refused:
    movb $0x4c, %ah             # the error code as the exit status
    int $0x21
ASM
}
