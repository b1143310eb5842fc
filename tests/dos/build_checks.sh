#!/usr/bin/env bash
# Checks on the built DOS programs, without running them:
# - the objects reference nothing that they do not define themselves (no C
#   library, no libgcc helper such as __udivdi3 for 64-bit division);
# - CALTEST.EXE holds the address block as initialised data, its marker
#   exactly once in the file, followed by the base port 0x0300;
# - ADDRCHG.EXE holds no marker at all;
# - the I/O speed poll loop (between CLI and STI in measure_poll_count) is
#   inline port reads with no call;
# - the EXE header describes the file as it is;
# - the code segment of each EXE, disassembled, holds no x87 instruction
#   and no WAIT: the programs run on 386SX and 486SX PCs without a
#   coprocessor, where the first one would hang them.
source "$(dirname "$0")/../lib.bash"
: "${DOS_DIR:?}" "${DOS_OBJECT_DIR:?}"

# x87_instructions FILE START STOP: the instructions between the two file
# offsets, decoded as 16-bit code, that are x87 (opcode D8 to DF) or WAIT
# (9B), by objdump's name for them or by their opcode byte after any prefix.
x87_instructions() {
    objdump -D -b binary -m i8086 --start-address="$2" --stop-address="$3" "$1" | awk -F'\t' '
    NF >= 3 {
      n = split($2, byte, " ")
      for (i = 1; i <= n && byte[i] ~ /^(26|2e|36|3e|64|65|66|67|f0|f2|f3)$/; ++i) {}
      opcode = i <= n ? byte[i] : ""
      mnemonic = $3
      while (mnemonic ~ /^(data16|data32|addr16|addr32|lock|rep[a-z]*|[c-gs]s) /) sub(/^[^ ]+ /, "", mnemonic)
      sub(/ .*/, "", mnemonic)
      if (opcode ~ /^(d[89a-f]|9b)$/ || (mnemonic ~ /^f/ && mnemonic != "fs") || mnemonic == "wait") print
    }'
}

# The check itself finds them: the I/O speed figure in floating point, and
# an FNINIT and a WAIT, compiled for real mode with the x87 allowed.
cat > "$scratch/x87.cpp" << 'SOURCE'
float io_speed(unsigned short count) {
    asm volatile("fninit\n\tfwait");
    volatile float rounded = static_cast<float>(static_cast<double>(count) / 9.0);
    return rounded;
}
SOURCE
g++ -m16 -march=i386 -O2 -ffreestanding -fno-pic -c "$scratch/x87.cpp" -o "$scratch/x87.o"
objcopy -O binary -j .text "$scratch/x87.o" "$scratch/x87.bin"
found=$(x87_instructions "$scratch/x87.bin" 0 "$(stat -c %s "$scratch/x87.bin")")
for name in fninit fwait fidivrl fstps; do
    grep -q -w "$name" <<< "$found" || fail "the x87 check does not find $name in code that has it"
done

for program in CALTEST ADDRCHG; do
    [ -f "$DOS_DIR/$program.EXE" ] || {
        fail "$program.EXE was not built"
        continue
    }
    # The objects linked into the image, as the build lists them.
    mapfile -t objects < "$DOS_DIR/$program.objects"
    defined=$(nm --defined-only "${objects[@]}" | awk 'NF >= 3 { print $3 }' | sort -u)
    undefined=$(nm -u "${objects[@]}" | awk 'NF >= 2 && $1 == "U" { print $2 }' | sort -u)
    # The linker script defines the segment layout symbols.
    foreign=$(comm -23 <(echo "$undefined") <(echo "$defined") | grep -v -x -E '__bss_start|__bss_end|__text_paragraphs' || true)
    [ -z "$foreign" ] || fail "$program references symbols nobody of ours defines: $foreign"

    # MZ header: the length it gives is the file's length.
    size=$(stat -c %s "$DOS_DIR/$program.EXE")
    read -r magic last pages <<< "$(od -A n -t u2 -N 6 "$DOS_DIR/$program.EXE")"
    [ "$magic" = 23117 ] || fail "$program.EXE has no MZ header"
    expected=$(((pages - 1) * 512 + (last == 0 ? 512 : last)))
    [ "$expected" = "$size" ] || fail "$program.EXE header gives $expected bytes, the file has $size"

    # The code segment: from the end of the header (its size in paragraphs at
    # offset 8) to the data segment, which is also the stack segment (SS at
    # offset 14, in paragraphs from the start of the code).
    read -r header_paragraphs <<< "$(od -A n -t u2 -j 8 -N 2 "$DOS_DIR/$program.EXE")"
    read -r code_paragraphs <<< "$(od -A n -t u2 -j 14 -N 2 "$DOS_DIR/$program.EXE")"
    code_start=$((header_paragraphs * 16))
    code_end=$((code_start + code_paragraphs * 16))
    [ "$code_paragraphs" -gt 0 ] && [ "$code_end" -le "$size" ] ||
        fail "$program.EXE: no code segment at $code_start to $code_end"
    x87=$(x87_instructions "$DOS_DIR/$program.EXE" "$code_start" "$code_end")
    [ -z "$x87" ] || fail "$program.EXE holds x87 or WAIT instructions:"$'\n'"$x87"
    echo "$program.EXE: $size bytes"
done

caltest=$DOS_DIR/CALTEST.EXE
if [ -f "$caltest" ]; then
    count=$(grep -c -a -o '300HEX' "$caltest" || true)
    [ "$count" = 1 ] || fail "marker 300HEX found $count times in CALTEST.EXE"
    offset=$(grep -b -a -o '300HEX' "$caltest" | head -1 | cut -d: -f1)
    block=$(od -A n -t x1 -j "$offset" -N 11 "$caltest" | tr -s ' ' | sed 's/^ //')
    [ "$block" = "33 30 30 48 45 58 00 03 00 00 00" ] || fail "address block in the file reads: $block"
fi

# addrchg has no address block of its own (nor a stray copy of the marker).
addrchg=$DOS_DIR/ADDRCHG.EXE
if [ -f "$addrchg" ] && grep -q -a '300HEX' "$addrchg"; then fail "ADDRCHG.EXE holds the marker 300HEX"; fi

# The poll loop: between cli and sti there are port reads and no call.
board=$DOS_OBJECT_DIR/board/board.o
loop=$(objdump -d -m i8086 --no-show-raw-insn "$board" |
    awk '/<_Z18measure_poll_countv>:/ { on = 1; next } on && /^$/ { on = 0 } on' |
    awk '/\tcli/ { inside = 1; next } /\tsti/ { inside = 0 } inside')
[ -n "$loop" ] || fail "no cli ... sti section found in measure_poll_count"
if echo "$loop" | grep -q -E '\scall'; then fail "the poll loop calls a function:"$'\n'"$loop"; fi
echo "$loop" | grep -q -E '\sin\s' || fail "the poll loop has no inline port read:"$'\n'"$loop"

finish "DOS build checks passed"
