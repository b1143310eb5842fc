#!/usr/bin/env bash
# In the build for the real card the port functions are single inline
# instructions: the poll loop of measure_poll_count, disassembled from the
# built caltest, is two reads of the port, an increment, a test of bit 0 and
# the branch back, with no call; and the screen's retrace wait never reads
# the real port 0x3DA.
source "$(dirname "$0")/../lib.bash"
: "${CALTEST:?}"
command -v objdump > /dev/null || {
    echo "objdump is missing (binutils)"
    exit 1
}

listing=$(objdump -d --no-show-raw-insn --disassemble=_Z18measure_poll_countv "$CALTEST")
# "ADDRESS: MNEMONIC OPERANDS" lines of the routine.
body=$(printf '%s\n' "$listing" | sed -n 's/^ *\([0-9a-f]\+\):\t\([a-z]\+\) *\(.*\)$/\1 \2 \3/p')
[ -n "$body" ] || {
    echo "measure_poll_count not found in $CALTEST"
    exit 1
}

# The loop is the one backward conditional branch: from its target to it.
loop=$(printf '%s\n' "$body" | awk '
  function strtonum(text,   i, value) {
    value = 0; text = tolower(substr(text, 3))
    for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
    return value
  }
  { address[NR] = strtonum("0x" $1); line[NR] = $0 }
  $2 ~ /^j/ && $2 != "jmp" && $3 ~ /^[0-9a-f]+$/ {
    target = strtonum("0x" $3)
    if (target < address[NR]) { first = target; last = NR; count++ }
  }
  END {
    if (count != 1) { print "backward branches: " count; exit 1 }
    for (i = 1; i <= last; i++) if (address[i] >= first) print line[i]
  }') || {
    echo "$loop"
    echo "$body"
    exit 1
}

mnemonics=$(printf '%s\n' "$loop" | awk '{ print $2 }' | tr '\n' ' ')
if ! [[ "$mnemonics" =~ ^in\ in\ (add|inc|sub)\ test\ j[a-z]+\ $ ]]; then
    echo "the poll loop is not two reads, an increment, a test and a branch:"
    printf '%s\n' "$loop"
    exit 1
fi
# Both reads go to the same port, through DX, and the test is of bit 0.
printf '%s\n' "$loop" | awk '$2 == "in"' | grep -c '(%dx),%al' | grep -qx 2 ||
    {
        echo "the reads are not in al,dx:"
        printf '%s\n' "$loop"
        exit 1
    }
printf '%s\n' "$loop" | awk '$2 == "test"' | grep -q '^[^ ]* test \$0x1,%al' ||
    {
        echo "the test is not of bit 0 of the byte read:"
        printf '%s\n' "$loop"
        exit 1
    }

# No instruction of the programs loads the status port 0x3DA into DX for an
# in: the retrace wait is answered at compile time.
for program in "$CALTEST" "${ADDRCHG:-}"; do
    [ -n "$program" ] || continue
    if objdump -d --no-show-raw-insn "$program" | grep -E 'mov +\$0x3da,%(e|r)?dx'; then
        echo "$program reads port 0x3DA"
        exit 1
    fi
done
echo "poll loop: $mnemonics"
