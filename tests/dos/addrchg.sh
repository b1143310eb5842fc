#!/usr/bin/env bash
# ADDRCHG.EXE under DOSBox (no card anywhere: every port reads 0xFF) with
# fixture executables in the folder:
# - 2E0 and Y: the warning and the question, then each present file patched
#   at the word behind its first marker and nothing else changed, the
#   missing one reported, status 0;
# - 2E0 and N: status 1, every file untouched;
# - 400: the error, status 0, every file untouched.
# The targets "wim .exe" and "zor .exe" carry a blank before the dot; DOS
# pads names with blanks, so they open the files WIM.EXE and ZOR.EXE. (A host
# file named with the blank, "WIM .EXE", shows in DOSBox under a mangled
# short name and is not found by that name.)
source "$(dirname "$0")/../lib.bash"
source "$fixtures/dosbox.bash"

# The fixtures' bytes come from a seeded generator: a new seed each run
# unless TREVIK_FIXTURE_SEED names one, and the seed is printed on failure,
# so that any failing run can be replayed byte for byte.
seed=${TREVIK_FIXTURE_SEED:-$(($(date +%s) % 1000000))}
next_seed=$seed
at_exit '[ "$exit_status" = 0 ] || echo "fixture seed $seed: replay with TREVIK_FIXTURE_SEED=$seed"'

# fixture FILE SIZE OFFSET...: SIZE bytes of every value, with 0x1A and
# CR LF among them, and the address block "300HEX" 0x0300 at each OFFSET.
fixture() {
    local file=$1 size=$2
    shift 2
    perl -e 'srand($ARGV[0]); print map { chr(int(rand(256))) } 1 .. $ARGV[1]' "$next_seed" "$size" > "$file"
    next_seed=$((next_seed + 1))
    printf '\x1a\r\n\x1a' | dd of="$file" bs=1 seek=10 conv=notrunc status=none
    for offset in "$@"; do
        printf '300HEX\x00\x03\x00\x00\x00' | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
    done
    # Random bytes must not hold a marker of their own elsewhere.
    [ "$(grep -c -a -o '300HEX' "$file")" = "$#" ] || fixture "$file" "$size" "$@"
}

originals=$scratch/originals
mkdir "$originals"
fixture "$originals/BEXU.EXE" 20000 3854                                        # word at 0x0F14
fixture "$originals/WIM.EXE" 300 0                                              # word at 6
fixture "$originals/ZOR.EXE" 9000 1999 5000                                     # word at 0x7D5; the second block stays
printf '3' | dd of="$originals/ZOR.EXE" bs=1 seek=1998 conv=notrunc status=none # "3300HEX"
# FADL.EXE is missing.

# run KEYS: a folder with the program and the fixtures, run with the keys.
run() {
    folder=$(mktemp -d -p "$scratch")
    cp "$DOS_DIR/ADDRCHG.EXE" "$originals"/*.EXE "$folder/"
    printf "$1" > "$folder/KEYS.TXT"
    dos_run "$folder" "ADDRCHG.EXE < KEYS.TXT > OUT.TXT"
    out=$folder/OUT.TXT
    [ -f "$out" ] || {
        fail "keys '$1': no output"
        out=/dev/null
    }
}

untouched() {
    for file in BEXU.EXE WIM.EXE ZOR.EXE; do
        cmp -s "$originals/$file" "$folder/$file" || fail "$1: $file changed"
    done
    [ ! -e "$folder/FADL.EXE" ] || fail "$1: FADL.EXE was created"
}

# patched FILE OFFSET: the file is the original with E0 02 at OFFSET.
patched() {
    local expected=$scratch/expected
    cp "$originals/$1" "$expected"
    printf '\xe0\x02' | dd of="$expected" bs=1 seek="$2" conv=notrunc status=none
    cmp -s "$expected" "$folder/$1" || fail "$1 is not the original with E0 02 at $2: $(cmp -l "$expected" "$folder/$1" | head -3)"
}

run '2E0\r\nY'
[ "$status" = 0 ] || fail "2E0, Y: exit status $status, expected 0"
expect_line "$out" " Enter new address (in HEX) "
expect_line "$out" " Warning: board not found at selected address!"
expect_line "$out" " Type Y if you wish to change addresses to 2E0"
expect_line "$out" " Warning: the modified programs will not work until the hardware is changed"
expect_line "$out" " Changing file bexu.exe  at location F14 "
expect_line "$out" " Changing file wim .exe  at location 6 "
expect_line "$out" " Changing file fadl.exe "
expect_line "$out" "File not found"
expect_line "$out" " Changing file zor .exe  at location 7D5 "
tr -d '\r' < "$out" | tail -1 | grep -q -x "Address change done" || fail "2E0, Y: the run does not end with 'Address change done'"
patched BEXU.EXE 3860
patched WIM.EXE 6
patched ZOR.EXE 2005
[ ! -e "$folder/FADL.EXE" ] || fail "2E0, Y: FADL.EXE was created"
[ "$failures" = 0 ] || {
    echo "--- output:"
    tr -d '\r' < "$out"
    echo
}

run '2E0\r\nN'
[ "$status" = 1 ] || fail "2E0, N: exit status $status, expected 1"
expect_line "$out" " Type Y if you wish to change addresses to 2E0"
if grep -q "Changing file" "$out"; then fail "2E0, N: a file was opened"; fi
untouched "2E0, N"

run '400\r\n'
[ "$status" = 0 ] || fail "400: exit status $status, expected 0"
expect_line "$out" " ERROR: Address not possible "
if grep -q -e "Warning" -e "Changing file" "$out"; then fail "400: the run went on after the error"; fi
untouched "400"

finish "ADDRCHG.EXE under DOSBox: Y patches the files at the word, N and 400 leave them untouched"
