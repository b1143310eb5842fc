#!/usr/bin/env bash
# A TREVIK_BOARD the simulated board cannot be built from is refused before
# anything runs, by both programs: one line on stderr that begins with the
# program's name, names the option and why and points to caltest(1), no
# wider than an 80-column terminal;
# nothing on stdout, no trace, status 2.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/commands.bash"

# setting | the line on stderr
while IFS='|' read -r setting want; do
    for program in "$CALTEST" "$ADDRCHG"; do
        case_name="$(basename "$program") $setting"
        rm -f "$scratch/trace"
        printf 'q' | TREVIK_PACE=0 TREVIK_BOARD="$setting" TREVIK_TRACE="$scratch/trace" \
            timeout -k 5 20 "$program" > "$scratch/stdout" 2> "$scratch/stderr" && status=0 || status=$?
        [ "$status" = 2 ] || fail "exit status $status"
        [ "$(cat "$scratch/stderr")" = "$(basename "$program"): $want" ] ||
            fail "stderr: $(cat "$scratch/stderr")"
        [ "$(wc -l < "$scratch/stderr")" = 1 ] || fail "stderr is not one line"
        width=$(LC_ALL=C.UTF-8 wc -L < "$scratch/stderr")
        [ "$width" -le 80 ] || fail "the line is $width columns wide"
        [ ! -s "$scratch/stdout" ] || fail "the program ran: $(head -c 80 "$scratch/stdout")"
        [ ! -e "$scratch/trace" ] || fail "a trace was made"
    done
done << 'TABLE'
sim:bogus|TREVIK_BOARD: unknown option 'bogus'; see caltest(1)
sim:pod=2,bogus|TREVIK_BOARD: unknown option 'bogus'; see caltest(1)
real|TREVIK_BOARD: 'real': expected sim, sim:... or none; see caltest(1)
sim:at=0x3D0|TREVIK_BOARD: 'at=0x3D0': covers the video port 0x3DA; see caltest(1)
sim:at=0x3c0|TREVIK_BOARD: 'at=0x3c0': covers the video port 0x3DA; see caltest(1)
sim:at=0x308|TREVIK_BOARD: 'at=0x308': expected 0x100..0x3E0 by 0x10; see caltest(1)
sim:at=0x3F0|TREVIK_BOARD: 'at=0x3F0': expected 0x100..0x3E0 by 0x10; see caltest(1)
sim:at=0x3G0|TREVIK_BOARD: 'at=0x3G0': expected 0x100..0x3E0 by 0x10; see caltest(1)
sim:io=5.5us|TREVIK_BOARD: 'io=5.5us': expected 0.01..1000 (us); see caltest(1)
sim:pin1=sometimes|TREVIK_BOARD: 'pin1=sometimes': expected flaky, wrong@N; see caltest(1)
sim:sense=high,sense=low|TREVIK_BOARD: 'sense=low': sense given twice; see caltest(1)
sim:pod=2,,stuck=3|TREVIK_BOARD: empty option; see caltest(1)
TABLE
finish
