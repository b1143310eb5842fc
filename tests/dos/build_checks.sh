#!/usr/bin/env bash
# Checks on the built DOS programs, without running them:
# - the objects reference nothing that they do not define themselves (no C
#   library, no libgcc helper such as __udivdi3 for 64-bit division);
# - CALTEST.EXE holds the address block as initialised data, its marker
#   exactly once in the file, followed by the base port 0x0300;
# - ADDRCHG.EXE holds no marker at all;
# - the I/O speed poll loop (between CLI and STI in measure_poll_count) is
#   inline port reads with no call;
# - the EXE header describes the file as it is.
set -eu
: "${DOS_DIR:?}" "${DOS_OBJECT_DIR:?}"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for program in CALTEST ADDRCHG; do
  [ -f "$DOS_DIR/$program.EXE" ] || { fail "$program.EXE was not built"; continue; }
  # The objects linked into the image, as the build lists them.
  mapfile -t objects <"$DOS_DIR/$program.objects"
  defined=$(nm --defined-only "${objects[@]}" | awk 'NF >= 3 { print $3 }' | sort -u)
  undefined=$(nm -u "${objects[@]}" | awk 'NF >= 2 && $1 == "U" { print $2 }' | sort -u)
  # The linker script defines the segment layout symbols.
  foreign=$(comm -23 <(echo "$undefined") <(echo "$defined") | grep -v -x -E '__bss_start|__bss_end|__text_paragraphs' || true)
  [ -z "$foreign" ] || fail "$program references symbols nobody of ours defines: $foreign"

  # MZ header: the length it gives is the file's length.
  size=$(stat -c %s "$DOS_DIR/$program.EXE")
  read -r magic last pages <<<"$(od -A n -t u2 -N 6 "$DOS_DIR/$program.EXE")"
  [ "$magic" = 23117 ] || fail "$program.EXE has no MZ header"
  expected=$(( (pages - 1) * 512 + (last == 0 ? 512 : last) ))
  [ "$expected" = "$size" ] || fail "$program.EXE header gives $expected bytes, the file has $size"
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
loop=$(objdump -d -m i8086 --no-show-raw-insn "$board" \
  | awk '/<_Z18measure_poll_countv>:/ { on = 1; next } on && /^$/ { on = 0 } on' \
  | awk '/\tcli/ { inside = 1; next } /\tsti/ { inside = 0 } inside')
[ -n "$loop" ] || fail "no cli ... sti section found in measure_poll_count"
if echo "$loop" | grep -q -E '\scall'; then fail "the poll loop calls a function:"$'\n'"$loop"; fi
echo "$loop" | grep -q -E '\sin\s' || fail "the poll loop has no inline port read:"$'\n'"$loop"

[ $failed = 0 ] && echo "DOS build checks passed"
exit $failed
