#!/usr/bin/env bash
# The waveform of caltest's runs on the simulated board (TREVIK_VCD), as
# sigrok-cli reads it: command 4's pulse pattern, command 6's pulses on both
# crystals, command 5's Vcc stepping, command 7's LEDs, and both supplies off
# at the end of every way out of a run; and dospc's waveforms of the DOS
# programs are the host build's.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/commands.bash"
source "$fixtures/waveform.bash"

IO_US=5.5 # the default board's port access time

# record BOARD KEYS: an unpaced run with the waveform in $scratch/run.vcd.
record() {
    rm -f "$scratch/run.vcd"
    printf '%s' "$2" | TREVIK_PACE=0 TREVIK_BOARD=$1 TREVIK_VCD="$scratch/run.vcd" \
        timeout -k 5 60 "$CALTEST" > /dev/null && status=0 || status=$?
    [ "$status" != 124 ] || fail "caltest did not end (timed out)"
}

# runs CHANNELS: the runs of the recording, into $scratch/runs.
runs() { wave_runs "$scratch/run.vcd" "$1" > "$scratch/runs" || fail "sigrok-cli could not read it"; }
# count WHAT: how many runs match "CHANNEL VALUE" (an awk condition on
# $1 channel, $2 value, $3 length, $4 start).
count() { awk "$1 { ++n } END { print n + 0 }" "$scratch/runs"; }

# Command 4: while Vpp is on, every pulsed pin falls to 0 3000 times, each
# pulse 3 accesses at 5 V or more (the middle one at Vpp, below); the next
# pin follows, so a pin rests 101 accesses between its pulses. A pin high
# before the burst shows its first pulse joined to that.
case_name="command 4"
record sim 4q
runs pin1,pin13,pin14,pin15,pin27,pin28,vpp_on,vpp_pin1,vpp_pin27
read -r burst_start burst_end < <(awk '$1 == "vpp_on" && $2 == 1 { print $4, $4 + $3 }' "$scratch/runs")
for pin in 1 13 15 27; do
    awk -v c="pin$pin" -v s="$burst_start" -v e="$burst_end" '$1 == c && $4 > s && $4 < e' \
        "$scratch/runs" > "$scratch/pin"
    [ "$(awk '$2 == 0' "$scratch/pin" | wc -l)" = 3000 ] || fail "pin $pin: $(awk '$2 == 0' "$scratch/pin" | wc -l) falls"
    wrong=$(awk -v io="$IO_US" '$2 == 1 { d = $3 - 3 * io; if (d < -1 || d > 1) ++n } END { print n + 0 }' "$scratch/pin")
    [ "$wrong" = 0 ] || fail "pin $pin: $wrong pulses not 3 accesses wide"
    rests=$(awk -v io="$IO_US" '$2 == 0 { d = $3 - 101 * io; if (d >= -1 && d <= 1) ++n } END { print n + 0 }' "$scratch/pin")
    [ "$rests" = 2999 ] || fail "pin $pin: $rests rests of 101 accesses between pulses"
done
for pin in 1 27; do
    [ "$(count "\$1 == \"vpp_pin$pin\" && \$2 == 1 && \$3 >= 5 && \$3 <= 6")" = 3000 ] ||
        fail "pin $pin: not 3000 steps of one access at Vpp"
done
[ "$(count '$1 == "pin14" || $1 == "pin28"')" = 2 ] || fail "pin 14 or 28 changed"
# Vpp is on for the whole burst: 312000 accesses and the two of its own.
[ "$(count '$1 == "vpp_on" && $2 == 1')" = 1 ] || fail "Vpp switched more than once"
on=$(awk '$1 == "vpp_on" && $2 == 1 { print $3 }' "$scratch/runs")
awk -v t="$on" -v io="$IO_US" 'BEGIN { d = t - 312001 * io; exit !(d >= -2 && d <= 2) }' ||
    fail "Vpp on for $on us"

# Command 6: 1000 pulses on pin 1, one per 100-unit delay (10 ms), on both
# crystals: the delay counter runs 10000 us each time, the pulses come 10 ms
# and the loop's few accesses apart, each two accesses wide (1, then 0 after
# the counter is loaded); then pin 1 is held high for the 15000-unit wait.
for crystal in 5 10; do
    case_name="command 6, $crystal MHz crystal"
    record "sim:crystal=$crystal" 6.q
    runs pin1,delay_run_out
    [ "$(count '$1 == "delay_run_out" && $2 == 0 && $3 == 10000')" = 1000 ] ||
        fail "$(count '$1 == "delay_run_out" && $2 == 0 && $3 == 10000') delays of 10000 us"
    awk '$1 == "pin1" && $2 == 1 { print $3, $4 }' "$scratch/runs" > "$scratch/pulses"
    # The first high run is power-on, the last the final wait.
    sed -n '2,1001p' "$scratch/pulses" > "$scratch/batch"
    [ "$(wc -l < "$scratch/batch")" = 1000 ] || fail "$(wc -l < "$scratch/batch") pulses"
    wrong=$(awk -v io="$IO_US" '{ d = $1 - 2 * io; if (d < -1 || d > 1) ++n } END { print n + 0 }' "$scratch/batch")
    [ "$wrong" = 0 ] || fail "$wrong pulses not 2 accesses wide"
    spacing=$(awk 'NR > 1 { s = $2 - start; if (s < min || min == "") min = s; if (s > max) max = s } { start = $2 }
        END { print min, max }' "$scratch/batch")
    read -r shortest longest <<< "$spacing"
    [ "$shortest" -ge 10000 ] && [ "$longest" -le 10050 ] || fail "pulse spacing $shortest to $longest us"
    [ "$(sed -n 1002p "$scratch/pulses" | awk '{ print ($1 >= 1500000) }')" = 1 ] ||
        fail "final wait: $(sed -n 1002p "$scratch/pulses")"
done

# Command 5: the Vcc level steps from pin to pin as the keys say, one pin at
# a time, with Vcc on while it is there.
for row in "nnn:24 26 28" "pnpnnn:24 24 26 24 26 28" "x.:24 24"; do
    keys=${row%%:*}
    case_name="command 5, keys $keys"
    record sim "5${keys}q"
    runs vcc_on,vcc_pin24,vcc_pin26,vcc_pin28
    order=$(awk '$1 ~ /^vcc_pin/ && $2 == 1 { print $4, substr($1, 8) }' "$scratch/runs" | sort -n |
        awk '{ printf "%s%s", (NR > 1 ? " " : ""), $2 }')
    [ "$order" = "${row#*:}" ] || fail "Vcc at pins '$order'"
    # Each visit lies inside a stretch of Vcc on.
    outside=$(awk '$1 == "vcc_on" && $2 == 1 { on[++n] = $4; off[n] = $4 + $3 }
        $1 ~ /^vcc_pin/ && $2 == 1 { inside = 0; for (i = 1; i <= n; ++i) if ($4 >= on[i] && $4 + $3 <= off[i]) inside = 1; if (!inside) ++bad }
        END { print bad + 0 }' "$scratch/runs")
    [ "$outside" = 0 ] || fail "$outside visits without Vcc on"
done

# Command 7, POD type 1: PASS, PROGRAM, FAIL in turn, one at a time, each
# step 20000 units (2 s): the LED is lit until the count's last 256 units,
# which run with the register already back at its final value.
case_name="command 7"
record sim:pod=1 7q
runs led_pass,led_program,led_fail
order=$(awk '$2 == 1 && $3 > 1000000 { print $4, $1 }' "$scratch/runs" | sort -n | awk '{ printf "%s ", $2 }')
[ "$order" = "led_pass led_program led_fail " ] || fail "LED order '$order'"
awk '$2 == 1 && $3 > 1000000 { print $4, $3 }' "$scratch/runs" | sort -n > "$scratch/leds"
while read -r _ length; do
    [ "$length" -ge 1974400 ] && [ "$length" -le 1976000 ] || fail "an LED lit for $length us"
done < "$scratch/leds"
steps=$(awk 'NR > 1 { printf "%d ", $1 - start } { start = $1 }' "$scratch/leds")
for step in $steps; do
    [ "$step" -ge 2000000 ] && [ "$step" -le 2002000 ] || fail "LED steps '$steps' us apart"
done
# The PASS LED also blinks at start-up's presence test; no two are lit at once.
overlaps=$(awk '$2 == 1 { print $4, $4 + $3 }' "$scratch/runs" | sort -n |
    awk 'NR > 1 && $1 < end { ++n } { end = $2 } END { print n + 0 }')
[ "$overlaps" = 0 ] || fail "$overlaps LEDs lit while another was"

# Every way out leaves both supplies off, and the dump complete: "q", end of
# input, and a signal while a command holds a supply on. Rows: the keys
# before the signal, the channel that must have been on, the text whose
# screen dump shows the command waiting, the signal ("-": the keys end).
way_out() {
    local keys=$1 on=$2 prompt=$3 signal=$4
    case_name="way out: keys '$keys', signal $signal"
    if [ "$signal" = - ]; then
        record sim "$keys"
    else
        rm -f "$scratch/run.vcd"
        start_at_prompt "$keys" "$prompt" TREVIK_VCD="$scratch/run.vcd"
        stop_with "$signal"
        [ "$status" -ge 128 ] && [ "$status" != 137 ] || fail "exit status $status"
    fi
    runs vcc_on,vpp_on
    [ "$(count "\$1 == \"$on\" && \$2 == 1")" -ge 1 ] || fail "$on never came on"
    local ends
    ends=$(wave_end "$scratch/run.vcd" vcc_on,vpp_on)
    [ "$ends" = "vcc_on=0 vpp_on=0" ] || fail "the waveform ends with $ends"
    tail -n 1 "$scratch/run.vcd" | grep -q -E '^#[0-9]+$' || fail "no closing time step"
}
while IFS='|' read -r keys on prompt signal; do
    way_out "$keys" "$on" "$prompt" "$signal"
done << 'ROWS'
2q|vcc_on|-|-
3q|vpp_on|-|-
5n|vcc_on|-|-
2|vcc_on|Done?|TERM
3|vpp_on|Done?|HUP
5|vcc_on|Vcc for 20 pin devices|INT
5n|vpp_on|Vcc for 24 pin devices|TERM
ROWS

# The same board gives the same waveform whichever way the program reaches
# it: the DOS programs on the virtual PC (dospc, when built) write the host
# build's file byte for byte.
dospc=$(dirname "$CALTEST")/dospc
dos_dir=$(dirname "$CALTEST")/dos
dospc_note="; no dospc built, its cases skipped"
if [ -x "$dospc" ] && [ -f "$dos_dir/CALTEST.EXE" ] && [ -f "$dos_dir/ADDRCHG.EXE" ] && [ -n "${ADDRCHG:-}" ]; then
    for keys in 4q 5pnq 7q; do
        case_name="dospc CALTEST.EXE, keys $keys"
        for way in host dos; do
            program=("$CALTEST")
            [ "$way" = dos ] && program=("$dospc" "$dos_dir/CALTEST.EXE")
            printf '%s' "$keys" | TREVIK_PACE=0 TREVIK_VCD="$scratch/$way.vcd" \
                timeout -k 5 120 "${program[@]}" > /dev/null || true
        done
        cmp -s "$scratch/host.vcd" "$scratch/dos.vcd" || fail "the waveforms differ: $(cmp "$scratch/host.vcd" "$scratch/dos.vcd")"
    done
    case_name="dospc ADDRCHG.EXE"
    mkdir "$scratch/folder"
    for way in host dos; do
        cp "$CALTEST" "$scratch/folder/zor .exe"
        program=("$ADDRCHG")
        [ "$way" = dos ] && program=("$dospc" "$dos_dir/ADDRCHG.EXE")
        (cd "$scratch/folder" && printf '2E0\nY' | TREVIK_PACE=0 TREVIK_BOARD=sim:at=0x2E0 \
            TREVIK_VCD="$scratch/$way.vcd" timeout -k 5 120 "${program[@]}" > /dev/null) || true
    done
    cmp -s "$scratch/host.vcd" "$scratch/dos.vcd" || fail "the waveforms differ: $(cmp "$scratch/host.vcd" "$scratch/dos.vcd")"
    [ "$(wave_runs "$scratch/dos.vcd" reg0 | wc -l)" -gt 2 ] || fail "addrchg's probe does not show on reg0"
    dospc_note="; the same from dospc"
fi

# GTKWave's own reader: vcd2fst reads the dump without a complaint and keeps
# every wire; turned back into a dump by fst2vcd, it holds the same runs as
# the original, as sigrok-cli reads both.
gtkwave_note="; GTKWave is not installed, its reader skipped"
if command -v vcd2fst > /dev/null && command -v fst2vcd > /dev/null; then
    case_name="GTKWave's reader, commands 4, 5 and 7"
    record sim:pod=1 '45pn.7q'
    timeout -k 5 60 vcd2fst "$scratch/run.vcd" "$scratch/run.fst" > "$scratch/gtkwave.out" 2>&1 ||
        fail "vcd2fst failed: $(cat "$scratch/gtkwave.out")"
    [ ! -s "$scratch/gtkwave.out" ] || fail "vcd2fst says: $(head -5 "$scratch/gtkwave.out")"
    timeout -k 5 60 fst2vcd "$scratch/run.fst" > "$scratch/back.vcd" 2> "$scratch/gtkwave.out" ||
        fail "fst2vcd failed: $(cat "$scratch/gtkwave.out")"
    wires() { grep -o -E '^\$var wire 1 [^ ]+ [a-z0-9_]+ ' "$1" | awk '{ print $5 }' | sort; }
    cmp -s <(wires "$scratch/run.vcd") <(wires "$scratch/back.vcd") || fail "GTKWave does not keep every wire"
    channels=pin1,pin13,pin20,pin26,vcc_on,vpp_on,vcc_pin26,vpp_pin13,reg0,led_pass,led_program,led_fail
    channels+=,delay_run_out,interrupts_masked
    wave_runs "$scratch/run.vcd" "$channels" > "$scratch/runs.ours" || fail "sigrok-cli could not read ours"
    wave_runs "$scratch/back.vcd" "$channels" > "$scratch/runs.back" || fail "sigrok-cli could not read GTKWave's"
    [ "$(wc -l < "$scratch/runs.ours")" -gt 1000 ] || fail "too few runs to compare: $(wc -l < "$scratch/runs.ours")"
    cmp -s "$scratch/runs.ours" "$scratch/runs.back" ||
        fail "GTKWave reads other values: $(diff "$scratch/runs.ours" "$scratch/runs.back" | head -4)"
    gtkwave_note="; and by GTKWave's vcd2fst"
fi

finish "waveforms: commands 4 to 7 and the ways out, read by sigrok-cli$gtkwave_note$dospc_note"
