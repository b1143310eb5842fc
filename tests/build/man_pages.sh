#!/usr/bin/env bash
# The manual pages render without a warning, by man (groff) and by mandoc's
# checker where installed, and name every setting the programs read: each
# TREVIK_* variable the platform reads and each option of the simulated board.
#   man_pages.sh SOURCE_DIR BOARD_OPTIONS_PROGRAM
source "$(dirname "$0")/../lib.bash"
top=${1:?source directory}
board_options=${2:?program listing the options of the simulated board}
pages=$top/doc/man
need man

for page in "$pages"/*.1; do
    name=$(basename "$page")
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 timeout -k 5 60 man --warnings -l "$page" 2>&1 > /dev/null) ||
        fail "$name: man failed"
    [ -z "$warnings" ] || fail "$name: man warns: $warnings"
    if command -v mandoc > /dev/null; then
        lint=$(timeout -k 5 60 mandoc -T lint -W warning "$page" 2>&1) || fail "$name: mandoc: $lint"
    fi
    # Rendered, the page has its name line and no line wider than the terminal.
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 timeout -k 5 60 man -l "$page" 2> /dev/null)
    grep -q -E "^ +${name%.1} \\\\?- " <<< "$text" || grep -q -E "^ +${name%.1} - " <<< "$text" || fail "$name: no NAME line"
    wide=$(LC_ALL=C.UTF-8 grep -E '^.{81,}' <<< "$text" | head -3 || true)
    [ -z "$wide" ] || fail "$name: lines wider than 80 columns: $wide"
done

# Every TREVIK_* variable a product file reads is described in caltest(1).
while read -r variable; do
    grep -q -F "$variable" "$pages/caltest.1" || fail "caltest.1 does not describe $variable"
done < <(grep -h -o -E 'getenv\("TREVIK_[A-Z_]+"\)' -r "$top/platform" "$top/sim" --include='*.cpp' |
    grep -v STANDIN | sort -u | sed -E 's/getenv\("(.*)"\)/\1/')
# Every option of the simulated board, as its table lists it, is in caltest(1).
options=$(timeout -k 5 30 "$board_options") || fail "the listing of the board's options failed"
[ -n "$options" ] || fail "the listing of the board's options is empty"
for option in $options; do
    grep -q -E "^\\.B[IR]? $option" "$pages/caltest.1" || fail "caltest.1 does not describe $option"
done

all_pages=("$pages"/*.1)
finish "${#all_pages[@]} manual pages render without a warning and name every setting"
