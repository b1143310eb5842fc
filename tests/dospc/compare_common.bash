# Shared by the dospc comparison tests: one case runs through the host build
# (build/caltest, build/addrchg) and through dospc with the DOS program
# (CALTEST.EXE, ADDRCHG.EXE) on the same simulated board with the same keys,
# and the console bytes, port trace, screen dumps, stderr and exit status
# must be the same. Sourced, not run.
set -eu
: "${CALTEST:?}" "${ADDRCHG:?}" "${DOSPC:?}" "${DOS_DIR:?}"
scratch=$(mktemp -d)
trap '[ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"' EXIT
failures=0
cases=0
# Every program run is bounded: a hang fails its case, not the test run.
RUN_SECONDS=${RUN_SECONDS:-120}

fail() {
    echo "FAIL [$case_name]: $*"
    failures=$((failures + 1))
}

# side_command SIDE PROGRAM: the command line of one side (host or dos) for
# caltest or addrchg.
side_command() {
    case "$1/$2" in
        host/caltest) echo "$CALTEST" ;;
        host/addrchg) echo "$ADDRCHG" ;;
        dos/caltest) echo "$DOSPC $DOS_DIR/CALTEST.EXE" ;;
        dos/addrchg) echo "$DOSPC $DOS_DIR/ADDRCHG.EXE" ;;
    esac
}

# run_side SIDE PROGRAM BOARD KEYS DIR: one run with the keys (printf format)
# piped in, in DIR (the current directory of the program); leaves out,
# trace, screen, err and status in $scratch/$case_name/SIDE.
run_side() {
    local side=$1 program=$2 board=$3 keys=$4 directory=$5 result
    result=$scratch/$case_name/$side
    mkdir -p "$result"
    local -a command
    read -r -a command <<< "$(side_command "$side" "$program")"
    # shellcheck disable=SC2059
    (cd "$directory" && printf "$keys" | TREVIK_PACE=0 TREVIK_BOARD="$board" \
        TREVIK_TRACE="$result/trace" TREVIK_SCREEN="$result/screen" \
        timeout -k 5 "$RUN_SECONDS" "${command[@]}" > "$result/out" 2> "$result/err") \
        && echo 0 > "$result/status" || echo $? > "$result/status"
    touch "$result/trace" "$result/screen"
    # Each side's messages begin with its own name; the rest must be the same.
    sed -i -E 's/^(caltest|addrchg|dospc): //' "$result/err"
    [ "$(cat "$result/status")" != 124 ] || fail "$side: did not end within $RUN_SECONDS s"
}

# same WHAT: the file WHAT of both sides is byte for byte the same.
same() {
    local host=$scratch/$case_name/host/$1 dos=$scratch/$case_name/dos/$1
    cmp -s "$host" "$dos" && return 0
    fail "$1 differs: $(cmp "$host" "$dos" 2>&1 | head -n 1)"
    diff <(od -c "$host" | head -c 200000) <(od -c "$dos" | head -c 200000) | head -n 8 || true
    return 1
}

# dumps FILE: the number of screen dumps in the file.
dumps() { grep -c -E '^cursor [0-9]+ [0-9]+$' "$1" || true; }

# first_dumps FILE N: the first N dumps of the file.
first_dumps() {
    awk -v want="$2" 'n < want { print } /^cursor [0-9]+ [0-9]+$/ { ++n }' "$1"
}

# same_screen KEYS: the screen dumps are the same, with one difference by
# design: once the DOS program has seen the end of its input (0 bytes from
# function 3Fh, or Ctrl-Z) it asks DOS for no more keys, so dospc dumps no
# more screens, while the host build dumps one at every later key read too.
# Then the DOS side must hold exactly one dump per key up to the end and
# one for the read that found it, and they must be the host's first dumps.
same_screen() {
    local host=$scratch/$case_name/host/screen dos=$scratch/$case_name/dos/screen reads
    cmp -s "$host" "$dos" && return 0
    # shellcheck disable=SC2059
    reads=$(( $(printf "$1" | tr '\032' '\n' | head -n 1 | wc -c) ))
    # (tr turned a Ctrl-Z into a line end, which wc counts: that is its read.)
    printf "$1" | grep -q "$(printf '\032')" || reads=$((reads + 1))
    if [ "$(dumps "$dos")" = "$reads" ] && [ "$(dumps "$host")" -gt "$reads" ] &&
        cmp -s <(first_dumps "$host" "$reads") "$dos"; then
        return 0
    fi
    fail "screen differs ($(dumps "$host") dumps on the host, $(dumps "$dos") under dospc," \
        "$reads key reads expected): $(cmp "$host" "$dos" 2>&1 | head -n 1)"
}

# compare_all KEYS: out, trace, screen, err and status all the same.
compare_all() {
    local what
    for what in out trace err status; do same "$what" || true; done
    same_screen "$1"
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failure(s) in $cases cases"
        exit 1
    fi
    echo "$cases cases: $1"
}
