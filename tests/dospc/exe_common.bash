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
