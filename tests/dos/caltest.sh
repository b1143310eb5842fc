#!/usr/bin/env bash
# CALTEST.EXE under DOSBox, which has no card at 0x300 (its ports read
# 0xFF): the board warning appears exactly once, the menu loop runs commands
# and pauses after a failed one, "q" at the prompt ends the run with status
# 1, and a key file that ends early ends the run too, at any prompt.
source "$(dirname "$0")/../lib.bash"
source "$fixtures/dosbox.bash"
warning=" Warning: Programming board not installed. Type any key"

# keys (printf format) | lines the output must hold, separated by '|'
cases=(
    'x1\rq|Testing I/O function|Cannot reliably read pin 1|Enter CR when Ready'
    ''
    'x1|Testing I/O function|Enter CR when Ready'
    'x2|Read  6.4V on pin 26. Adjust p2 | Done?'
)
for row in "${cases[@]}"; do
    keys=${row%%|*}
    run=$(mktemp -d -p "$scratch")
    cp "$DOS_DIR/CALTEST.EXE" "$run/"
    printf "$keys" > "$run/KEYS.TXT"
    dos_run "$run" "CALTEST.EXE < KEYS.TXT > OUT.TXT"
    out=$run/OUT.TXT
    [ -f "$out" ] || {
        fail "keys '$keys': no output"
        continue
    }
    [ "$status" = 1 ] || fail "keys '$keys': exit status $status, expected 1"
    count=$(tr -d '\r' < "$out" | grep -c -x -F -- "$warning" || true)
    [ "$count" = 1 ] || fail "keys '$keys': the board warning appears $count times"
    IFS='|' read -r -a expected <<< "${row#*|}"
    [ "$row" = "$keys" ] && expected=()
    for text in "${expected[@]}"; do
        tr -d '\r' < "$out" | grep -q -F -- "$text" || fail "keys '$keys': no '$text' in the output"
    done
    [ "$failures" = 0 ] || {
        echo "--- output for keys '$keys':"
        tr -d '\r' < "$out"
        echo
    }
done
finish "CALTEST.EXE under DOSBox: warning once, commands run, q and early end of keys end it with status 1"
