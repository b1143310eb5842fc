# Shared by the commands_*.sh end-to-end tests: run the built caltest on the
# simulated board with piped keys, then read back its console stream, screen
# dumps and port trace. Sourced, not run (no .sh suffix, so not a test).
set -eu
: "${CALTEST:?}"
[ "${TREVIK_PORTS:-sim}" = sim ] || exit 77
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
case_name=""

fail() {
    echo "FAIL [$case_name]: $*"
    failures=$((failures + 1))
}

# run BOARD KEYS: one run of caltest; keys are printf format (e.g. '1 q').
# Leaves $scratch/out (console stream, CR removed: out.raw keeps it),
# $scratch/trace, $scratch/screen and $status.
run() {
    local board=$1 keys=$2
    rm -f "$scratch/out" "$scratch/out.raw" "$scratch/trace" "$scratch/screen"
    # shellcheck disable=SC2059
    printf "$keys" | TREVIK_PACE=0 TREVIK_BOARD="$board" TREVIK_TRACE="$scratch/trace" \
        TREVIK_SCREEN="$scratch/screen" timeout -k 5 60 "$CALTEST" > "$scratch/out.raw" \
        && status=0 || status=$?
    tr -d '\r' < "$scratch/out.raw" > "$scratch/out"
    [ "$status" != 124 ] || fail "caltest did not end (timed out)"
}

# contains FILE TEXT: the file holds the text; awk turns the escapes in TEXT
# ("\n", "\r") into their characters, so messages are given as printed.
contains() {
    [ -n "$(awk -v t="$2" 'BEGIN { RS = "\001" } index($0, t) { print "y" }' "$1")" ]
}
# count_text FILE TEXT: how many times the text occurs in the file.
count_text() {
    awk -v t="$2" 'BEGIN { RS = "\001" }
        { s = $0; while ((i = index(s, t)) > 0) { ++n; s = substr(s, i + length(t)) } }
        END { print n + 0 }' "$1"
}

# The console stream (CR LF as LF) holds / lacks the message.
expect_out() { contains "$scratch/out" "$1" || fail "console lacks: $1"; }
expect_no_out() { ! contains "$scratch/out" "$1" || fail "console has: $1"; }
# The same on the raw stream, where "\n" goes out as CR LF.
expect_raw() { contains "$scratch/out.raw" "$1" || fail "raw console lacks: $1"; }

# The console stream (CR LF as LF) as one string.
console_text() { cat "$scratch/out"; }

# expect_in_order MESSAGES...: each message (printf %b escapes) is on the
# console, in this order.
expect_in_order() {
    local rest message
    rest=$(console_text)
    for message in "$@"; do
        message=$(printf '%b' "$message")
        [[ "$rest" == *"$message"* ]] || { fail "missing or out of order: $(printf '%q' "$message")"; continue; }
        rest=${rest#*"$message"}
    done
}

# command_trace N: the port accesses of the Nth command of the run, unfolded
# (" xN" lines written out N times), without the simulated POD's LED lines.
# A command's accesses lie between the pass's writes of 0 to the two supply
# level registers and the start of the next pass (its delay-counter read and
# I/O speed measurement, or the end).
command_trace() {
    awk -v want="$1" '
        function emit(line, n,   i) { for (i = 0; i < n; ++i) print line }
        /^#/ { next }
        {
            n = 1
            if (match($0, / x[0-9]+$/)) { n = substr($0, RSTART + 2) + 0; $0 = substr($0, 1, RSTART - 1) }
            # The pass writes 0 to the two level registers right after its I/O
            # speed measurement ("sti"), or after a REG_DELAY read of 0 when
            # it measures nothing; a command that ends on the same two
            # writes (command 5) has written a pin register before them.
            if ($0 == "out 31E 00") { pair_start = (prev == "sti" || prev == "in 31D 00") }
            if (prev == "out 31E 00" && $0 == "out 31F 00" && pair_start_seen) {
                ++pass; pair_start_seen = 0; held = ""; prev = $0; next
            }
            pair_start_seen = ($0 == "out 31E 00") ? pair_start : 0
            if (pass == want) {
                # The next pass begins with its read of REG_DELAY and the two
                # loads of the poll measurement; hold a read back until seen.
                if (held != "") {
                    # Only the last read of a folded run belongs to the next pass.
                    if ($0 ~ /^out 31D (F7|EF)$/) { emit(held, held_n - 1); exit }
                    emit(held, held_n); held = ""
                }
                if ($0 ~ /^in 31D /) { held = $0; held_n = n; prev = $0; next }
                emit($0, n)
            }
            prev = $0
        }' "$scratch/trace"
}

# count_lines PATTERN: lines of standard input matching the extended regex.
count_lines() { grep -c -E -- "$1" || true; }

# The Nth screen dump (1-based) in $scratch/screen: 25 rows and the cursor
# line, plus whatever status lines the platform adds before "cursor".
screen_dump() {
    awk -v want="$1" '
        BEGIN { n = 1 }
        { if (n == want) print }
        /^cursor [0-9]+ [0-9]+$/ { ++n }' "$scratch/screen"
}
screen_count() { grep -c -E '^cursor [0-9]+ [0-9]+$' "$scratch/screen" || true; }

# start_at_prompt KEYS PROMPT SETTING=VALUE...: caltest in the background,
# unpaced, with the settings, its keys from a FIFO that stays open (fd 3),
# until the screen dump (taken at every key read) shows PROMPT. Leaves $pid:
# caltest itself, not a wrapper, so that every signal reaches it; a watchdog
# ends it within a minute however the run goes. stop_with SIGNAL [COUNT]
# then sends the signal (COUNT times, a burst) and leaves $status.
start_at_prompt() {
    local keys=$1 prompt=$2 waited=0
    shift 2
    rm -f "$scratch/screen" "$scratch/keys"
    mkfifo "$scratch/keys"
    # A background job of this script starts with INT and QUIT ignored, which
    # the program keeps: started as from a terminal, it has them.
    env --default-signal=INT,QUIT TREVIK_PACE=0 TREVIK_SCREEN="$scratch/screen" "$@" "$CALTEST" \
        < "$scratch/keys" > "$scratch/out.raw" &
    pid=$!
    # The watchdog takes its sleep with it when stopped, and holds no output
    # of the test open.
    (
        trap 'kill "$sleeper" 2> /dev/null; exit 0' TERM
        sleep 60 &
        sleeper=$!
        wait "$sleeper" && kill -KILL "$pid"
    ) > /dev/null 2>&1 &
    watchdog=$!
    exec 3> "$scratch/keys"
    printf '%s' "$keys" >&3
    until grep -q -F "$prompt" "$scratch/screen" 2> /dev/null; do
        sleep 0.05
        waited=$((waited + 1))
        if [ "$waited" -gt 400 ]; then
            fail "never reached '$prompt'"
            kill -KILL "$pid" 2> /dev/null || true
            break
        fi
    done
}
stop_with() {
    for _ in $(seq "${2:-1}"); do kill "-$1" "$pid" 2> /dev/null || true; done
    wait "$pid" && status=0 || status=$?
    kill "$watchdog" 2> /dev/null || true
    wait "$watchdog" 2> /dev/null || true
    exec 3>&-
    rm -f "$scratch/keys"
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "${1:-all cases passed}"
}
