#!/usr/bin/env bash
# A terminal smaller than 80 x 26 gets a clear message instead of a garbled
# screen, and the keys typed meanwhile wait; once it is made large enough
# the menu appears and the keys are read.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/terminal.bash"

start_caltest 60 20 TREVIK_BOARD=sim
wait_for_text "caltest needs a terminal of at least 80 x 26; this one is 60x20"
if pane | grep -q -F "Enter command"; then
    echo "menu drawn in a small terminal"
    exit 1
fi

term resize-window -x 80 -y 25
wait_for_text "this one is 80x25"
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
wait_for_text "this one is 60x20"
term send-keys 2
sleep 2
if grep -q '^out 31E 01$' "$scratch/trace"; then
    echo "Vcc switched on in a small terminal"
    exit 1
fi
pane | grep -q -F "this one is 60x20" || {
    echo "the size message went away"
    pane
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
wait_for_text "this one is 60x20"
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
echo "terminal: small terminal told its size, keys held until it is large enough, Ctrl-C ends it"
