#!/usr/bin/env bash
# Standard output not a terminal: it gets exactly the console byte stream
# (no menu, no frames: those are direct video writes) and no terminal
# control sequences; TREVIK_SCREEN gets the 25 rows of 80 characters and the
# cursor at every key read; a closed stdout does not stop the program.
source "$(dirname "$0")/../lib.bash"
: "${CALTEST:?}"
export LC_ALL=C.UTF-8

printf '1q' | TREVIK_BOARD=sim:stuck=3 TREVIK_SCREEN="$scratch/screen" timeout -k 5 60 "$CALTEST" \
    > "$scratch/out" &&
    status=0 || status=$?
[ "$status" = 1 ] || {
    echo "exit status $status, expected 1"
    exit 1
}
if grep -a -q -e 'ZOR TREVIK' -e 'Enter command' -e $'\e' "$scratch/out"; then
    echo "video writes or control sequences in the redirected output:"
    od -c "$scratch/out" | head
    exit 1
fi
grep -a -q -F $'\r\n pin 3 stuck at 0' "$scratch/out" || {
    echo "console message missing"
    exit 1
}
grep -a -q -F $'\r\n Enter CR when Ready' "$scratch/out" || {
    echo "pause prompt missing"
    exit 1
}

# Three key reads: the command key, the pause, the prompt that meets end of input.
[ "$(grep -c '^cursor ' "$scratch/screen")" = 3 ] || {
    echo "expected 3 screen dumps"
    exit 1
}
[ "$(sed -n 26p "$scratch/screen")" = "cursor 17 16" ] || {
    echo "first dump: cursor not at the prompt"
    exit 1
}
[ "$(wc -l < "$scratch/screen")" = 78 ] || {
    echo "a dump is not 26 lines"
    exit 1
}
while IFS= read -r row; do
    [ "${#row}" = 80 ] || {
        echo "row of ${#row} characters: $row"
        exit 1
    }
done < <(grep -v '^cursor ' "$scratch/screen")
head -n 1 "$scratch/screen" | grep -q '^╔═*╗ ' || {
    echo "menu frame not in the dump"
    exit 1
}
sed -n 2p "$scratch/screen" | grep -q -F '║    ZOR TREVIK  Calibration/test utility   V2.3  ║' ||
    {
        echo "title not in the dump"
        exit 1
    }
# The message is shown on the screen, below the prompt, where the console put it.
sed -n 27,51p "$scratch/screen" | grep -q -F ' pin 3 stuck at 0' || {
    echo "message not on the screen"
    exit 1
}

# End of input at once: the run ends by itself.
timeout -k 5 60 "$CALTEST" < /dev/null > /dev/null && status=0 || status=$?
[ "$status" = 1 ] || {
    echo "exit status $status with no input, expected 1"
    exit 1
}

# A reader that has closed the pipe: no SIGPIPE death, the run ends as usual.
printf '1q' | TREVIK_BOARD=sim:stuck=3 timeout -k 5 60 "$CALTEST" | {
    exec 0<&-
    sleep 1
}
status=${PIPESTATUS[1]}
[ "$status" = 1 ] || {
    echo "exit status $status with stdout closed, expected 1"
    exit 1
}
echo "redirected: console stream only, screen dumps of 25 x 80 and the cursor, closed stdout survived"
