# The harness of the shell tests, sourced by every one of them.
#
# A new test: a script tests/FOLDER/NAME.sh that begins
#
#   #!/usr/bin/env bash
#   # What it checks, in a few lines.
#   source "$(dirname "$0")/../lib.bash"
#   source "$fixtures/commands.bash"    # the fixtures it needs, if any
#
# and then runs its cases: each sets case_name, checks with
# `[ ... ] || fail "what is wrong"` (fail counts and goes on), and the
# script ends with `finish "what passed"`, which exits 1 after any failure.
# `skip REASON` and `need TOOL...` end it with status 77 (skipped). Files go
# to $scratch, removed at the end (kept with KEEP_SCRATCH=1); `at_exit CMD`
# runs CMD first. Every program a test runs gets a time bound (timeout).
# Indent by 4; the format check (tests/format_check.sh) runs shfmt, and
# also shellcheck, over every script.
#
# Register it in the folder's CMakeLists.txt with shell_test() (defined in
# tests/shell_test.cmake):
#
#   shell_test(e2e_NAME e2e/NAME.sh BUILD sim LABELS e2e TIMEOUT 120)
#
# A script listed there that does not exist fails the configure, and so
# does a script of the folder that is not listed.
set -eu
tests=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck disable=SC2034 # (the tests source their fixtures from here)
fixtures=$tests/fixtures
export SOURCE_DIR=${SOURCE_DIR:-$(dirname "$tests")}

scratch=$(mktemp -d)
exit_hooks=()
# at_exit COMMAND: runs the command (eval) when the test ends, before the
# scratch folder goes; $exit_status is the test's status then.
at_exit() { exit_hooks+=("$1"); }
harness_exit() {
    exit_status=$?
    local hook
    for hook in "${exit_hooks[@]}"; do eval "$hook" || true; done
    [ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"
    exit "$exit_status"
}
trap harness_exit EXIT
# A test ended by a signal (an interrupted scripts/test) runs its exit hooks
# too: the tmux servers, the processes it left in the background.
for harness_signal in INT TERM HUP; do
    # shellcheck disable=SC2064 # (the status, fixed here)
    trap "exit $((128 + $(kill -l "$harness_signal")))" "$harness_signal"
done

failures=0
case_name=""
side=""
# fail MESSAGE...: one failure of the case (and side) at hand; the test
# goes on and finish reports it.
fail() {
    local where=${side:-}${side:+${case_name:+: }}${case_name:-}
    echo "FAIL${where:+ [$where]}: $*"
    failures=$((failures + 1))
}
# finish [MESSAGE]: the end of the test: status 1 after any failure, else
# the message.
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "${1:-all cases passed}"
    exit 0
}
# skip REASON: the test cannot run here (status 77, which ctest counts as
# skipped); the reason is its last line. After a failure it fails instead.
skip() {
    [ "$failures" = 0 ] || finish
    echo "$*: skipped"
    exit 77
}
# need TOOL...: skips the test unless every tool is installed.
need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" > /dev/null || skip "$tool is not installed (scripts/setup --tests)"
    done
}

# side_command SIDE PROGRAM: the command line of caltest or addrchg on one
# side, into the array command: host, the host build's program; dos, the
# DOS program under dospc.
# shellcheck disable=SC2034 # (the caller's array)
side_command() {
    local name=${2^^}
    case $1 in
        host) command=("${!name:?}") ;;
        dos) command=("${DOSPC:?}" "${DOS_DIR:?}/$name.EXE") ;;
        *)
            echo "unknown side '$1'" >&2
            exit 2
            ;;
    esac
}
# take_side PROGRAM [SIDE]: the test runs PROGRAM on SIDE (host unless
# given: a script's first argument); sets side and command, and fail names
# the side.
take_side() {
    side=${2:-host}
    side_command "$side" "$1"
}

# marked_file PATH LENGTH [MARKER_AT [DATA_LENGTH]]: LENGTH bytes of filler
# with the address block's marker and the word 0x0300 at MARKER_AT (none
# when empty); only the first DATA_LENGTH bytes are written, the rest is a
# hole (a sparse file).
marked_file() {
    local path=$1 length=$2 marker=${3:-} data=${4:-$2}
    head -c "$data" /dev/zero | tr '\0' 'x' > "$path"
    [ -z "$marker" ] || printf '300HEX\000\003' | dd of="$path" bs=1 seek="$marker" conv=notrunc status=none
    truncate -s "$data" "$path"
    truncate -s "$length" "$path"
}

# wait_for_file FILE [TRIES]: waits until FILE holds something, looking
# every 0.05 s, at most TRIES times (300: 15 s); a program that never
# writes it fails the checks that follow, not the wait.
wait_for_file() {
    local _
    for _ in $(seq "${2:-300}"); do
        [ -s "$1" ] && return 0
        sleep 0.05
    done
    return 0
}

# state_of PID: the process's state letter from /proc (T: stopped), "gone"
# once reaped.
state_of() { awk '{ print $3 }' "/proc/$1/stat" 2> /dev/null || echo gone; }

# supplies_in_trace TRACE: the last write to each supply level register,
# "VCC VPP" (read from the end of the file: a trace runs to megabytes).
supplies_in_trace() {
    tac "$1" | awk '/^out 31E / && vcc == "" { vcc = $3 } /^out 31F / && vpp == "" { vpp = $3 }
        vcc != "" && vpp != "" { exit } END { print vcc " " vpp }'
}
# supplies_in_waveform VCD: the last values of vcc_on and vpp_on in a
# waveform file (TREVIK_VCD), "VCC VPP", read from the end the same way.
supplies_in_waveform() {
    local codes
    codes=$(awk '$1 == "$var" { print $4, $5 } $1 == "$enddefinitions" { exit }' "$1")
    tac "$1" | awk -v codes="$codes" '
        BEGIN { n = split(codes, word, /[ \n]/); for (i = 1; i < n; i += 2) name[word[i]] = word[i + 1] }
        /^[01]/ {
            code = substr($1, 2)
            if (name[code] == "vcc_on" && vcc == "") vcc = substr($1, 1, 1)
            if (name[code] == "vpp_on" && vpp == "") vpp = substr($1, 1, 1)
        }
        vcc != "" && vpp != "" { exit }
        END { print vcc " " vpp }'
}
