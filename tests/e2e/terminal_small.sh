#!/usr/bin/env bash
# A terminal smaller than 80 x 26 gets a clear message instead of a garbled
# screen; once it is made large enough the menu appears.
set -eu
source "$(dirname "$0")/terminal_common.bash"

start_caltest 60 20 TREVIK_BOARD=sim
wait_for_text "caltest needs a terminal of at least 80 x 26; this one is 60x20"
if pane | grep -q -F "Enter command"; then echo "menu drawn in a small terminal"; exit 1; fi

term resize-window -x 80 -y 25
wait_for_text "this one is 80x25"
term resize-window -x 80 -y 26
wait_for_text "Enter command"
pane | grep -q -F "ZOR TREVIK  Calibration/test utility   V2.3" || { echo "no title after resize"; exit 1; }
if pane | grep -q -F "needs a terminal"; then echo "size message left on the screen"; exit 1; fi

term send-keys q
status=$(wait_for_exit)
[ "$status" = 1 ] || { echo "exit status $status, expected 1"; exit 1; }
check_restored
echo "terminal: small terminal told its size, menu drawn once it is large enough"
