#!/usr/bin/env bash
# scripts/pictures still makes the README's pictures from real runs: the menu
# screen from tmux and the waveforms of commands 4 and 6 from sigrok-cli.
# Checked: each PNG is there, opens, and has a sane size (no pixel compares),
# and the README shows the committed pictures.
source "$(dirname "$0")/../lib.bash"
: "${CALTEST:?}" "${SOURCE_DIR:?}"
need tmux sigrok-cli
/usr/bin/python3 -c 'import PIL, matplotlib' 2> /dev/null || skip "python3-pil or python3-matplotlib missing"
unset TMUX

timeout -k 5 180 "$SOURCE_DIR/scripts/pictures" --caltest "$CALTEST" --out "$scratch" > "$scratch/log" ||
    {
        echo "FAIL: scripts/pictures ended with status $?"
        cat "$scratch/log"
        exit 1
    }

# name min_width max_width min_height max_height
while read -r name min_width max_width min_height max_height; do
    size=$(/usr/bin/python3 -c 'import sys; from PIL import Image; image = Image.open(sys.argv[1]); image.verify(); print(*Image.open(sys.argv[1]).size)' \
        "$scratch/$name" 2>&1) || {
        fail "$name: $size"
        continue
    }
    read -r width height <<< "$size"
    if [ "$width" -lt "$min_width" ] || [ "$width" -gt "$max_width" ] ||
        [ "$height" -lt "$min_height" ] || [ "$height" -gt "$max_height" ]; then
        fail "$name is $width x $height"
    fi
    [ "$(stat -c %s "$scratch/$name")" -gt 5000 ] || fail "$name is nearly empty"
done << 'SIZES'
menu.png 640 1280 400 800
command4.png 600 2000 300 1500
command6.png 600 2000 250 1500
SIZES
# The README shows the committed ones: every picture it names is there, and
# each one the script makes is named.
for name in menu.png command4.png command6.png; do
    grep -q -F "](pictures/$name)" "$SOURCE_DIR/README.md" || fail "README.md does not show $name"
done
while read -r name; do
    [ -s "$SOURCE_DIR/$name" ] || fail "README.md shows $name, which is not committed"
done < <(grep -o -E '\]\(pictures/[^)]+\)' "$SOURCE_DIR/README.md" | sed -E 's/^\]\(//; s/\)$//')
finish "pictures: menu.png, command4.png, command6.png made with sane sizes"
