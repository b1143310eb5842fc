#!/usr/bin/env bash
# caltest's end with signals as shells hand them over and with outputs that
# do not take what is written, while command 2 holds Vcc on at its prompt:
# - an ignore inherited at start stays: nohup's HUP, a background job's INT
#   and QUIT; a SIGTERM then ends the run as ever;
# - a stop signal stops the process by its own action once the supplies are
#   off (the parent sees SIGTSTP, SIGTTIN or SIGTTOU itself), and in an
#   orphaned process group, where the kernel discards it, the run ends;
# - a standard error that is a full pipe nobody reads, with the trace on a
#   full file system: after SIGTERM the end gives way within 2 s, the
#   supplies are off and the waveform is complete;
# - Ctrl-C while the console output waits on a full pipe: the run ends at
#   once with the supplies off.
#
#   run_end_signals.sh        build/caltest
#   run_end_signals.sh dos    CALTEST.EXE under dospc (DOSPC, DOS_DIR)
source "$(dirname "$0")/../lib.bash"
source "$fixtures/waveform.bash"
take_side caltest "${1:-}"
ctrl_c_status=130
# dospc's own end, or DOS's end of a program without a handler
[ "$side" = host ] || ctrl_c_status="130 255"
at_exit 'kill -KILL "${pid:-}" 2> /dev/null'
# until_screen TEXT: waits (10 s at most) until the screen dump shows TEXT.
until_screen() {
    local waited=0
    until grep -q -F "$1" "$scratch/screen" 2> /dev/null; do
        sleep 0.05
        waited=$((waited + 1))
        [ "$waited" -le 200 ] || {
            fail "never reached '$1'"
            return 1
        }
    done
}
# ends_within SECONDS: waits for $pid to end; leaves $status (124: it did not).
ends_within() {
    local waited=0 limit=$(($1 * 20))
    while [ "$(state_of "$pid")" != Z ] && kill -0 "$pid" 2> /dev/null; do
        sleep 0.05
        waited=$((waited + 1))
        if [ "$waited" -gt "$limit" ]; then
            kill -KILL "$pid" 2> /dev/null || true
            wait "$pid" 2> /dev/null || true
            status=124
            return
        fi
    done
    wait "$pid" && status=0 || status=$?
}

# start PREFIX...: the program at command 2's prompt (Vcc on), keys from a
# FIFO held open, started through PREFIX (a command that execs the rest).
start() {
    rm -f "$scratch/keys" "$scratch/screen" "$scratch/trace"
    mkfifo "$scratch/keys"
    TREVIK_PACE=0 TREVIK_TRACE="$scratch/trace" TREVIK_SCREEN="$scratch/screen" \
        "$@" "${command[@]}" < "$scratch/keys" > /dev/null 2> "$scratch/err" &
    pid=$!
    exec 3> "$scratch/keys"
    printf 2 >&3
    until_screen 'Done?'
}
finish_case() {
    exec 3>&-
    [ "$(supplies_in_trace "$scratch/trace")" = "00 00" ] ||
        fail "supplies at the end: $(supplies_in_trace "$scratch/trace")"
}

# An inherited ignore stays: the signals change nothing, SIGTERM ends it.
ignored_case() {
    case_name="$1 ignored at start"
    shift
    local signals=$1
    shift
    start "$@"
    for signal in $signals; do kill "-$signal" "$pid" 2> /dev/null || true; done
    sleep 0.5
    [ "$(state_of "$pid")" != gone ] && [ "$(state_of "$pid")" != Z ] ||
        fail "ended by an ignored signal ($(cat "$scratch/err"))"
    kill -TERM "$pid" 2> /dev/null || true
    ends_within 10
    [ "$status" = 143 ] || fail "exit status $status after SIGTERM"
    finish_case
}
ignored_case nohup HUP nohup
# A background job of this script has INT and QUIT ignored.
ignored_case "INT and QUIT of a background job" "INT QUIT" env

# In an orphaned process group (setsid: no parent in this session) the
# kernel discards a stop signal's default action: the run ends.
for signal in TSTP TTIN TTOU; do
    case_name="SIG$signal in an orphaned process group"
    start setsid
    kill "-$signal" "$pid" 2> /dev/null || true
    ends_within 10
    [ "$status" = $((128 + $(kill -l "$signal"))) ] || fail "exit status $status (124: still there)"
    finish_case
done

# The parent of a process in a process group of its own, in this session,
# sees the stop signal itself, and once it continues it the status.
case_name="the parent's WSTOPSIG"
rm -f "$scratch/keys" "$scratch/screen" "$scratch/trace"
TREVIK_PACE=0 TREVIK_TRACE="$scratch/trace" TREVIK_SCREEN="$scratch/screen" \
    timeout -k 5 60 python3 - "${command[@]}" > "$scratch/parent" 2> "$scratch/err" << 'EOF' ||
import os, signal, sys, time
for number in (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU):
    try:
        os.unlink(os.environ["TREVIK_SCREEN"])
    except FileNotFoundError:
        pass
    keys_read, keys_write = os.pipe()
    child = os.fork()
    if child == 0:
        os.setpgid(0, 0)
        os.dup2(keys_read, 0)
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        os.execv(sys.argv[1], sys.argv[1:])
    os.write(keys_write, b"2")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            if "Done?" in open(os.environ["TREVIK_SCREEN"], encoding="utf-8").read():
                break
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    os.kill(child, number)
    _, state = os.waitpid(child, os.WUNTRACED)
    stopped = os.WSTOPSIG(state) if os.WIFSTOPPED(state) else 0
    os.kill(child, signal.SIGCONT)
    _, state = os.waitpid(child, 0)
    ended = os.waitstatus_to_exitcode(state)
    print(f"{number.name} stopped by {stopped} ended {ended}")
    os.close(keys_write)
    os.close(keys_read)
EOF
    fail "the parent failed: $(cat "$scratch/err")"
for signal in TSTP TTIN TTOU; do
    number=$(kill -l "$signal")
    grep -q -x "SIG$signal stopped by $number ended $((128 + number))" "$scratch/parent" ||
        fail "SIG$signal: $(grep "SIG$signal " "$scratch/parent" || echo 'no line')"
done
[ "$(supplies_in_trace "$scratch/trace")" = "00 00" ] ||
    fail "supplies at the end: $(supplies_in_trace "$scratch/trace")"

# full_pipe NAME: a FIFO with a reader that never reads (fd 4 or 5), full.
full_pipe() {
    rm -f "$scratch/$1"
    mkfifo "$scratch/$1"
    eval "exec $2<> \"\$scratch/\$1\""
    dd if=/dev/zero of="$scratch/$1" bs=65536 count=4 iflag=fullblock oflag=nonblock \
        status=none 2> /dev/null || true
}

# Standard error a full pipe, the trace on a full file system (a tmpfs of
# its own, where this is allowed): the failure's report gives way.
case_name="full stderr and a full disk, then SIGTERM"
mkdir -p "$scratch/full"
# shellcheck disable=SC2016
if unshare -m sh -c 'mount -t tmpfs -o size=4k tmpfs "$1"' sh "$scratch/full" 2> /dev/null; then
    full_pipe err.pipe 4
    rm -f "$scratch/keys" "$scratch/screen" "$scratch/run.vcd"
    mkfifo "$scratch/keys"
    started=$(date +%s%N)
    # shellcheck disable=SC2016
    TREVIK_PACE=0 TREVIK_SCREEN="$scratch/screen" TREVIK_VCD="$scratch/run.vcd" \
        unshare -m sh -c 'full=$1 && shift && mount -t tmpfs -o size=4k tmpfs "$full" &&
            { head -c 8192 /dev/zero > "$full/filler" 2> /dev/null; TREVIK_TRACE="$full/trace" exec "$@"; }' \
        sh "$scratch/full" "${command[@]}" \
        < "$scratch/keys" > /dev/null 2> "$scratch/err.pipe" &
    pid=$!
    exec 3> "$scratch/keys"
    printf 2 >&3
    sleep 0.3
    kill -TERM "$pid" 2> /dev/null || true
    ends_within 10
    elapsed_ms=$((($(date +%s%N) - started) / 1000000))
    exec 3>&- 4>&-
    [ "$status" != 124 ] || fail "still waiting 10 s later"
    [ "$elapsed_ms" -lt 2300 ] || fail "ended after $elapsed_ms ms"
    [ "$(wave_end "$scratch/run.vcd" vcc_on,vpp_on)" = "vcc_on=0 vpp_on=0" ] ||
        fail "the waveform ends with '$(wave_end "$scratch/run.vcd" vcc_on,vpp_on)'"
    tail -n 1 "$scratch/run.vcd" | grep -q -E '^#[0-9]+$' || fail "the waveform has no closing step"
else
    echo "skipped: no mount namespace here for a full file system ($case_name)"
fi

# Ctrl-C while the console output waits on a full pipe.
case_name="Ctrl-C with stdout a full pipe"
full_pipe out.pipe 5
rm -f "$scratch/trace"
started=$(date +%s%N)
TREVIK_PACE=0 TREVIK_TRACE="$scratch/trace" env --default-signal=INT "${command[@]}" \
    < /dev/null > "$scratch/out.pipe" 2> "$scratch/err" &
pid=$!
sleep 0.3
kill -INT "$pid" 2> /dev/null || true
ends_within 5
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
exec 5>&-
[[ " $ctrl_c_status " == *" $status "* ]] || fail "exit status $status, not one of $ctrl_c_status"
[ "$elapsed_ms" -lt 1800 ] || fail "ended after $elapsed_ms ms"
[ "$(supplies_in_trace "$scratch/trace")" = "00 00" ] ||
    fail "supplies at the end: $(supplies_in_trace "$scratch/trace")"

finish "run end with signals and blocked outputs ($side): all cases pass"
