#!/usr/bin/env bash
# When the ports cannot be granted, both programs stop before they draw
# anything or touch a file: a message that names the ports and what is
# needed on stderr, nothing on stdout, no screen dump, the executables
# unchanged, a status that is not 0. Run as root and as an unprivileged user.
source "$(dirname "$0")/../lib.bash"
: "${CALTEST:?}" "${ADDRCHG:?}"
chmod 755 "$scratch"

# Does this kernel grant ports to this process? (ioperm is system call 173
# on x86-64; nothing is read or written on a port.) Where it does, the runs
# below would reach the card, and those cases are left out.
grants() {
    timeout -k 5 60 "$@" perl -e 'exit(syscall(173, 0x300, 32, 1) == 0 ? 0 : 1)' 2> /dev/null
}

# A caltest whose address block holds 0x2E0: the message names its ports.
cp "$CALTEST" "$scratch/caltest"
cp "$CALTEST" "$scratch/caltest-2e0"
offset=$(grep -b -a -o '300HEX' "$CALTEST" | cut -d: -f1)
printf '\xE0\x02' | dd of="$scratch/caltest-2e0" bs=1 seek=$((offset + 6)) conv=notrunc status=none
cp "$ADDRCHG" "$scratch/addrchg"

# Four executables for addrchg, each with an address block.
mkdir "$scratch/work"
for name in bexu.exe "wim .exe" fadl.exe "zor .exe"; do
    printf 'MZ\0\0head300HEX\0\003\0\0\0tail' > "$scratch/work/$name"
done
chmod -R a+rwX "$scratch/work"
cp -a "$scratch/work" "$scratch/original"
touch -d '2001-01-01' "$scratch/work/"*

# program, keys, expected ports in the message
cases=(
    "caltest|q|0x300-0x31F"
    "caltest-2e0|q|0x2E0-0x2FF"
    "addrchg|2E0\nY|0x200-0x3FF"
)
runners=("")
if [ "$(id -u)" = 0 ]; then
    command -v setpriv > /dev/null || {
        echo "setpriv is missing (util-linux)"
        exit 1
    }
    runners+=("setpriv --reuid=65534 --regid=65534 --clear-groups")
fi

ran=0
for runner in "${runners[@]}"; do
    who=${runner:+nobody}
    who=${who:-$(id -un)}
    # shellcheck disable=SC2086
    if grants $runner; then
        echo "ports are granted to $who here: its runs left out"
        continue
    fi
    for case in "${cases[@]}"; do
        IFS='|' read -r program keys ports <<< "$case"
        rm -f "$scratch/screen"
        status=0
        # shellcheck disable=SC2086
        (cd "$scratch/work" && printf "$keys" |
            TREVIK_SCREEN="$scratch/screen" timeout -k 5 60 $runner "$scratch/$program" > "$scratch/out" 2> "$scratch/err") ||
            status=$?
        ran=$((ran + 1))
        label="$program as $who"
        [ "$status" != 0 ] || fail "$label: status 0"
        [ ! -s "$scratch/out" ] || fail "$label: drew or printed: $(head -c 200 "$scratch/out")"
        [ ! -e "$scratch/screen" ] || fail "$label: wrote the screen dump"
        grep -q "cannot get access to the board's I/O ports.*$ports" "$scratch/err" ||
            fail "$label: the message does not name $ports: $(cat "$scratch/err")"
        # What is needed: the kind of refusal this system gives.
        grep -qE 'offers no port access|needs root or the capability CAP_SYS_RAWIO|lockdown|without the capability CAP_SYS_RAWIO' "$scratch/err" ||
            fail "$label: the message does not say what is needed: $(cat "$scratch/err")"
        grep -q 'Nothing was done' "$scratch/err" || fail "$label: no 'Nothing was done'"
        [ "$(wc -l < "$scratch/err")" = 1 ] || fail "$label: more than the one line on stderr"
        diff -r "$scratch/original" "$scratch/work" > /dev/null || fail "$label: an executable changed"
        if [ -n "$(find "$scratch/work" -type f -newermt '2001-01-02')" ]; then fail "$label: a file was touched"; fi
    done
done
[ "$ran" -gt 0 ] || skip "ports are granted to every user tried here: nothing to refuse, skipped"
finish "refused cleanly in $ran runs"
