#!/usr/bin/env bash
# addrchg in a real terminal under tmux: the question, a Y, and at the end
# the user's own screen back with addrchg's last messages still on it, so
# that what became of each file can be read after the run.
set -eu
[ -n "${ADDRCHG:-}" ] || exit 77
CALTEST=$ADDRCHG  # the shared helpers start the program named here
source "$(dirname "$0")/terminal_common.bash"

mkdir "$scratch/files"
cd "$scratch/files"
printf 'head300HEX\000\003tail' > "zor .exe"

start_caltest 80 26 TREVIK_BOARD=none
wait_for_text "Enter new address (in HEX)"
term send-keys 2E0 Enter
wait_for_text "Type Y if you wish to change addresses to 2E0"
term send-keys Y
status=$(wait_for_exit)
[ "$status" = 0 ] || { echo "exit status $status, expected 0"; exit 1; }
check_restored
screen=$(pane)
for text in "Enter new address (in HEX) 2E0" "Changing file bexu.exe" "File not found" \
  "Changing file zor .exe  at location A" "Address change done"; do
  grep -q -F -- "$text" <<< "$screen" ||
    { echo "not left on the screen after the run: $text"; echo "$screen"; exit 1; }
done
[ "$(od -A n -t x1 -j 10 -N 2 "zor .exe" | tr -d ' ')" = e002 ] || { echo "zor .exe not patched"; exit 1; }
echo "addrchg in a terminal: its last messages stay on the user's screen"
