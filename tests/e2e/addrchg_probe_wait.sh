#!/usr/bin/env bash
# The probe's 10000-step wait survives optimisation in the built addrchg:
# probe_board still counts up to 10000 (compares with 9999, 0x270f) between
# its first and second port write.
source "$(dirname "$0")/../lib.bash"
[ -n "${ADDRCHG:-}" ] || skip "no addrchg in this build"
need objdump
body=$(objdump -d --no-show-raw-insn -C "$ADDRCHG" | awk '/<probe_board\(unsigned short\)>:$/ {on = 1; next} on && /^$/ {exit} on')
[ -n "$body" ] || {
    echo "probe_board not found in $ADDRCHG"
    exit 1
}
echo "$body" | grep -q 'cmp.*\$0x270f' || {
    echo "the wait loop of probe_board is gone:"
    echo "$body"
    exit 1
}
echo "probe_board keeps its 10000-step wait"
