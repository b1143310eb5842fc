#!/usr/bin/env bash
# addrchg moves a copy of the built caltest to another base address: the
# copy, named as the family's "zor .exe", gets the new word behind its
# marker and nothing else, and then drives the board at the new ports only.
# An impossible address (310) leaves it untouched.
source "$(dirname "$0")/../lib.bash"
: "${CALTEST:?}"
[ -n "${ADDRCHG:-}" ] || skip "no addrchg in this build"
cd "$scratch"

# addrchg itself carries no address block, so only caltest's is ever patched.
[ "$(grep -c -a -o '300HEX' "$ADDRCHG" || true)" = 0 ] || fail "the marker is in $ADDRCHG"

# Only the ports of the board at the given base, base to base + 0x1F, appear.
ports_within() {
    local trace=$1 low=$2 direction port rest seen=0
    while read -r direction port rest; do
        case "$direction" in in | out) ;; *) continue ;; esac
        seen=1
        if ((0x$port < low || 0x$port > low + 0x1F)); then
            fail "$trace: access outside $(printf '%X' "$low") to $(printf '%X' $((low + 0x1F))): $direction $port"
        fi
    done < "$trace"
    [ "$seen" = 1 ] || fail "$trace: no port access"
}

cp "$CALTEST" "zor .exe"
offset=$(grep -b -a -o '300HEX' "$CALTEST" | cut -d: -f1)

# 310 is not a multiple of 32: refused before any port or file is touched.
printf '310\n' | TREVIK_BOARD=sim:at=0x310 TREVIK_TRACE="$scratch/refused.trace" \
    timeout -k 5 60 "$ADDRCHG" \
    > refused.out && status=0 || status=$?
[ "$status" = 0 ] || fail "310: exit status $status, expected 0"
grep -a -q 'ERROR: Address not possible' refused.out || fail "310 was not refused"
grep -a -q 'Changing file' refused.out && fail "310: a file was handed to the patcher"
grep -q -E '^(in|out) ' refused.trace && fail "310: a port was touched"
cmp -s "$CALTEST" "zor .exe" || fail "310: zor .exe changed"

# 320 with the board there: no question, the word becomes 0x0320.
printf '320\n' | TREVIK_BOARD=sim:at=0x320 TREVIK_TRACE="$scratch/addrchg.trace" \
    timeout -k 5 60 "$ADDRCHG" \
    > addrchg.out && status=0 || status=$?
[ "$status" = 0 ] || fail "addrchg: exit status $status, expected 0"
grep -a -q 'Warning' addrchg.out && fail "addrchg warned with the board at 0x320"
location=$(printf '%X' $((offset + 6)))
grep -a -q "Changing file zor .exe  at location $location " addrchg.out ||
    fail "addrchg did not report zor .exe patched at $location"
grep -a -q 'Address change done' addrchg.out || fail "addrchg did not finish"
ports_within addrchg.trace $((0x320))
word=$(od -A n -t x1 -j $((offset + 6)) -N 2 "zor .exe" | tr -d ' ')
[ "$word" = 2003 ] || fail "word behind the marker is $word, expected 20 03"
[ "$(cmp -l "$CALTEST" "zor .exe" | wc -l)" = 1 ] || fail "more than the word's low byte changed"
[ "$(stat -c %s "zor .exe")" = "$(stat -c %s "$CALTEST")" ] || fail "zor .exe changed its length"

# The patched caltest finds the board at 0x320 and stays on its ports.
printf 'q' | TREVIK_BOARD=sim:at=0x320 TREVIK_TRACE="$scratch/caltest.trace" \
    timeout -k 5 60 "./zor .exe" \
    > caltest.out && status=0 || status=$?
[ "$status" = 1 ] || fail "patched caltest: exit status $status, expected 1"
grep -a -q 'Warning: Programming board not installed' caltest.out &&
    fail "patched caltest did not find the board at 0x320"
ports_within caltest.trace $((0x320))
grep -q '^out 320 ' caltest.trace || fail "patched caltest never wrote register 0 at 0x320"
finish "addrchg: 310 refused untouched; 320 patched into zor .exe, which then drives 0x320-0x33F only"
