#!/usr/bin/env bash
# addrchg's writes failing for real: a full disk (a small tmpfs, mounted in
# a mount namespace of this test's own) and a file size limit (ulimit -f).
# Only the word's two bytes are written, so a word in an allocated block of
# a full disk, or below the limit, is changed; one whose bytes need a new
# block or lie past the limit is reported "Cannot write file" and left as it
# was; one across that border is reported half written. Every file is tried,
# and every byte of each is checked. And a signal during the long search of
# a big file ends the run at once.
source "$(dirname "$0")/../lib.bash"
: "${ADDRCHG:?}"
# expect_word NAME ORIGINAL OFFSET STATE: the file is the original with the
# word at OFFSET old, patched to 0x02E0, or half (its low byte only).
expect_word() {
    local name=$1 original=$2 offset=$3 state=$4 want="$scratch/want"
    cp "$original" "$want"
    case $state in
        patched) printf '\340\002' | dd of="$want" bs=1 seek="$offset" conv=notrunc status=none ;;
        half) printf '\340' | dd of="$want" bs=1 seek="$offset" conv=notrunc status=none ;;
    esac
    cmp "$want" "$name" > /dev/null || fail "$name: $(cmp "$want" "$name" | head -1)"
}
# expect_messages FILE MESSAGES...: the console has them, in this order.
expect_messages() {
    local rest message
    rest=$(tr -d '\r' < "$1")
    shift
    for message in "$@"; do
        [[ "$rest" == *"$message"* ]] || {
            fail "missing or out of order: $message"
            continue
        }
        rest=${rest#*"$message"}
    done
}
# run_addrchg OUTPUT: addrchg in the current folder, its console into OUTPUT.
run_addrchg() {
    printf '2E0\n' | TREVIK_BOARD=sim:at=0x2E0 TREVIK_PACE=0 timeout -k 5 30 "$ADDRCHG" > "$1" &&
        status=0 || status=$?
    [ "$status" = 0 ] || fail "exit status $status"
}

# --- A file size limit of 1024 bytes -----------------------------------------
case_name="ulimit"
mkdir "$scratch/limit"
marked_file "$scratch/limit/bexu.exe" 3000 1017 # word at 1023 and 1024: across the limit
marked_file "$scratch/limit/wim .exe" 3000 100  # below it
marked_file "$scratch/limit/fadl.exe" 3000 2000 # past it
for name in bexu wim fadl; do cp "$scratch/limit/$name"*.exe "$scratch/$name.orig"; done
(cd "$scratch/limit" && ulimit -f 1 && run_addrchg out && echo "$status" > status)
[ "$(cat "$scratch/limit/status" 2> /dev/null)" = 0 ] || fail "did not end with status 0"
expect_messages "$scratch/limit/out" \
    "Changing file bexu.exe  at location 3FF " "Cannot write file: only one byte of the address was written" \
    "Changing file wim .exe  at location 6A " "Changing file fadl.exe  at location 7D6 " \
    "Cannot write file" "Changing file zor .exe " "File not found" "Address change done"
(cd "$scratch/limit" && expect_word bexu.exe "$scratch/bexu.orig" 1023 half &&
    expect_word "wim .exe" "$scratch/wim.orig" 106 patched &&
    expect_word fadl.exe "$scratch/fadl.orig" 2006 old)

# --- A signal during the search of a long file -------------------------------
# A 3 GiB sparse file takes many seconds to search; SIGTERM must end the run
# at the next read, not at the end of the search (the watchdog's 10 s).
case_name=signal-in-search
mkdir "$scratch/long"
truncate -s 3G "$scratch/long/bexu.exe"
(cd "$scratch/long" && exec env TREVIK_BOARD=sim:at=0x2E0 TREVIK_PACE=0 "$ADDRCHG" < <(printf '2E0\n') > out) &
pid=$!
(sleep 10 && kill -KILL "$pid") > /dev/null 2>&1 & # off the test's output, which ctest waits on
watchdog=$!
# The search is on once the file is open. The wait is bounded by the clock,
# well inside the watchdog's time however slowly a loaded machine polls.
deadline=$((SECONDS + 4))
# shellcheck disable=SC2010 # (the links of /proc, named by number)
until ls -l "/proc/$pid/fd" 2> /dev/null | grep -q 'bexu\.exe$' &&
    grep -q 'Changing file bexu.exe' "$scratch/long/out" 2> /dev/null; do
    sleep 0.01
    [ "$SECONDS" -lt "$deadline" ] || break
done
kill -TERM "$pid"
wait "$pid" && status=0 || status=$?
kill "$watchdog" 2> /dev/null || true
wait "$watchdog" 2> /dev/null || true
[ "$status" = 143 ] || fail "exit status $status, expected 143 (137: still searching after 10 s)"
[ "$(od -An -c -j 0 -N 1 "$scratch/long/bexu.exe" | tr -d ' ')" = '\0' ] || fail "the file changed"

# --- A full disk ---------------------------------------------------------------
# Inside a mount namespace: root can mount there; an ordinary user maps
# itself to root in a user namespace of its own, where the kernel allows it.
full_disk() {
    set -eu
    mount -t tmpfs -o size=256k tmpfs "$scratch/disk"
    cd "$scratch/disk"
    # A tmpfs page is 4096 bytes: page 0 written, page 1 on a hole.
    marked_file bexu.exe 16384 4089 4096  # word at 4095 and 4096: across the border
    marked_file "wim .exe" 16384 100 4096 # in the written page
    marked_file fadl.exe 16384 4090 4096  # at 4096 and 4097: in the hole
    for name in bexu wim fadl; do cp --sparse=always "$name"*.exe "$scratch/$name.orig"; done
    # Fill the disk to the last page.
    dd if=/dev/zero of=filler bs=4096 status=none 2> /dev/null || true
    run_addrchg "$scratch/disk.out" # the console's text would not fit on the disk
    expect_messages "$scratch/disk.out" \
        "Changing file bexu.exe  at location FFF " "Cannot write file: only one byte of the address was written" \
        "Changing file wim .exe  at location 6A " "Changing file fadl.exe  at location 1000 " \
        "Cannot write file" "Changing file zor .exe " "File not found" "Address change done"
    expect_word bexu.exe "$scratch/bexu.orig" 4095 half
    expect_word "wim .exe" "$scratch/wim.orig" 106 patched
    expect_word fadl.exe "$scratch/fadl.orig" 4096 old
    cd /
    umount "$scratch/disk"
    exit "$failures"
}
case_name=full-disk
mkdir "$scratch/disk"
export -f full_disk marked_file expect_word expect_messages run_addrchg fail
export scratch ADDRCHG failures case_name
if [ "$(id -u)" = 0 ]; then
    unshare -m bash -c full_disk || failures=$((failures + $?))
elif unshare -r -m true 2> /dev/null; then
    unshare -r -m bash -c full_disk || failures=$((failures + $?))
else
    echo "SKIP full disk: no mount namespace to mount a tmpfs in"
    [ "$failures" = 0 ] && exit 77
fi

finish "addrchg: a file size limit and a full disk change the word, leave it, or say it is half written"
