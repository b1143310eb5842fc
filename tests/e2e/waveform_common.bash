# Shared by the tests that read caltest's waveform (TREVIK_VCD) back. The
# file is read by sigrok-cli, a reader we did not write; wave_runs.py turns
# its samples (1 us each, the dump's timescale) into runs. Sourced, not run.
command -v sigrok-cli > /dev/null || { echo "sigrok-cli is not installed (scripts/setup --tests): skipped"; exit 77; }

# wave_runs FILE CHANNEL,...: one line "CHANNEL VALUE LENGTH_US START_US" per
# run of equal samples, channel by channel, each in time order.
wave_runs() { /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/wave_runs.py" "$1" "$2"; }

# wave_end FILE CHANNEL,...: each channel's value at the end of the dump.
wave_end() {
    wave_runs "$1" "$2" | awk '{ last[$1] = $2; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
        END { for (i = 1; i <= n; ++i) printf "%s%s=%s", (i > 1 ? " " : ""), order[i], last[order[i]] }'
}
