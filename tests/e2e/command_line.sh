#!/usr/bin/env bash
# The command line of the Linux programs (caltest, addrchg, and dospc where
# it is built), case by case as their pages say it, before anything runs:
# nothing written to the board (no trace), no key read. --help and
# --version are answered wherever they stand among the options (the first
# of them), which end at "--" and, in dospc, at the program; --help gives
# the usage on stdout, a line saying what the program does and status 0;
# --version "NAME (trevik) VERSION", the release named first in
# packaging/changelog, and status 0; an unknown option or an operand the
# program does not take gives a line naming it and the synopsis on stderr
# and status 2; "--" alone runs the program. The synopsis and the version
# line are those the manual page shows. In the build for the real card
# too, where reaching the ports would fail here (no port access on this
# machine).
source "$(dirname "$0")/../lib.bash"
: "${CALTEST:?}" "${ADDRCHG:?}" "${SOURCE_DIR:?}"

version=$(sed -n '1s/^trevik (\([0-9.]*\)) .*/\1/p' "$SOURCE_DIR/packaging/changelog")
[ -n "$version" ] || {
    echo "no version in packaging/changelog"
    exit 1
}
programs=("$CALTEST" "$ADDRCHG")
[ -n "${DOSPC:-}" ] && [ -x "$DOSPC" ] && programs+=("$DOSPC")
exe=$(dirname "$CALTEST")/dos/CALTEST.EXE

# arguments | status | stream with the answer (out, err; run: the program
# ran, the board was touched) | its first line (NAME: the program)
table=(
    '--help|0|out|Usage: NAME '
    '--version|0|out|NAME (trevik) '"$version"
    '--help --bogus|0|out|Usage: NAME '
    '--bogus --help|0|out|Usage: NAME '
    '--version --help|0|out|NAME (trevik) '"$version"
    '--help --version|0|out|Usage: NAME '
    '--bogus|2|err|NAME: unknown option '"'"'--bogus'"'"
    '-h|2|err|NAME: unknown option '"'"'-h'"'"
    '--helpme|2|err|NAME: unknown option '"'"'--helpme'"'"
    '--help=yes|2|err|NAME: unknown option '"'"'--help=yes'"'"
)
# caltest and addrchg take no operand, before "--" or after it.
no_operand=(
    'extra --help|0|out|Usage: NAME '
    'extra|2|err|NAME: unknown argument '"'"'extra'"'"
    '-|2|err|NAME: unknown argument '"'"'-'"'"
    'extra --bogus|2|err|NAME: unknown option '"'"'--bogus'"'"
    '-- extra|2|err|NAME: unknown argument '"'"'extra'"'"
    '-- --help|2|err|NAME: unknown argument '"'"'--help'"'"
    '--|1|run|'
)
# dospc's options end at the program: what follows is its command tail, a
# --help there included, which CALTEST.EXE takes no notice of.
dospc_rows=(
    '|2|err|dospc: no DOS program named'
    '--|2|err|dospc: no DOS program named'
    '--bogus EXE|2|err|dospc: unknown option '"'"'--bogus'"'"
    'EXE --help|1|run|'
    'EXE --bogus|1|run|'
    '-- EXE|1|run|'
    '--help EXE|0|out|Usage: dospc '
)
for program in "${programs[@]}"; do
    name=$(basename "$program")
    rows=("${table[@]}")
    if [ "$name" = dospc ]; then
        rows+=("${dospc_rows[@]}")
    else
        rows+=("${no_operand[@]}")
    fi
    # The synopsis as the manual page shows it.
    synopsis=
    if command -v man > /dev/null; then
        synopsis=$(LC_ALL=C MANWIDTH=200 timeout -k 5 30 man -l "$SOURCE_DIR/doc/man/$name.1" 2> /dev/null |
            sed -n '/^SYNOPSIS/{n;s/^ *//;p;q}')
        [ -n "$synopsis" ] || {
            case_name="$name.1"
            fail "no SYNOPSIS in the manual page"
        }
    fi
    for row in "${rows[@]}"; do
        IFS='|' read -r arguments want_status stream want_first <<< "$row"
        want_first=${want_first//NAME/$name}
        arguments=${arguments//EXE/$exe}
        case_name="$name $arguments"
        rm -f "$scratch/trace"
        # Keys that end a run with status 1 (caltest: command 1 and q; addrchg:
        # an address where no board answers, and end of input at "Type Y").
        keys='1q'
        [ "$name" = addrchg ] && keys='2E0\n'
        # The arguments are split at blanks, as the table writes them.
        # shellcheck disable=SC2059,SC2086
        printf "$keys" | TREVIK_PACE=0 TREVIK_TRACE="$scratch/trace" timeout -k 5 20 "$program" \
            $arguments > "$scratch/out" 2> "$scratch/err" && status=0 || status=$?
        if [ "$stream" = run ] && [ "${TREVIK_PORTS:-sim}" != sim ]; then
            # Past the command line the real card's build asks for its ports,
            # which this machine does not grant.
            [ "$status" = 2 ] && grep -q "^$name: " "$scratch/err" && ! grep -q -e "^Usage: " "$scratch/err" ||
                fail "did not go past the command line: status $status, $(head -n 2 "$scratch/err")"
            continue
        fi
        [ "$status" = "$want_status" ] || fail "status $status, expected $want_status: $(head -n 2 "$scratch/err")"
        if [ "$stream" = run ]; then
            [ -s "$scratch/trace" ] || fail "the program did not run"
            [ ! -s "$scratch/err" ] || fail "stderr: $(head -c 200 "$scratch/err")"
            continue
        fi
        [ "$(head -n 1 "$scratch/$stream")" = "$want_first" ] ||
            [[ "$(head -n 1 "$scratch/$stream")" == "$want_first"* && "$want_first" == *' ' ]] ||
            fail "first line of std$stream: $(head -n 1 "$scratch/$stream")"
        other=$([ "$stream" = out ] && echo err || echo out)
        [ ! -s "$scratch/$other" ] || fail "std$other: $(head -c 200 "$scratch/$other")"
        [ ! -s "$scratch/trace" ] || fail "the board was touched: $(head -n 3 "$scratch/trace")"
        # The usage line on stdout (--help) or after the message (refused).
        usage_line=$(if [ "$stream" = err ]; then sed -n 2p "$scratch/err"; else head -n 1 "$scratch/out"; fi)
        if [[ "$want_first" == Usage:* ]] || [ "$stream" = err ]; then
            [[ "$usage_line" == "Usage: $name "* ]] || fail "no synopsis: $usage_line"
            [ -z "$synopsis" ] || [ "$usage_line" = "Usage: $synopsis" ] ||
                fail "the synopsis is '$usage_line', the manual page's '$synopsis'"
        fi
        if [ "$arguments" = --help ]; then
            # The line after the synopsis says what the program does.
            summary=$(sed -n 2p "$scratch/out")
            [[ "$summary" =~ ^[A-Z][a-z]+s[\ ,].+\.$ ]] || fail "second line says nothing the program does: $summary"
            [ "$(sed -n 3p "$scratch/out")" = "" ] || fail "no blank line after the summary"
            grep -q -e '--version  show the version and exit' "$scratch/out" || fail "options not listed"
            grep -q -F "See $name(1)." "$scratch/out" || fail "no manual page named"
        fi
        if [ "$arguments" = --version ]; then
            grep -q -F "(\(dq \"$name (trevik) $version\" \(dq)" "$SOURCE_DIR/doc/man/$name.1" ||
                fail "$name.1 does not quote the version line"
        fi
    done
    # The answer cannot be written: no success.
    case_name="$name --help, stdout closed"
    timeout -k 5 20 "$program" --help >&- 2> "$scratch/err" && status=0 || status=$?
    [ "$status" = 2 ] || fail "status $status, expected 2"
    grep -q "^$name: cannot write to standard output" "$scratch/err" || fail "stderr: $(cat "$scratch/err")"
done
finish "command line: --help, --version and refusals, before anything runs, for ${#programs[@]} programs"
