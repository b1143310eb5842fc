#!/usr/bin/env bash
# The build for the card touches no port the kernel has given to a driver,
# through its test build (caltest-standin, addrchg-standin: the grant is a
# stand-in, the ports are the simulated board's). Each run gets a table of
# the test's own over /proc/ioports, in a mount namespace of its own.
# caltest on a claimed range: one line naming it, status 2, nothing granted,
# so no port accessed and no supply written. addrchg on a claimed address:
# says which range is in use, does not probe there (the simulated board
# would answer), asks as when no board answers, and patches on Y. A table
# that claims nothing of the window, or that cannot be read, leaves the run
# as before (the latter with one line that says so).
source "$(dirname "$0")/../lib.bash"
: "${CALTEST:?}"
[ "$(id -u)" = 0 ] || skip "needs root for a mount namespace of its own"
need unshare setpriv strace
bin=$(dirname "$CALTEST")
chmod 755 "$scratch"
mkdir "$scratch/no-proc"

# run TABLE KEYS DIR [VARIABLE=VALUE...] COMMAND...: COMMAND in DIR, KEYS
# typed, with TABLE (printf format) over /proc/ioports; TABLE "no-proc"
# hides the whole of /proc. Sets status; out, err and grants in scratch.
run() {
    local table=$1 keys=$2 dir=$3
    shift 3
    : > "$scratch/grants"
    # shellcheck disable=SC2059
    printf "$table" > "$scratch/table"
    (cd "$dir" && printf "$keys" | timeout -k 5 60 unshare -m sh -c '
      if [ "$1" = no-proc ]; then mount --bind "$2/no-proc" /proc; else mount --bind "$2/table" /proc/ioports; fi &&
      shift 2 && exec env "$@"' sh "$table" "$scratch" TREVIK_STANDIN_LOG="$scratch/grants" "$@" \
        > "$scratch/out" 2> "$scratch/err") && status=0 || status=$?
}

bus='0000-0cf7 : PCI Bus 0000:00\n  0000-001f : dma1\n  0060-0060 : keyboard\n'
after='0cf8-0cff : PCI conf1\n0d00-ffff : PCI Bus 0000:00\n'

# caltest at 0x300 refused: case | table | the range and its driver
while IFS='|' read -r case_name table claim; do
    run "$table" 'q' "$scratch" "$bin/caltest-standin"
    [ "$status" = 2 ] || fail "status $status, not 2"
    want="caltest-standin: $claim (see /proc/ioports)"
    [ "$(cat "$scratch/err")" = "$want" ] || fail "stderr: $(cat "$scratch/err"), not $want"
    [ ! -s "$scratch/out" ] || fail "drew or printed: $(head -c 100 "$scratch/out")"
    [ ! -s "$scratch/grants" ] || fail "ports granted: $(cat "$scratch/grants")"
done << ROWS
the whole window|${bus}  0300-031f : ne\n${after}|ports 0x300-0x31F are in use by ne
the supply registers only|${bus}  031e-031f : clk\n${after}|ports 0x31E-0x31F are in use by clk
the innermost of nested claims|${bus}  0310-033f : pnp 00:05\n    0318-031f : lpc\n${after}|ports 0x318-0x31F are in use by lpc
one port, no bus around it|0060-0060 : keyboard\n031f-031f : probe\n|port 0x31F is in use by probe
ROWS

# caltest at 0x300 as before: case | table | the line on stderr
while IFS='|' read -r case_name table line; do
    run "$table" 'q' "$scratch" "$bin/caltest-standin"
    [ "$status" = 1 ] || fail "status $status after q, not 1: $(cat "$scratch/err")"
    [ "$(cat "$scratch/err")" = "$line" ] || fail "stderr: $(cat "$scratch/err")"
    [ -s "$scratch/out" ] || fail "nothing on the console"
    grep -qx 'grant 0x300 32 on .*' "$scratch/grants" || fail "not granted: $(cat "$scratch/grants")"
done << ROWS
claims beside the window|${bus}  02f8-02ff : serial\n  0320-033f : other\n${after}|
a bus window over it|0000-ffff : PCI Bus 0000:00\n|
an empty table||
no /proc|no-proc|caltest-standin: cannot read /proc/ioports (No such file or directory): the board's ports are used without knowing whether the kernel has given any of them to another device
ROWS

# The kernel's own table, read by a user without CAP_SYS_ADMIN: every range
# reads 0000-0000, which says nothing.
case_name="the kernel's table as nobody"
rm -f "$scratch/grants"
(cd "$scratch" && printf 'q' | TREVIK_STANDIN_LOG="$scratch/grants" timeout -k 5 60 \
    setpriv --reuid=65534 --regid=65534 --clear-groups "$bin/caltest-standin" \
    > "$scratch/out" 2> "$scratch/err") && status=0 || status=$?
[ "$status" = 1 ] || fail "status $status after q, not 1: $(cat "$scratch/err")"
[ "$(cat "$scratch/err")" = "caltest-standin: cannot read /proc/ioports (it shows the ranges only to root): the board's ports are used without knowing whether the kernel has given any of them to another device" ] ||
    fail "stderr: $(cat "$scratch/err")"

# addrchg, 2E0 typed, a board there that would answer a probe, started
# through sudo as nobody: four files of nobody's.
folder=$scratch/files
make_files() {
    rm -rf "$folder"
    mkdir -m 777 "$folder"
    for name in bexu.exe "wim .exe" fadl.exe "zor .exe"; do
        printf 'MZ\0\0head300HEX\0\003\0\0\0tail' > "$folder/$name"
    done
    chown 65534 "$folder"/*
}
word_of() { od -An -tx1 -j14 -N2 "$folder/$1" | tr -d ' '; }
addrchg=(SUDO_UID=65534 SUDO_GID=65534 TREVIK_BOARD=sim:at=0x2E0
    strace -f -qq -o "$scratch/strace" -e trace=capset "$bin/addrchg-standin")
probe_grants=$'grant 0x300 32 on euid=0\ngrant 0x300 32 off euid=0'
warning=$'Enter new address (in HEX) \n Warning: ports 0x2F8-0x2FF are in use by serial (see /proc/ioports); the board is not probed there\n\n Type Y if you wish to change addresses to 2E0'

# addrchg on a claimed address: case | keys | status | the word the files hold
while IFS='|' read -r case_name keys want_status word; do
    make_files
    run "${bus}  02f8-02ff : serial\n${after}" "$keys" "$folder" "${addrchg[@]}"
    [ "$status" = "$want_status" ] || fail "status $status, not $want_status: $(cat "$scratch/err")"
    console=$(tr -d '\r' < "$scratch/out")
    [[ "$console" == *"$warning"* ]] || fail "not warned and asked: $console"
    ! grep -q 'board not found' "$scratch/out" || fail "told the board was not found"
    [ "$(sed 's/ capeff=[0-9a-f]*$//' "$scratch/grants")" = "$probe_grants" ] ||
        fail "grants beyond the check at start: $(cat "$scratch/grants")"
    # The capability kept for the grant went all the same.
    grep -q 'capset(.*{effective=0, permitted=0, inheritable=0}) = 0' "$scratch/strace" ||
        fail "CAP_SYS_RAWIO kept: $(grep capset "$scratch/strace")"
    for name in bexu.exe "wim .exe" fadl.exe "zor .exe"; do
        [ "$(word_of "$name")" = "$word" ] || fail "'$name' holds $(word_of "$name"), not $word"
    done
done << 'ROWS'
addrchg on a claimed address, Y|2E0\nY|0|e002
addrchg on a claimed address, N|2E0\nN|1|0003
ROWS

# The control: a claim elsewhere; the board at 2E0 is probed, found, and
# the files patched without a question.
case_name="addrchg beside a claim"
make_files
run "${bus}  0300-031f : ne\n${after}" '2E0\n' "$folder" "${addrchg[@]}"
[ "$status" = 0 ] || fail "status $status: $(cat "$scratch/err")"
! grep -q -E 'Warning|Type Y' "$scratch/out" || fail "asked: $(cat "$scratch/out")"
grep -qx 'grant 0x2E0 32 on euid=65534 capeff=20000' "$scratch/grants" ||
    fail "0x2E0 not granted: $(cat "$scratch/grants")"
[ "$(word_of fadl.exe)" = e002 ] || fail "fadl.exe holds $(word_of fadl.exe)"

finish "no claimed port touched; a table that says nothing leaves the runs as before"
