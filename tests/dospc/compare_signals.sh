#!/usr/bin/env bash
# Signals at the prompts that hold a supply on ("2" and "3" at "Done?", "5"
# at its first Vcc prompt), through build/caltest and through CALTEST.EXE
# under dospc: the trace and the console bytes must be the same, and after
# the write that switched the supply on the board sees only both supply
# level registers written 0. And closed standard streams at start.
#
# Difference by design: Ctrl-C (SIGINT) ends the host build with status 130
# (128 + the signal); under DOS it runs the program's INT 23h handler at its
# next DOS call, which leaves the board safe and ends with status 255, as
# CALTEST.EXE does on a DOS machine. SIGTERM and SIGHUP end both with
# 128 + the signal number. SIGTSTP stops both with the supplies off and the
# trace complete, and once continued ends both with 128 + its number.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/compare.bash"

# wait_until TENTHS COMMAND...: polls the command every 50 ms until it
# succeeds; false after TENTHS / 2 seconds.
wait_until() {
    local tries=$1
    shift
    until "$@"; do
        sleep 0.05
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
    done
}
is_stopped() { [ "$(awk '{ print $3 }' "/proc/$1/stat" 2> /dev/null)" = T ]; }

# run_signal SIDE KEY PROMPT SIGNAL: caltest with the key typed into a FIFO,
# the signal sent once the screen dump shows the prompt.
run_signal() {
    local side=$1 key=$2 prompt=$3 signal=$4 result pid child
    result=$scratch/$case_name/$side
    mkdir -p "$result"
    local -a command
    side_command "$side" caltest
    mkfifo "$result/keys"
    TREVIK_PACE=0 TREVIK_TRACE="$result/trace" TREVIK_SCREEN="$result/screen" \
        timeout -k 5 "$RUN_SECONDS" "${command[@]}" < "$result/keys" > "$result/out" \
        2> "$result/err" &
    pid=$!
    exec 3> "$result/keys"
    printf '%s' "$key" >&3
    wait_until 1200 grep -q -F "$prompt" "$result/screen" 2> /dev/null ||
        fail "$side: never reached the prompt"
    # timeout runs the program as its child: the signal goes to the program.
    child=$(pgrep -P "$pid" || true)
    kill "-$signal" "${child:-$pid}"
    if [ "$signal" = TSTP ]; then
        # Stopped with both supplies off: the trace is complete while it is;
        # once continued, the run ends and writes nothing more to the board.
        wait_until 200 is_stopped "${child:-$pid}" || fail "$side: not stopped by SIGTSTP"
        cp "$result/trace" "$result/trace.stopped"
        kill -CONT "${child:-$pid}"
    fi
    wait "$pid" && echo 0 > "$result/status" || echo $? > "$result/status"
    exec 3>&-
}

# after_write SIDE ON: the board writes of the side after the line ON.
after_write() {
    awk -v on="$2" 'seen && /^out / { print } $0 == on { seen = 1 }' \
        "$scratch/$case_name/$1/trace" | tr '\n' ' '
}

# key | prompt | the write that switched a supply on
table=(
    '2|Done?|out 31E 01'
    '3|Done?|out 31F 01'
    '5|Vcc for 20 pin devices|out 318 02'
)
for signal in INT TERM HUP TSTP; do
    for row in "${table[@]}"; do
        IFS='|' read -r key prompt on <<< "$row"
        case_name="$signal-at-$key"
        cases=$((cases + 1))
        run_signal host "$key" "$prompt" "$signal"
        run_signal dos "$key" "$prompt" "$signal"
        for what in out trace err; do same "$what" || true; done
        for side in host dos; do
            after=$(after_write "$side" "$on")
            [ "$after" = "out 31E 00 out 31F 00 " ] || fail "$side: after '$on': '$after'"
        done
        host_status=$(cat "$scratch/$case_name/host/status")
        dos_status=$(cat "$scratch/$case_name/dos/status")
        case "$signal" in
            INT) want_host=130 want_dos=255 ;;
            TERM) want_host=143 want_dos=143 ;;
            HUP) want_host=129 want_dos=129 ;;
            TSTP)
                want_host=148 want_dos=148
                for side in host dos; do
                    cmp -s "$scratch/$case_name/$side/trace.stopped" "$scratch/$case_name/$side/trace" ||
                        fail "$side: the trace changed after SIGCONT"
                done
                ;;
        esac
        [ "$host_status" = "$want_host" ] || fail "host: status $host_status, expected $want_host"
        [ "$dos_status" = "$want_dos" ] || fail "dospc: status $dos_status, expected $want_dos"
    done
done
# Closed standard streams, as a careless caller leaves them: a closed stdin
# is the end of input at once, a closed stdout and stderr swallow the output;
# both builds end as at end of input, with the same trace.
for stream in stdin stdout-stderr; do
    case_name="closed-$stream"
    cases=$((cases + 1))
    for side in host dos; do
        result=$scratch/$case_name/$side
        mkdir -p "$result"
        side_command "$side" caltest
        if [ "$stream" = stdin ]; then
            TREVIK_PACE=0 TREVIK_TRACE="$result/trace" timeout -k 5 "$RUN_SECONDS" \
                "${command[@]}" <&- > "$result/out" 2> "$result/err" && status=0 || status=$?
        else
            printf '1 q' | TREVIK_PACE=0 TREVIK_TRACE="$result/trace" timeout -k 5 "$RUN_SECONDS" \
                "${command[@]}" >&- 2>&- && status=0 || status=$?
            touch "$result/out" "$result/err"
        fi
        echo "$status" > "$result/status"
    done
    for what in out trace err status; do same "$what" || true; done
    [ "$(cat "$scratch/$case_name/dos/status")" = 1 ] || fail "status $(cat "$scratch/$case_name/dos/status")"
done

finish "$cases cases: signals at prompts with a supply on leave both supplies off, in both builds"
