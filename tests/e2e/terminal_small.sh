#!/usr/bin/env bash
# A terminal smaller than 80x26 gets a clear message instead of a garbled
# screen, in lines that fit it, saying what to do; the keys typed meanwhile
# wait; once it is made large enough the menu appears and the keys are
# read. A status line wider than the terminal is cut after a whole part.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/terminal.bash"

# size_message COLUMNS ROWS: waits up to 30 s for the message of a terminal
# of that size, read back line by line as the terminal shows it: every line
# within the width, one column kept free, no word cut, the whole text once
# the lines are joined.
size_message() {
    local columns=$1 rows=$2 lines joined
    local want="caltest needs a terminal of at least 80x26; this one is ${columns}x$rows. Make it larger, or its font smaller, and caltest goes on; the keys typed meanwhile wait."
    for _ in $(seq 300); do
        lines=$(term capture-pane -p | sed -e 's/ *$//' -e '/^$/d')
        joined=$(tr '\n' ' ' <<< "$lines" | sed 's/ $//')
        if [ "$joined" = "$want" ]; then
            if awk -v w="$columns" 'length($0) > w - 1 { bad = 1 } END { exit !bad }' <<< "$lines"; then
                echo "the size message is wider than $((columns - 1)) columns:"
                echo "$lines"
                return 1
            fi
            return 0
        fi
        sleep 0.1
    done
    echo "never saw the size message of ${columns}x$rows; the pane:"
    echo "$lines"
    return 1
}

start_caltest 60 20 TREVIK_BOARD=sim
size_message 60 20
if pane | grep -q -F "Enter command"; then
    echo "menu drawn in a small terminal"
    exit 1
fi

term resize-window -x 80 -y 25
size_message 80 25
term resize-window -x 80 -y 26
wait_for_text "Enter command"
pane | grep -q -F "ZOR TREVIK  Calibration/test utility   V2.3" || {
    echo "no title after resize"
    exit 1
}
if pane | grep -q -F "needs a terminal"; then
    echo "size message left on the screen"
    exit 1
fi

term send-keys q
status=$(wait_for_exit)
[ "$status" = 1 ] || {
    echo "exit status $status, expected 1"
    exit 1
}
check_restored

# Keys wait while the view cannot be seen: "2" typed in a terminal made too
# small at the prompt switches no supply on until it is large again.
start_caltest 80 26 TREVIK_BOARD=sim TREVIK_TRACE="$scratch/trace"
wait_for_text "Enter command"
term resize-window -x 60 -y 20
size_message 60 20
term send-keys 2
sleep 2
if grep -q '^out 31E 01$' "$scratch/trace"; then
    echo "Vcc switched on in a small terminal"
    exit 1
fi
size_message 60 20 || {
    echo "the size message went away"
    exit 1
}
term resize-window -x 80 -y 26
wait_for_text "Done?"
grep -q '^out 31E 01$' "$scratch/trace" || {
    echo "command 2 did not run once the terminal was large"
    exit 1
}
# Ctrl-C still ends the run while the terminal is small, keys waiting.
term resize-window -x 60 -y 20
size_message 60 20
term send-keys x C-c
status=$(wait_for_exit)
[ "$status" = 130 ] || {
    echo "exit status $status after Ctrl-C in a small terminal, expected 130"
    exit 1
}
check_restored
tail -n 2 "$scratch/trace" | tr '\n' ' ' | grep -q '^out 31E 00 out 31F 00 $' ||
    {
        echo "supplies not left at 0 after Ctrl-C:"
        tail -n 3 "$scratch/trace"
        exit 1
    }

# The status line, cut to a terminal narrower than it, ends after a whole
# part of it ("5 MHz crystal", never "5 MH"), one column kept free.
start_caltest 160 26 TREVIK_BOARD=sim
wait_for_text "Enter command"
term send-keys 2
wait_for_text "Vcc 6.4 V on pin 26"
full=$(term capture-pane -p | tail -n 1 | sed 's/ *$//')
[ "${#full}" -gt 92 ] || fail "the status line is too short to be cut: $full"
for columns in 80 86 92; do
    case_name="status line at $columns columns"
    term resize-window -x "$columns" -y 26
    line=
    for _ in $(seq 300); do
        line=$(term capture-pane -p | tail -n 1 | sed 's/ *$//')
        [ "${#line}" -lt "$columns" ] && [[ $full == "$line"* ]] && break
        sleep 0.1
    done
    [ "${#line}" -lt "$columns" ] && [[ $full == "$line"* ]] ||
        fail "not the start of '$full': '$line'"
    rest=${full:${#line}}
    [[ $rest == ", "* || $rest == " | "* || $rest == ": "* ]] || fail "cut inside a part: '$line'"
done
term send-keys x q
[ "$(wait_for_exit)" = 1 ] || fail "q did not end the run"

finish "terminal: small terminal told its size, keys held until it is large enough, Ctrl-C ends it, the status line cut after a part"
