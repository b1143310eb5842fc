#!/usr/bin/env bash
# ADDRCHG.EXE under dospc against build/addrchg on fixture folders holding
# the family's four executables: an address typed with the board there or
# not (Y, N, end of input at the question), refused addresses, no address, a
# long line, a long file with the marker past 60000 and one across the
# array's windows, a missing file, and a write that fails (the file size
# limit, so that the write DOS function 40h of the DOS program and the host
# build's file write both fail at the same byte). Console bytes, trace,
# stderr, exit status and every file of the folder afterwards must be the
# same; the screen dumps too, with one difference by design: the host build
# echoes a line read from a pipe into its screen, DOS does not echo what
# function 3Fh reads from redirected input, so the row of the address
# prompt is compared up to the prompt only.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/compare.bash"

names=(bexu.exe "wim .exe" fadl.exe "zor .exe")

# fixture KIND DIR: the four files as the case needs them.
fixture() {
    local kind=$1 directory=$2 i=0 name
    mkdir -p "$directory"
    for name in "${names[@]}"; do
        case "$kind" in
            plain) marked_file "$directory/$name" $((300 + 17 * i)) $((40 + i)) ;;
            long) marked_file "$directory/$name" 70000 $((60000 + 2000 * i)) ;;
            window) marked_file "$directory/$name" 130000 $((59997 + i)) ;;
            missing) [ "$i" = 2 ] || marked_file "$directory/$name" 400 100 ;;
            big) marked_file "$directory/$name" 90000 $((80000 + i)) ;;
        esac
        i=$((i + 1))
    done
}

# Only the address prompt's row: the typed line is echoed there on the host.
screen_without_echo() {
    sed -E 's/(Enter new address \(in HEX\) ).*/\1/' "$1"
}

# name | TREVIK_BOARD | keys (printf format) | fixture | file size limit (KiB, or empty)
table=(
    'board-there|sim:at=0x2E0|2E0\n|plain|'
    'lower-case|sim:at=0x2E0|2e0\n|plain|'
    'crlf-line|sim:at=0x280|280\r\n|plain|'
    'no-board-yes|sim|2E0\nY|plain|'
    'no-board-no|sim|2E0\nN|plain|'
    'no-board-end-of-input|sim|2E0\n|plain|'
    'refused-310|sim|310\n|plain|'
    'refused-1E0|sim|1E0\n|plain|'
    'refused-400|sim|400\n|plain|'
    'refused-letters|sim|xyz\n|plain|'
    'no-address|sim||plain|'
    'empty-line|sim|\n|plain|'
    'long-line|sim:at=0x2E0|0000002E0123\n|plain|'
    'same-address|sim|300\n|plain|'
    'marker-past-60000|sim:at=0x2E0|2E0\n|long|'
    'marker-across-windows|sim:at=0x2E0|2E0\n|window|'
    'missing-file|sim:at=0x2E0|2E0\n|missing|'
    'write-fails|sim:at=0x2E0|2E0\n|big|40'
)
for row in "${table[@]}"; do
    IFS='|' read -r case_name board keys kind limit <<< "$row"
    cases=$((cases + 1))
    for side in host dos; do
        fixture "$kind" "$scratch/$case_name/$side/files"
        if [ -n "$limit" ]; then
            # A write past the limit fails (EFBIG) instead of ending the program.
            (
                trap '' XFSZ
                ulimit -f "$limit"
                run_side "$side" addrchg "$board" "$keys" \
                    "$scratch/$case_name/$side/files"
            )
        else
            run_side "$side" addrchg "$board" "$keys" "$scratch/$case_name/$side/files"
        fi
    done
    for what in out trace err status; do same "$what" || true; done
    cmp -s <(screen_without_echo "$scratch/$case_name/host/screen") \
        <(screen_without_echo "$scratch/$case_name/dos/screen") || fail "screen dumps differ"
    diff -r "$scratch/$case_name/host/files" "$scratch/$case_name/dos/files" > /dev/null ||
        fail "the folders differ afterwards"
done

# The cases show what they are meant to: patched, refused, failed.
grep -q -a 'Changing file wim .exe' "$scratch/board-there/dos/out" || fail "board-there: no patch"
cmp -s <(printf '\340\002') <(tail -c +41 "$scratch/board-there/dos/files/bexu.exe" |
    head -c 8 | tail -c 2) || fail "board-there: the word of bexu.exe is not 0x02E0"
grep -q -a 'ERROR: Address not possible' "$scratch/refused-310/dos/out" || fail "310 not refused"
grep -q -a 'Cannot write file' "$scratch/write-fails/dos/out" || fail "write-fails: no failure"
finish "$cases cases: ADDRCHG.EXE under dospc matches build/addrchg"
