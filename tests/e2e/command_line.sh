#!/usr/bin/env bash
# The command line of the Linux programs (caltest, addrchg, and dospc where
# it is built): --help gives the usage on stdout and status 0, --version the
# release named first in packaging/changelog and status 0, anything else the
# synopsis on stderr and status 2, all before anything runs: nothing written
# to the board (no trace), no key read. In the build for the real card too,
# where reaching the ports would fail here (no port access on this machine).
source "$(dirname "$0")/../lib.bash"
: "${CALTEST:?}" "${ADDRCHG:?}" "${SOURCE_DIR:?}"

version=$(sed -n '1s/^trevik (\([0-9.]*\)) .*/\1/p' "$SOURCE_DIR/packaging/changelog")
[ -n "$version" ] || {
    echo "no version in packaging/changelog"
    exit 1
}
programs=("$CALTEST" "$ADDRCHG")
[ -n "${DOSPC:-}" ] && [ -x "$DOSPC" ] && programs+=("$DOSPC")

# arguments | status | stream with the answer (out or err) | its first line (NAME: the program)
table=(
    '--help|0|out|Usage: NAME '
    '--version|0|out|trevik '"$version"
    '--help --bogus|0|out|Usage: NAME '
    '--bogus|2|err|NAME: unknown option '"'"'--bogus'"'"
    '-h|2|err|NAME: unknown option '"'"'-h'"'"
    '--helpme|2|err|NAME: unknown option '"'"'--helpme'"'"
    '--bogus --help|2|err|NAME: unknown option '"'"'--bogus'"'"
)
for program in "${programs[@]}"; do
    name=$(basename "$program")
    rows=("${table[@]}")
    if [ "$name" = dospc ]; then
        rows+=("|2|err|dospc: no DOS program named" "--|2|err|dospc: no DOS program named")
    else
        rows+=("extra|2|err|NAME: unknown argument 'extra'" "-- extra|2|err|NAME: unknown argument 'extra'")
    fi
    for row in "${rows[@]}"; do
        IFS='|' read -r arguments want_status stream want_first <<< "$row"
        want_first=${want_first//NAME/$name}
        case_name="$name $arguments"
        rm -f "$scratch/trace"
        # shellcheck disable=SC2086
        printf '1q' | TREVIK_PACE=0 TREVIK_TRACE="$scratch/trace" timeout -k 5 20 "$program" \
            $arguments > "$scratch/out" 2> "$scratch/err" && status=0 || status=$?
        [ "$status" = "$want_status" ] || fail "status $status, expected $want_status"
        [ "$(head -n 1 "$scratch/$stream")" = "$want_first" ] ||
            [[ "$(head -n 1 "$scratch/$stream")" == "$want_first"* && "$want_first" == *' ' ]] ||
            fail "first line of std$stream: $(head -n 1 "$scratch/$stream")"
        other=$([ "$stream" = out ] && echo err || echo out)
        [ ! -s "$scratch/$other" ] || fail "std$other: $(head -c 200 "$scratch/$other")"
        [ ! -s "$scratch/trace" ] || fail "the board was touched: $(head -n 3 "$scratch/trace")"
        if [ "$want_status" = 2 ] && [ "$stream" = err ]; then
            sed -n 2p "$scratch/err" | grep -q "^Usage: $name \[--help | --version\]" ||
                fail "no synopsis after the message: $(cat "$scratch/err")"
        fi
        if [ "$arguments" = --help ]; then
            grep -q -e '--version  show the version and exit' "$scratch/out" || fail "options not listed"
            grep -q -F "See $name(1)." "$scratch/out" || fail "no manual page named"
        fi
    done
    # The answer cannot be written: no success.
    case_name="$name --help, stdout closed"
    timeout -k 5 20 "$program" --help >&- 2> "$scratch/err" && status=0 || status=$?
    [ "$status" = 2 ] || fail "status $status, expected 2"
    grep -q "^$name: cannot write to standard output" "$scratch/err" || fail "stderr: $(cat "$scratch/err")"
done
# dospc passes what follows the program to it as its command tail: a
# --help there is the DOS program's, which takes no arguments and runs.
if [ -n "${DOSPC:-}" ] && [ -x "$DOSPC" ]; then
    case_name="dospc CALTEST.EXE --help"
    printf 'q' | TREVIK_PACE=0 TREVIK_TRACE="$scratch/trace" timeout -k 5 20 "$DOSPC" \
        "$(dirname "$CALTEST")/dos/CALTEST.EXE" --help > "$scratch/out" 2> "$scratch/err" &&
        status=0 || status=$?
    [ "$status" = 1 ] || fail "status $status, expected 1 (q): $(cat "$scratch/err")"
    [ -s "$scratch/trace" ] || fail "the DOS program did not run"
fi

finish "command line: --help, --version and refusals, before anything runs, for ${#programs[@]} programs"
