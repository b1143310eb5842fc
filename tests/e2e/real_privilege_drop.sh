#!/usr/bin/env bash
# The privilege drop of the build for the real card, through its test build
# (caltest-standin, addrchg-standin: the grant is a stand-in, the ports are
# the simulated board's). Started as root through sudo, both programs become
# the invoking user right after the grant, before the first key read and the
# first lookup of a file, a stat included (the outputs are checked against
# addrchg's four files as the user); addrchg keeps CAP_SYS_RAWIO alone until
# its window is granted at the first access, and so never rewrites a file
# the user could not write. A drop that fails stops the program before it draws anything.
source "$(dirname "$0")/../lib.bash"
: "${CALTEST:?}"
[ "$(id -u)" = 0 ] || skip "needs root to test the drop from root"
for tool in strace setpriv; do
    command -v "$tool" > /dev/null || {
        echo "$tool is missing"
        exit 1
    }
done
bin=$(dirname "$CALTEST")
chmod 755 "$scratch"
user=(SUDO_UID=65534 SUDO_GID=65534 SUDO_USER=nobody)

# Line of the first match of an extended regex in the strace log; 0 if none.
first() { grep -n -m1 -E "$1" "$scratch/strace" | cut -d: -f1 || true; }
# The drop (setuid to 65534) comes before the first key read and before the
# first lookup of a file in the scratch directory or the current one: an
# open, an O_PATH handle, a stat, a readlink. With expect_lookup, the run
# must have looked one up (addrchg's four files, before its screen dump).
check_order() {
    local label=$1 expect_lookup=${2:-} drop key file
    drop=$(first 'setuid\(65534\) += 0')
    key=$(first '^[0-9]+ +read\(0,')
    # (the stand-in's own log of grants aside)
    file=$(grep -n -E "(AT_FDCWD, |\()\"($scratch|[^/])" "$scratch/strace" | grep -v '/grants"' |
        head -n 1 | cut -d: -f1)
    [ -n "$drop" ] || {
        fail "$label: no setuid(65534)"
        return
    }
    [ -n "$key" ] || fail "$label: no key read seen"
    [ -z "$key" ] || [ "$drop" -lt "$key" ] || fail "$label: a key was read before the drop"
    [ -n "$file" ] || [ -z "$expect_lookup" ] || fail "$label: no lookup of a file seen"
    [ -z "$file" ] || [ "$drop" -lt "$file" ] ||
        fail "$label: a file was looked up before the drop: $(sed -n "${file}p" "$scratch/strace")"
}

# caltest: granted at start, then nobody; the screen dump it creates is
# nobody's.
mkdir -m 777 "$scratch/caltest"
(cd "$scratch/caltest" && printf 'q' | env "${user[@]}" TREVIK_SCREEN="$scratch/caltest/screen" \
    TREVIK_STANDIN_LOG="$scratch/caltest/grants" \
    timeout -k 5 60 strace -f -qq -o "$scratch/strace" -e trace=%creds,read,%file,capset "$bin/caltest-standin" \
    > "$scratch/out" 2>&1) && status=0 || status=$?
[ "$status" = 1 ] || fail "caltest: status $status, expected 1 after q: $(tail -c 300 "$scratch/out")"
check_order caltest
[ "$(stat -c %u "$scratch/caltest/screen" 2> /dev/null)" = 65534 ] || fail "caltest: the screen dump is not nobody's"
grep -qx 'grant 0x300 32 on euid=0 .*' "$scratch/caltest/grants" || fail "caltest: not granted 0x300 at start"
[ "$(wc -l < "$scratch/caltest/grants")" = 1 ] || fail "caltest: more than one grant: $(cat "$scratch/caltest/grants")"

# addrchg: two files of root's, two of nobody's; the address 2E0 is typed,
# the board answers there.
mkdir -m 777 "$scratch/addrchg"
for name in bexu.exe "wim .exe" fadl.exe "zor .exe"; do
    printf 'MZ\0\0head300HEX\0\003\0\0\0tail' > "$scratch/addrchg/$name"
done
chown 65534 "$scratch/addrchg/bexu.exe" "$scratch/addrchg/fadl.exe"
(cd "$scratch/addrchg" && printf '2E0\n' | env "${user[@]}" TREVIK_BOARD=sim:at=0x2E0 \
    TREVIK_STANDIN_LOG="$scratch/addrchg/grants" TREVIK_SCREEN="$scratch/addrchg/screen" \
    timeout -k 5 60 strace -f -qq -o "$scratch/strace" -e trace=%creds,read,%file,capset "$bin/addrchg-standin" \
    > "$scratch/out" 2>&1) && status=0 || status=$?
[ "$status" = 0 ] || fail "addrchg: status $status: $(cat "$scratch/out")"
check_order addrchg lookup
# Probed at start and given back, then the window of 0x2E0 granted at the
# first access, as nobody holding CAP_SYS_RAWIO (bit 17) alone.
expected=$'grant 0x300 32 on euid=0\ngrant 0x300 32 off euid=0\ngrant 0x2E0 32 on euid=65534 capeff=20000'
[ "$(sed '1,2s/ capeff=[0-9a-f]*$//' "$scratch/addrchg/grants")" = "$expected" ] ||
    fail "addrchg: grants: $(cat "$scratch/addrchg/grants")"
# Right after that grant no capability is left.
sed -n '/setuid(65534) *= 0/,$p' "$scratch/strace" |
    grep -q 'capset(.*{effective=0, permitted=0, inheritable=0}) = 0' ||
    fail "addrchg: the last capability was not dropped: $(grep capset "$scratch/strace")"
for name in bexu.exe fadl.exe; do
    od -An -tx1 -j14 -N2 "$scratch/addrchg/$name" | grep -q 'e0 02' || fail "addrchg: nobody's $name not rewritten"
done
for name in "wim .exe" "zor .exe"; do
    od -An -tx1 -j14 -N2 "$scratch/addrchg/$name" | grep -q '00 03' || fail "addrchg: root's '$name' was rewritten"
done

# The outputs are still checked against the four files, as the user: a
# screen dump under the name of one (by another spelling) is refused, and
# not created.
for name in WIM.EXE bexu.exe; do
    (cd "$scratch/addrchg" && printf '2E0\n' | env "${user[@]}" TREVIK_BOARD=sim:at=0x2E0 \
        TREVIK_SCREEN="$name" timeout -k 5 60 "$bin/addrchg-standin" > "$scratch/out" 2> "$scratch/err") &&
        status=0 || status=$?
    [ "$status" = 2 ] || fail "addrchg, screen dump $name: status $status"
    grep -q "^addrchg-standin: TREVIK_SCREEN: cannot write the screen dump file '$name': " "$scratch/err" ||
        fail "addrchg, screen dump $name: $(cat "$scratch/err")"
    [ ! -s "$scratch/out" ] || fail "addrchg, screen dump $name: printed $(head -c 100 "$scratch/out")"
done
[ ! -e "$scratch/addrchg/WIM.EXE" ] || fail "addrchg: the screen dump WIM.EXE was created"

# A drop that fails stops the program before it draws anything or opens a
# file: ids that are no ids, and a user who cannot become the one named.
cases=(
    "caltest|q||SUDO_UID=abc SUDO_GID=0"
    "caltest|q||SUDO_UID=65534"
    "addrchg|2E0\n||SUDO_UID=65534 SUDO_GID="
    "caltest|q|setpriv --reuid=65534 --regid=65534 --clear-groups|SUDO_UID=1 SUDO_GID=1"
    "addrchg|2E0\n|setpriv --reuid=65534 --regid=65534 --clear-groups|SUDO_UID=1 SUDO_GID=1"
)
for case in "${cases[@]}"; do
    IFS='|' read -r program keys runner settings <<< "$case"
    label="$program ${runner:+as nobody }with $settings"
    rm -f "$scratch/screen"
    # shellcheck disable=SC2086
    (cd "$scratch/addrchg" && printf "$keys" | env $settings TREVIK_SCREEN="$scratch/screen" \
        timeout -k 5 60 $runner "$bin/$program-standin" > "$scratch/out" 2> "$scratch/err") && status=0 || status=$?
    [ "$status" != 0 ] || fail "$label: status 0"
    [ ! -s "$scratch/out" ] || fail "$label: drew or printed: $(head -c 200 "$scratch/out")"
    [ ! -e "$scratch/screen" ] || fail "$label: opened the screen dump"
    grep -q 'cannot drop the privileges.*Nothing was done' "$scratch/err" ||
        fail "$label: message: $(cat "$scratch/err")"
done

# The grant refused with EPERM: the message says what is needed.
cases=(
    "|it runs as root but the kernel refused all the same"
    "setpriv --reuid=65534 --regid=65534 --clear-groups|it needs root or the capability CAP_SYS_RAWIO; run it with sudo"
    "setpriv --inh-caps=-sys_rawio --bounding-set=-sys_rawio|it runs as root but without the capability CAP_SYS_RAWIO"
)
for case in "${cases[@]}"; do
    IFS='|' read -r runner expected <<< "$case"
    label="EPERM ${runner:-as root}"
    # shellcheck disable=SC2086
    (cd "$scratch" && printf 'q' | TREVIK_STANDIN_GRANT=EPERM timeout -k 5 60 $runner "$bin/caltest-standin" \
        > "$scratch/out" 2> "$scratch/err") && status=0 || status=$?
    [ "$status" != 0 ] || fail "$label: status 0"
    [ ! -s "$scratch/out" ] || fail "$label: drew or printed"
    grep -q "ports 0x300-0x31F: $expected" "$scratch/err" || fail "$label: $(cat "$scratch/err")"
done

finish "privileges dropped in time; failed drops stop the programs"
