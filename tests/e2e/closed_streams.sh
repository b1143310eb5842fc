#!/usr/bin/env bash
# Standard streams the caller closed: each is opened on /dev/null at start,
# before any file is, so no file the program opens lands on fd 0, 1 or 2. A
# closed stdin reads as end of input (caltest ends as at "q", addrchg with
# "No address entered"); console text never goes into the trace or the
# screen dump. Table: name, program, streams closed, with or without the
# trace and screen files, expected status.
source "$(dirname "$0")/../lib.bash"
: "${CALTEST:?}"
[ -n "${ADDRCHG:-}" ] || skip "no addrchg in this build"

run_closed() {
    local program=$1 closed=$2 files=$3
    rm -f "$scratch/trace" "$scratch/screen" "$scratch/err"
    (
        cd "$scratch"
        export TREVIK_PACE=0
        if [ "$files" = files ]; then
            export TREVIK_TRACE="$scratch/trace" TREVIK_SCREEN="$scratch/screen"
        fi
        case $closed in
            0) timeout -k 5 10 "$program" <&- > "$scratch/out" 2> "$scratch/err" ;;
            1) printf '' | timeout -k 5 10 "$program" >&- 2> "$scratch/err" ;;
            2) printf '' | timeout -k 5 10 "$program" > "$scratch/out" 2>&- ;;
            012) timeout -k 5 10 "$program" <&- >&- 2>&- ;;
        esac
    ) && status=0 || status=$?
}

while read -r case_name program closed files want; do
    run_closed "${!program}" "$closed" "$files"
    [ "$status" = "$want" ] || fail "exit status $status, expected $want"
    # The trace holds port lines only; each screen dump starts with a row.
    if [ -s "$scratch/trace" ] && grep -v -q -E '^(out|in) [0-9A-F]{3} [0-9A-F]{2}( x[0-9]+)?$|^(cli|sti)$|^#' "$scratch/trace"; then
        fail "not a port line in the trace: $(grep -v -m1 -E '^(out|in) |^(cli|sti)$|^#' "$scratch/trace")"
    fi
    if [ -s "$scratch/screen" ] && ! head -c 3 "$scratch/screen" | grep -q -E '^(╔| )'; then
        fail "screen dump starts with: $(head -c 20 "$scratch/screen" | od -c | head -1)"
    fi
    case $case_name-$files in
        caltest-*-files) [ "$(grep -E '^out 31[EF] ' "$scratch/trace" | tail -n 2 | tr '\n' ' ')" = \
            "out 31E 00 out 31F 00 " ] || fail "supplies not written off last" ;;
    esac
    if [ "$closed" = 0 ]; then
        case $case_name in
            caltest-*) grep -a -q -F ' 1.00' "$scratch/out" || fail "no pass shown" ;;
            addrchg-*) tr -d '\r' < "$scratch/out" | grep -q -F 'ERROR: No address entered' ||
                fail "no 'No address entered'" ;;
        esac
    fi
done << 'TABLE'
caltest-stdin CALTEST 0 files 1
caltest-stdin-alone CALTEST 0 none 1
caltest-stdout CALTEST 1 files 1
caltest-stderr CALTEST 2 files 1
caltest-all CALTEST 012 files 1
caltest-all-alone CALTEST 012 none 1
addrchg-stdin ADDRCHG 0 files 1
addrchg-stdin-alone ADDRCHG 0 none 1
addrchg-stdout ADDRCHG 1 files 1
addrchg-all ADDRCHG 012 files 1
TABLE

# No descriptor left beside the three streams (and the one the loader
# takes): the pipe that wakes a wait for a signal cannot be made, and the
# run is refused, saying so, before the board or any file is touched.
# shellcheck disable=SC2016
only_four_descriptors='for fd in /proc/$$/fd/*; do fd=${fd##*/}; [ "$fd" -gt 2 ] && eval "exec $fd>&-"; done
ulimit -n 4 && exec "$0"'
for program in CALTEST ADDRCHG; do
    name=$(basename "${!program}")
    case_name="$name without descriptors"
    rm -f "$scratch/trace"
    (cd "$scratch" && TREVIK_PACE=0 TREVIK_TRACE="$scratch/trace" timeout -k 5 10 \
        bash -c "$only_four_descriptors" "${!program}" < /dev/null > "$scratch/out" \
        2> "$scratch/err") && status=0 || status=$?
    [ "$status" = 2 ] || fail "exit status $status, expected 2"
    [ "$(cat "$scratch/err")" = "$name: cannot create the pipe that wakes a wait for a signal: Too many open files" ] ||
        fail "stderr: $(cat "$scratch/err")"
    [ ! -e "$scratch/trace" ] || fail "the trace was opened"
done

finish "closed standard streams: end of input on stdin, nothing of the console in the files"
