#!/usr/bin/env bash
# The files caltest writes beside its run on the simulated board: the trace
# (TREVIK_TRACE), the waveform (TREVIK_VCD) and the screen dump
# (TREVIK_SCREEN). A FIFO, a device or a directory of the name is refused
# before anything runs, and never blocks, as is one file for any two of them
# or for one of them and the standard output or error; a file that fills
# its disk in the middle of a command ends the run with status 2 and one
# line on stderr, with both supplies switched off first (seen in the other
# file). Each run begins its files anew.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/commands.bash"

# message VARIABLE PATH REASON: the line on stderr for a file that cannot be
# written, the same for the three files.
message() {
    local what
    case $1 in
        TREVIK_TRACE) what="trace file" ;;
        TREVIK_VCD) what="waveform file" ;;
        TREVIK_SCREEN) what="screen dump file" ;;
    esac
    echo "caltest: $1: cannot write the $what '$2': $3"
}

# attempt SETTING=VALUE...: one run of "q" with the settings; leaves
# $status, $scratch/stdout and $scratch/stderr.
attempt() {
    printf 'q' | env TREVIK_PACE=0 "$@" timeout -k 5 20 "$CALTEST" \
        > "$scratch/stdout" 2> "$scratch/stderr" && status=0 || status=$?
}

mkfifo "$scratch/fifo"
mkdir "$scratch/folder"
for variable in TREVIK_TRACE TREVIK_VCD TREVIK_SCREEN; do
    for target in "$scratch/fifo" /dev/full /dev/null "$scratch/folder"; do
        case_name="$variable=$target"
        attempt "$variable=$target"
        [ "$status" = 2 ] || fail "exit status $status (124: it blocked)"
        [ "$(cat "$scratch/stderr")" = "$(message "$variable" "$target" "not a regular file")" ] ||
            fail "stderr: $(cat "$scratch/stderr")"
        [ ! -s "$scratch/stdout" ] || fail "the program ran: $(head -c 80 "$scratch/stdout")"
    done
done
[ -p "$scratch/fifo" ] || fail "the FIFO was replaced"

# The trace and the waveform in one file (also by another name for it).
ln -s "$scratch/both" "$scratch/link"
for name in both link; do
    case_name="trace and waveform both in $name"
    attempt TREVIK_TRACE="$scratch/both" TREVIK_VCD="$scratch/$name"
    [ "$status" = 2 ] || fail "exit status $status"
    [ "$(cat "$scratch/stderr")" = "caltest: TREVIK_VCD: cannot write the waveform file '$scratch/$name': the trace file is written there" ] ||
        fail "stderr: $(cat "$scratch/stderr")"
done

# Any two of the three files in one file (by its name, a hard link or a
# symbolic link), and a file that the standard output or error already goes
# to: refused before anything runs, naming what is written there.
touch "$scratch/dump"
ln "$scratch/dump" "$scratch/hard"
ln -s "$scratch/dump" "$scratch/soft"
while read -r first second refused other; do
    case_name="$first and $second in one file ($refused named)"
    attempt "$first=$scratch/dump" "$second=$scratch/$refused"
    [ "$status" = 2 ] || fail "exit status $status"
    [ "$(cat "$scratch/stderr")" = "$(message "$second" "$scratch/$refused" "")the $other is written there" ] ||
        fail "stderr: $(cat "$scratch/stderr")"
    [ ! -s "$scratch/stdout" ] || fail "the program ran"
done << ROWS
TREVIK_VCD TREVIK_SCREEN dump waveform file
TREVIK_TRACE TREVIK_SCREEN hard trace file
TREVIK_VCD TREVIK_SCREEN soft waveform file
ROWS
case_name="trace on the standard error, a regular file"
attempt TREVIK_TRACE=/dev/stderr
[ "$status" = 2 ] || fail "exit status $status"
[ "$(cat "$scratch/stderr")" = "$(message TREVIK_TRACE /dev/stderr "")the standard error is written there" ] ||
    fail "stderr: $(cat "$scratch/stderr")"
case_name="screen dump on the standard output, a regular file"
printf 'q' | env TREVIK_PACE=0 TREVIK_SCREEN="$scratch/out" timeout -k 5 20 "$CALTEST" \
    > "$scratch/out" 2> "$scratch/stderr" && status=0 || status=$?
[ "$status" = 2 ] || fail "exit status $status"
[ "$(cat "$scratch/stderr")" = "$(message TREVIK_SCREEN "$scratch/out" "")the standard output is written there" ] ||
    fail "stderr: $(cat "$scratch/stderr")"

# A file size limit (ulimit -f, SIGXFSZ ignored): the write fails with EFBIG
# in the middle of command 4's burst, and the run ends there.
case_name="trace under a file size limit"
printf '4q' | (
    trap '' XFSZ
    ulimit -f 256
    exec env TREVIK_PACE=0 TREVIK_TRACE="$scratch/limited" \
        timeout -k 5 60 "$CALTEST"
) > "$scratch/stdout" 2> "$scratch/stderr" && status=0 || status=$?
[ "$status" = 2 ] || fail "exit status $status"
[ "$(cat "$scratch/stderr")" = "caltest: TREVIK_TRACE: cannot write the trace file '$scratch/limited': File too large" ] ||
    fail "stderr: $(cat "$scratch/stderr")"
[ "$(grep -E '^out 31[EF] ' "$scratch/limited" | tail -n 1)" != "out 31F 00" ] || fail "the trace has the burst's end"

# A disk that fills up: a small tmpfs of a mount namespace of our own; the
# waveform is read back by sigrok-cli.
source "$fixtures/waveform.bash"
if ! unshare --user --map-root-user --mount true 2> /dev/null; then
    finish "refusals checked; no mount namespace for the full disk cases: skipped those"
    exit 0
fi
mkdir "$scratch/small"

# full_disk FILE_ON_SMALL_DISK KEYS FILL: caltest with the trace, the
# waveform or the screen dump on a 256 KiB tmpfs (FILL "full": filled before
# the run starts) and the others on the scratch disk.
full_disk() {
    local on_small=$1 keys=$2 fill=$3 trace=$scratch/trace wave=$scratch/run.vcd
    local screen=$scratch/screen
    [ "$on_small" = trace ] && trace=$scratch/small/trace
    [ "$on_small" = wave ] && wave=$scratch/small/run.vcd
    [ "$on_small" = screen ] && screen=$scratch/small/screen
    rm -f "$scratch/trace" "$scratch/run.vcd" "$scratch/screen"
    # shellcheck disable=SC2016
    printf '%s' "$keys" | unshare --user --map-root-user --mount sh -c '
        mount -t tmpfs -o size=256k tmpfs "$1" || exit 99
        [ "$2" = full ] && dd if=/dev/zero of="$1/fill" bs=4k 2> /dev/null
        shift 2
        exec "$@"' sh "$scratch/small" "$fill" env TREVIK_PACE=0 TREVIK_TRACE="$trace" \
        TREVIK_VCD="$wave" TREVIK_SCREEN="$screen" timeout -k 5 60 "$CALTEST" \
        > "$scratch/stdout" 2> "$scratch/stderr" && status=0 || status=$?
    [ "$status" != 99 ] || fail "no tmpfs could be mounted"
}

last_supply_writes() { grep -E '^out 31[EF] ' "$scratch/trace" | tail -n 2 | tr '\n' ' '; }

# Rows: the file on the small disk, keys, whether the disk is full at the
# start, and whether the command holding a supply on is cut short. A full
# disk at the start is found at the first key read (the trace, the screen
# dump) or at the end (the small waveform of a "q" run); command 4's burst
# fills the empty disk, and so do command 5's prompts with their screen dumps.
while read -r on_small keys fill cut; do
    case_name="$on_small on a small disk ($fill), keys $keys"
    full_disk "$on_small" "$keys" "$fill"
    [ "$status" = 2 ] || fail "exit status $status"
    case $on_small in
        trace) want=$(message TREVIK_TRACE "$scratch/small/trace" "No space left on device") ;;
        wave) want=$(message TREVIK_VCD "$scratch/small/run.vcd" "No space left on device") ;;
        screen) want=$(message TREVIK_SCREEN "$scratch/small/screen" "No space left on device") ;;
    esac
    [ "$(cat "$scratch/stderr")" = "$want" ] || fail "stderr: $(cat "$scratch/stderr")"
    # The other files show the supplies off at the end, and the command cut
    # short where the file filled up in its middle.
    if [ "$on_small" != trace ]; then
        [ "$(last_supply_writes)" = "out 31E 00 out 31F 00 " ] ||
            fail "last supply writes: $(last_supply_writes)"
    fi
    if [ "$on_small" != wave ]; then
        ends=$(wave_end "$scratch/run.vcd" vcc_on,vpp_on)
        [ "$ends" = "vcc_on=0 vpp_on=0" ] || fail "the waveform ends with $ends"
    fi
    if [ "$cut" = yes ]; then
        case $on_small in
            trace) cut_short=$(($(wave_runs "$scratch/run.vcd" pin1 | grep -c '^pin1 1 ') < 3000)) ;;
            wave) cut_short=$(($(grep -c '^out 301 03' "$scratch/trace") < 3000)) ;;
            screen)
                prompts=$(grep -c '^out 318 02' "$scratch/trace" || true)
                cut_short=$((prompts >= 1 && prompts < 300))
                ;;
        esac
        [ "$cut_short" = 1 ] || fail "the command ran to its end"
    fi
done << ROWS
trace 4q empty yes
wave 4q empty yes
trace 4q full no
wave q full no
screen 5$(printf 'x%.0s' $(seq 300)).q empty yes
screen q full no
ROWS

# Each run begins its three files anew: what a file held before is gone,
# and a second run leaves the same bytes as the first.
case_name="each run begins its files anew"
for file in trace run.vcd screen; do
    echo "left from an earlier run" > "$scratch/$file"
done
for round in 1 2; do
    printf '1q' | TREVIK_PACE=0 TREVIK_TRACE="$scratch/trace" TREVIK_VCD="$scratch/run.vcd" \
        TREVIK_SCREEN="$scratch/screen" timeout -k 5 20 "$CALTEST" > /dev/null 2>&1 && status=0 || status=$?
    [ "$status" = 1 ] || fail "run $round: exit status $status"
    for file in trace run.vcd screen; do
        ! grep -q "left from an earlier run" "$scratch/$file" || fail "$file kept what it held before"
        if [ "$round" = 1 ]; then
            cp "$scratch/$file" "$scratch/$file.first"
        else
            cmp -s "$scratch/$file.first" "$scratch/$file" ||
                fail "$file after two runs: $(wc -c < "$scratch/$file") bytes, after one $(wc -c < "$scratch/$file.first")"
        fi
    done
done

finish "output files: refusals, full disk, each run's files begun anew"
