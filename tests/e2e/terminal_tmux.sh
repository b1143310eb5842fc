#!/usr/bin/env bash
# caltest in a real 80 x 26 terminal: the menu in the alternate screen with
# the frames, blocks and colours, the status line below it; "q" ends the run
# and the terminal is as it was. Ctrl-C and SIGTERM end it too, leave the
# board's supplies at 0 and restore the terminal. No key is echoed when
# standard output is a file.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/terminal.bash"

title="ZOR TREVIK  Calibration/test utility   V2.3"

start_caltest 80 26 TREVIK_BOARD=sim
wait_for_text "Enter command"
screen=$(pane)
for text in "$title" "╔" "═" "╗" "║" "╝" "╚" "█" "1 2 3 4 5" "simulated board at 0x300"; do
    grep -q -F -- "$text" <<< "$screen" || {
        echo "not on the screen: $text"
        echo "$screen"
        exit 1
    }
done
# The title in yellow (bright brown), the frames in red.
coloured=$(pane -e)
grep -q -F $'\e[93mZOR TREVIK' <<< "$coloured" || {
    echo "title not yellow"
    exit 1
}
grep -q -F $'\e[31m╔' <<< "$coloured" || {
    echo "frame corner not red"
    exit 1
}
[ "$(head -n 1 <<< "$screen" | sed "s/ *$//")" = "╔═════════════════════════════════════════════════╗" ] ||
    {
        echo "menu frame not at the top left: $(head -n 1 <<< "$screen")"
        exit 1
    }
[ "$(term display -p '#{alternate_on}')" = 1 ] || {
    echo "not in the alternate screen"
    exit 1
}
# The cursor waits one blank after the prompt (0-based row 17, column 16).
[ "$(term display -p '#{cursor_y} #{cursor_x}')" = "17 16" ] ||
    {
        echo "cursor at $(term display -p '#{cursor_y} #{cursor_x}')"
        exit 1
    }

term send-keys q
status=$(wait_for_exit)
[ "$status" = 1 ] || {
    echo "exit status $status after q, expected 1"
    exit 1
}
check_restored

# Ctrl-C at the prompt, then SIGTERM: each leaves both supplies at 0.
for way in ctrl-c sigterm; do
    start_caltest 80 26 TREVIK_BOARD=sim TREVIK_TRACE="$scratch/trace.$way"
    wait_for_text "Enter command"
    case $way in
        ctrl-c)
            term send-keys C-c
            expected=130
            ;;
        sigterm)
            kill -TERM "$(pgrep -P "$(cat "$scratch/shell.pid")")"
            expected=143
            ;;
    esac
    status=$(wait_for_exit)
    [ "$status" = "$expected" ] || {
        echo "exit status $status after $way, expected $expected"
        exit 1
    }
    check_restored
    check_shell_screen
    tail -n 2 "$scratch/trace.$way" | tr '\n' ' ' | grep -q '^out 31E 00 out 31F 00 $' ||
        {
            echo "supplies not left at 0 after $way:"
            tail -n 3 "$scratch/trace.$way"
            exit 1
        }
done
# Standard output a file, keys from the terminal: keys typed while a
# command runs are echoed neither on the terminal nor into the console stream.
printf '#!/bin/sh\nexec "%s" > "%s"\n' "$CALTEST" "$scratch/console" > "$scratch/to_file.sh"
chmod +x "$scratch/to_file.sh"
CALTEST=$scratch/to_file.sh start_caltest 80 26 TREVIK_BOARD=sim
for _ in $(seq 300); do
    grep -q -F "1.00" "$scratch/console" 2> /dev/null && break
    sleep 0.1
done
term send-keys 6
for _ in $(seq 300); do
    grep -q -F "Pulsing pin 1" "$scratch/console" && break
    sleep 0.1
done
term send-keys z y x
sleep 1
if pane | grep -q -F "zyx"; then
    echo "keys echoed on the terminal"
    exit 1
fi
if grep -q -F "zyx" "$scratch/console"; then
    echo "keys echoed into the console stream"
    exit 1
fi
term send-keys C-c
status=$(wait_for_exit)
[ "$status" = 130 ] || {
    echo "exit status $status after Ctrl-C, expected 130"
    exit 1
}
check_restored
echo "terminal: menu drawn with frames and colours, q / Ctrl-C / SIGTERM restore the terminal"
