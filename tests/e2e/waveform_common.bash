# Shared by the tests that read caltest's waveform (TREVIK_VCD) back. The
# file is read by sigrok-cli, a reader we did not write: its CSV output has
# one row per sample, and a sample is 1 us (the dump's timescale), so a row's
# number is its time. Sourced, not run.

# wave_rows FILE CHANNEL,...: one row per microsecond, the channels' values
# separated by commas.
wave_rows() {
    timeout -k 5 120 sigrok-cli -I vcd -i "$1" -O csv:header=false:label=off -C "$2" |
        grep -v '^;'
}

# wave_runs FILE CHANNEL: the channel as runs, one line "VALUE LENGTH_US
# START_US" per run of equal samples.
wave_runs() {
    wave_rows "$1" "$2" | awk '
        $0 != value { if (NR > 1) print value, NR - start, start - 1; value = $0; start = NR }
        END { if (NR > 0) print value, NR - start + 1, start - 1 }'
}
