#!/usr/bin/env bash
# A TREVIK_BOARD the simulated board cannot be built from is refused before
# anything runs, by both programs: one line on stderr naming the option and
# why, then the valid options; nothing on stdout, no trace, status 2.
source "$(dirname "$0")/commands_common.bash"

# setting | what the line must say after "TREVIK_BOARD: "
while IFS='|' read -r setting want; do
    for program in "$CALTEST" "$ADDRCHG"; do
        case_name="$(basename "$program") $setting"
        rm -f "$scratch/trace"
        printf 'q' | TREVIK_PACE=0 TREVIK_BOARD="$setting" TREVIK_TRACE="$scratch/trace" \
            timeout -k 5 20 "$program" > "$scratch/stdout" 2> "$scratch/stderr" && status=0 || status=$?
        [ "$status" = 2 ] || fail "exit status $status"
        [ "$(wc -l < "$scratch/stderr")" = 1 ] || fail "stderr is not one line: $(cat "$scratch/stderr")"
        grep -q -F "TREVIK_BOARD: $want; valid options: at=0xNNN" "$scratch/stderr" ||
            fail "stderr: $(cat "$scratch/stderr")"
        [ ! -s "$scratch/stdout" ] || fail "the program ran: $(head -c 80 "$scratch/stdout")"
        [ ! -e "$scratch/trace" ] || fail "a trace was made"
    done
done <<'TABLE'
sim:at=0x3D0|'at=0x3D0' refused: the board's 32 ports would cover the video status port 0x3DA
sim:at=0x3c0|'at=0x3c0' refused: the board's 32 ports would cover the video status port 0x3DA
sim:at=0x308|bad value in 'at=0x308' (expected a multiple of 0x10 from 0x100 to 0x3E0)
sim:at=0x3F0|bad value in 'at=0x3F0' (expected a multiple of 0x10 from 0x100 to 0x3E0)
sim:at=0x3G0|bad value in 'at=0x3G0' (expected a hexadecimal base such as at=0x310)
sim:pod=2,bogus|unknown option 'bogus'
TABLE
finish
