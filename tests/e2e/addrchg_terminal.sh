#!/usr/bin/env bash
# addrchg in a real terminal under tmux: the question, a Y, and at the end
# the user's own screen back with addrchg's last messages still on it, so
# that what became of each file can be read after the run. Then line input
# typed at the terminal: backspace (08) and DEL (7F) take the last character
# back, on an empty line they leave the prompt alone, and once the nine
# characters of the entry are typed further ones are neither taken nor shown.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/terminal.bash"
[ -n "${ADDRCHG:-}" ] || skip "no addrchg in this build"
CALTEST=$ADDRCHG # the shared helpers start the program named here

mkdir "$scratch/files"
cd "$scratch/files"
printf 'head300HEX\000\003tail' > "zor .exe"

start_caltest 80 26 TREVIK_BOARD=none
wait_for_text "Enter new address (in HEX)"
term send-keys 2E0 Enter
wait_for_text "Type Y if you wish to change addresses to 2E0"
term send-keys Y
status=$(wait_for_exit)
[ "$status" = 0 ] || {
    echo "exit status $status, expected 0"
    exit 1
}
check_restored
screen=$(pane)
for text in "Enter new address (in HEX) 2E0" "Changing file bexu.exe" "File not found" \
    "Changing file zor .exe  at location A" "Address change done"; do
    grep -q -F -- "$text" <<< "$screen" ||
        {
            echo "not left on the screen after the run: $text"
            echo "$screen"
            exit 1
        }
done
[ "$(od -A n -t x1 -j 10 -N 2 "zor .exe" | tr -d ' ')" = e002 ] || {
    echo "zor .exe not patched"
    exit 1
}

printf 'head300HEX\000\003tail' > "zor .exe"
prompt="Enter new address (in HEX) "
start_caltest 80 26 TREVIK_BOARD=none
wait_for_text "$prompt"
# On the empty line: nothing to take back, the prompt stays.
term send-keys -H 08 7f
# "0X" then backspace, "0Z" then DEL: "00"; seven more fill the nine.
term send-keys 0X
term send-keys -H 08
term send-keys 0Z
term send-keys -H 7f
term send-keys 00002E0
wait_for_text "${prompt}0000002E0"
# The entry is full: these are not taken.
term send-keys 77
sleep 0.5
line=$(pane | grep -F "$prompt" | sed 's/ *$//')
[ "$line" = " ${prompt}0000002E0" ] || {
    echo "edited line reads: '$line'"
    exit 1
}
term send-keys Enter
# Had the 77 been taken, the address would be 2E077 (low 16 bits E077), refused.
wait_for_text "Type Y if you wish to change addresses to 2E0"
term send-keys Y
status=$(wait_for_exit)
[ "$status" = 0 ] || {
    echo "edited entry: exit status $status, expected 0"
    exit 1
}
[ "$(od -A n -t x1 -j 10 -N 2 "zor .exe" | tr -d ' ')" = e002 ] || {
    echo "zor .exe not patched to 2E0"
    exit 1
}
echo "addrchg in a terminal: its last messages stay on the user's screen; backspace and DEL edit"
echo "the line, an empty line keeps its prompt, a full entry takes no more"
