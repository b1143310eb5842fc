#!/usr/bin/env bash
# caltest in a real terminal (tmux) told it is another kind of terminal
# (TERM), without colours (NO_COLOR) or in a locale that is not UTF-8: the
# bytes it sends use only what terminfo (tput) says that terminal has, the
# menu stays readable, and q leaves the terminal as it was. A terminal that
# cannot move the cursor gets the console stream and one line saying why;
# the screen dump still holds the menu. The runs are unpaced: what the view
# sends does not depend on the pace of the port accesses (terminal_tmux.sh
# looks at paced runs in a terminal).
source "$(dirname "$0")/../lib.bash"
source "$fixtures/terminal.bash"
need tput

title="ZOR TREVIK  Calibration/test utility   V2.3"
# A capability and the byte patterns (grep -P) that only it would send.
capability_patterns=(
    'smcup|\e\[\?(1049|1047|47)h'
    'civis|\e\[\?25l'
    'setaf|\e\[([0-9;]*;)?(3[0-7]|9[0-7])(;[0-9;]*)?m'
    'setab|\e\[([0-9;]*;)?(4[0-7]|10[0-7])(;[0-9;]*)?m'
    'bold|\e\[([0-9;]*;)?1(;[0-9;]*)?m'
    'rev|\e\[([0-9;]*;)?7(;[0-9;]*)?m'
    'blink|\e\[([0-9;]*;)?5(;[0-9;]*)?m'
    'smacs|\e\(0|\x0e'
    'el|\e\[0?K'
)
has() { tput -T "$terminal" "$@" > /dev/null 2>&1; }
sent() { grep -a -q -P -- "$1" "$scratch/bytes"; }
sent_exactly() { grep -a -q -F -- "$(tput -T "$terminal" "$@")" "$scratch/bytes"; }

# TERM | further settings
cases=(
    'xterm-256color|'
    'xterm-256color|NO_COLOR=1'
    'xterm-256color|LC_ALL=C'
    'vt100|'
    'vt100|LC_ALL=C'
    'linux|'
    'linux|LC_ALL=C NO_COLOR=1'
    'dumb|'
)
for row in "${cases[@]}"; do
    IFS='|' read -r terminal settings <<< "$row"
    case_name="TERM=$terminal $settings"
    screen_file=$scratch/screen
    rm -f "$screen_file"
    # shellcheck disable=SC2086 # (the settings, word by word)
    start_caltest 80 26 TERM="$terminal" $settings TREVIK_PACE=0 TREVIK_SCREEN="$screen_file"
    if ! has cup 0 0; then
        # No cursor addressing: the console stream, and one line that says why.
        wait_for_text "caltest: no full-screen view: TERM '$terminal' cannot move the cursor" ||
            fail "no line saying why"
        wait_for_text "1.00" || fail "no console stream"
        sleep 0.5
        sent $'\e' && fail "escape sequences sent: $(od -c "$scratch/bytes" | head -n 3)"
        [ "$(term display -p '#{alternate_on}')" = 0 ] || fail "in the alternate screen"
    else
        wait_for_text "Enter command" || fail "no prompt"
        sleep 0.5
        screen=$(pane)
        for text in "$title" " 1 = test all inputs for shorts, functionality" "simulated board at 0x300"; do
            grep -q -F -- "$text" <<< "$screen" || fail "not readable on the screen: $text"
        done
        for pair in "${capability_patterns[@]}"; do
            IFS='|' read -r capability pattern <<< "$pair"
            if ! has "$capability"; then
                sent "$pattern" && fail "sent $capability, which TERM=$terminal lacks"
            fi
        done
        sent '\$<' && fail "padding sent as text"
        if has smcup; then
            sent_exactly smcup || fail "the alternate screen not entered with the terminal's smcup"
            [ "$(term display -p '#{alternate_on}')" = 1 ] || fail "not in the alternate screen"
        fi
        colours=$(tput -T "$terminal" colors 2> /dev/null || echo -1)
        if [ "$colours" -ge 8 ] && [[ "$settings" != *NO_COLOR=1* ]]; then
            sent_exactly setaf 1 || fail "the red frames not drawn in the terminal's red"
        else
            sent '\e\[([0-9;]*;)?(3[0-7]|4[0-7]|9[0-7]|10[0-7])(;[0-9;]*)?m' && fail "colours sent"
            # The title stands out all the same.
            sent_exactly bold || sent_exactly rev || fail "no highlight without colours"
        fi
        if [[ "$settings" == *LC_ALL=C* ]]; then
            LC_ALL=C grep -a -q -P '[\x80-\xff]' "$scratch/bytes" && fail "bytes beyond ASCII in a C locale"
            if has acsc && has smacs; then
                sent_exactly smacs || fail "the frames not drawn with the line-drawing set"
            fi
        else
            grep -a -q -F "╔═" "$scratch/bytes" || fail "the frames not in UTF-8"
        fi
    fi
    grep -q -F "$title" "$screen_file" || fail "the screen dump has no menu"
    term send-keys q
    status=$(wait_for_exit) || status=none
    [ "$status" = 1 ] || fail "exit status $status after q, expected 1"
    check_restored || fail "terminal not restored"
done

finish "terminal types: each drawn with what its terminfo offers, dumb with the console stream"
