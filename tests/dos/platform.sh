#!/usr/bin/env bash
# The DOS PC services under DOSBox, through PLATCHK.EXE: byte-wise buffered
# files (missing files refused and not created, every byte read unchanged,
# an in-place overwrite that neither truncates nor grows, reads and writes
# through one handle at its one position, a stream left open
# flushed at exit), lines and keys from a redirected file up to and past its
# end, the video BIOS and text video memory, the BIOS ticks, the x87, and our
# interrupt 0x23 handler calling the program's abort handler before the end.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/dosbox.bash"
run=$scratch/run
mkdir "$run"
cp "$DOS_DIR/PLATCHK.EXE" "$run/"

# 1300 bytes in which every value occurs, 0x1A and CR LF pairs among them.
for i in $(seq 0 1299); do printf '\\x%02x' $(((i * 37 + i / 256) % 256)); done | xargs -0 printf > "$run/DATA.BIN"
printf 'line\r\n\x1a\x1a\r\r\n' | dd of="$run/DATA.BIN" bs=1 seek=600 conv=notrunc status=none
cp "$run/DATA.BIN" "$scratch/data.orig"
printf '....................' > "$run/OPEN.BIN"
printf '  2e0\r\n0123456789ABCDEF\r\nx\x1az' > "$run/KEYS.TXT"

dos_run "$run" "PLATCHK.EXE < KEYS.TXT > OUT.TXT"
out=$run/OUT.TXT
[ -f "$out" ] || {
    echo "no output"
    exit 1
}

[ "$status" = 255 ] || fail "exit status after the break is $status, expected 255"
expect_line "$out" "missing read -1"
expect_line "$out" "missing write -1"
[ ! -e "$run/NOFILE.BIN" ] || fail "opening a missing file for writing created it"

sum=$(od -A n -t u1 -v "$scratch/data.orig" | awk '{ for (i = 1; i <= NF; ++i) s = (s * 31 + $i) % 65536 } END { printf "%X", s }')
expect_line "$out" "read 1300 bytes sum $sum close 0"
expect_line "$out" "wrote 0 close 0"
expect_line "$out" "closed again -1"
[ "$(stat -c %s "$run/DATA.BIN")" = 1300 ] || fail "DATA.BIN changed its length"
for i in $(seq 0 699); do printf '\\x%02x' $(((i * 7) % 256)); done | xargs -0 printf > "$scratch/head.expected"
# Then, through one handle for reading and writing, "RW" at offsets 3 and 4.
expect_line "$out" "missing both -1"
expect_line "$out" "both 0 7 14 wrote 0 behind 35 seek 0 back 82 87 close 0"
printf 'RW' | dd of="$scratch/head.expected" bs=1 seek=3 conv=notrunc status=none
cmp -s <(head -c 700 "$run/DATA.BIN") "$scratch/head.expected" ||
    fail "the first 700 bytes are not the ones written, with RW at 3 and 4"
cmp -s <(tail -c 600 "$run/DATA.BIN") <(tail -c 600 "$scratch/data.orig") || fail "bytes past the written ones changed"

expect_line "$out" "line 0 [  2e0]"
expect_line "$out" "line 0 [012345678]"
expect_line "$out" "key 120"
[ "$(tr -d '\r' < "$out" | grep -c -x 'end key -1')" = 3 ] || fail "Ctrl-Z and the keys after it are not -1"
expect_line "$out" "end line -1 [#]"

expect_line "$out" "mode 3"
expect_line "$out" "cell EC9 blank 700"
expect_line "$out" "ticks advance"
expect_line "$out" "fixed  1.11  0.12"

[ "$(cat "$run/OPEN.BIN")" = "flushed at exit....." ] || fail "OPEN.BIN holds '$(cat "$run/OPEN.BIN")'"
expect_line "$out" "abort handler ran"
if grep -q "still running" "$out"; then fail "the program went on after interrupt 0x23"; fi

[ "$failures" = 0 ] || {
    echo "--- output:"
    tr -d '\r' < "$out"
}
finish "DOS PC services under DOSBox: all checks passed"
