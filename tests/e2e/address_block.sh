#!/usr/bin/env bash
# The built caltest carries its base port in the address block: the marker
# occurs once in the file, and a copy whose word after the marker is rewritten
# drives the board at the new ports.
source "$(dirname "$0")/../lib.bash"
: "${CALTEST:?}"

count=$(grep -c -a -o '300HEX' "$CALTEST" || true)
[ "$count" = 1 ] || {
    echo "marker found $count times in $CALTEST"
    exit 1
}

# Rewrite the word after the marker to 0x0310, low byte first.
offset=$(grep -b -a -o '300HEX' "$CALTEST" | cut -d: -f1)
cp "$CALTEST" "$scratch/caltest"
printf '\x10\x03' | dd of="$scratch/caltest" bs=1 seek=$((offset + 6)) conv=notrunc status=none
cmp -l "$CALTEST" "$scratch/caltest" | wc -l | grep -qx 1 || {
    echo "more than the word changed"
    exit 1
}

printf 'q' | TREVIK_BOARD=sim:at=0x310 TREVIK_TRACE="$scratch/trace" timeout -k 5 60 "$scratch/caltest" \
    > "$scratch/out" && status=0 || status=$?
[ "$status" = 1 ] || {
    echo "exit status $status, expected 1"
    exit 1
}
if grep -a -q 'Programming board not installed' "$scratch/out"; then
    echo "the board at 0x310 was not found"
    exit 1
fi
# Every port access goes to 0x310 to 0x32F.
while read -r direction port _; do
    case "$direction" in in | out) ;; *) continue ;; esac
    if ((0x$port < 0x310 || 0x$port > 0x32F)); then
        echo "access outside 0x310-0x32F: $direction $port"
        exit 1
    fi
done < "$scratch/trace"
grep -q '^out 310 ' "$scratch/trace" || {
    echo "no access to register 0 at 0x310"
    exit 1
}
echo "address block: marker once, rewritten word moves every access to 0x310-0x32F"
