#!/bin/sh
# One run of a program as the virtual machine's tests make it, in the guest
# (busybox sh) and on the host alike (the simulated board's reference run):
#
#   run_case.sh OUT NAME INDEX WAY KEYS DIR [VARIABLE=VALUE...] PROGRAM [ARGUMENT...]
#
# The program runs in DIR with its input on a FIFO, its output and errors in
# OUT/NAME.out and OUT/NAME.err. KEYS (printf format) are typed at once; then
# the run ends by WAY:
#   keys    the keys end it ("q"); the input stays open
#   end     end of input, once the program waits for a key
#   TERM, HUP, INT, URG   that signal, once it waits for a key
#   burst   TERM, HUP, INT, QUIT and TERM at once, once it waits for a key
#   soon:SIGNAL:SECONDS   that signal so long after the start, whatever the
#           program is doing then
#   URG-end SIGURG once it waits for a key, then end of input once it waits
#           again
#   tty     (guest) on the terminal /dev/ttyS2: the host types KEYS, then
#           Ctrl-C once the program waits for a key
# While it waits for a key, its /proc status and stat go to OUT/NAME.proc.
# OUT/NAME.status gets the exit status, or "hung" when it did not end in
# time (it is then killed). With TREVIK_VM_MARK set, a mark with INDEX is
# written to every watched port first (the host splits the ports' files at
# the marks).
set -u
out=$1 name=$2 index=$3 way=$4 keys=$5 dir=$6
shift 6
fifo=$out/$name.fifo

# Is the process asleep in a read, poll or select (system calls 0, 7, 23,
# 270, 271), that is, waiting for a key?
waits() {
    call=$(cat "/proc/$1/syscall" 2> /dev/null) || return 1
    case ${call%% *} in 0 | 7 | 23 | 270 | 271) return 0 ;; esac
    return 1
}

# Waits up to 60 s until the process waits for a key (twice in a row, 20 ms
# apart); false if it never does or ended.
wait_for_key_wait() {
    tries=0
    while [ $tries -lt 3000 ]; do
        if waits "$1"; then
            sleep 0.02
            waits "$1" && return 0
        fi
        kill -0 "$1" 2> /dev/null || return 1
        sleep 0.02
        tries=$((tries + 1))
    done
    return 1
}

snapshot() {
    {
        cat "/proc/$1/status"
        echo "stat: $(cat "/proc/$1/stat")"
    } > "$out/$name.proc" 2> /dev/null
}

# Waits up to 60 s for the process to end; kills it after that.
wait_for_end() {
    tries=0
    while kill -0 "$1" 2> /dev/null && [ $tries -lt 3000 ]; do
        sleep 0.02
        tries=$((tries + 1))
    done
    if kill -0 "$1" 2> /dev/null; then
        kill -KILL "$1"
        wait "$1"
        echo hung > "$out/$name.status"
        return
    fi
    wait "$1"
    echo $? > "$out/$name.status"
}

# The mark: bytes A5 5A C3 3C INDEX to each port of the two watched windows,
# 0x240-0x25F and 0x300-0x31F, through /dev/port.
mark() {
    for byte in 245 132 303 074 "$(printf '%03o' "$1")"; do
        dd if=/dev/zero bs=32 count=1 2> /dev/null | tr '\000' "\\$byte" > "$out/.mark"
        dd if="$out/.mark" of=/dev/port bs=32 seek=18 count=1 conv=notrunc 2> /dev/null
        dd if="$out/.mark" of=/dev/port bs=32 seek=24 count=1 conv=notrunc 2> /dev/null
    done
}

[ -z "${TREVIK_VM_MARK:-}" ] || mark "$index"

# The program starts with INT and QUIT at their defaults, as a terminal's
# shell starts it: an asynchronous command of this script has them ignored,
# which the programs keep. coreutils' env resets them (the guest has its
# copy in /trevik).
default_env="env"
[ ! -x /trevik/env ] || default_env=/trevik/env

if [ "$way" = tty ]; then
    # The terminal is the third serial port; the host types what the
    # console line "@type HEX" asks for.
    stty -F /dev/ttyS2 rows 30 cols 100
    (cd "$dir" && exec setsid -c "$default_env" --default-signal=INT,QUIT TERM=vt100 "$@" \
        < /dev/ttyS2 > /dev/ttyS2 2> "$out/$name.err") &
    pid=$!
    echo "@type $(printf "$keys" | od -An -tx1 | tr -d ' \n')" > /dev/console
    if wait_for_key_wait "$pid"; then
        snapshot "$pid"
        echo "@type 03" > /dev/console
    fi
    wait_for_end "$pid"
    exit 0
fi

rm -f "$fifo"
mkfifo "$fifo"
(cd "$dir" && exec "$default_env" --default-signal=INT,QUIT "$@" < "$fifo" > "$out/$name.out" \
    2> "$out/$name.err") &
pid=$!
exec 3> "$fifo"
# shellcheck disable=SC2059
printf "$keys" >&3
case $way in
    keys) ;;
    soon:*)
        sleep "${way##*:}"
        signal=${way#soon:}
        kill -"${signal%%:*}" "$pid"
        ;;
    *)
        if wait_for_key_wait "$pid"; then
            snapshot "$pid"
            case $way in
                end) exec 3>&- ;;
                URG-end)
                    kill -URG "$pid"
                    sleep 0.1
                    wait_for_key_wait "$pid" && exec 3>&-
                    ;;
                burst)
                    # (the first signal may end it before the last is sent)
                    for signal in TERM HUP INT QUIT TERM; do kill -"$signal" "$pid" 2> /dev/null; done
                    ;;
                *) kill -"$way" "$pid" ;;
            esac
        fi
        ;;
esac
wait_for_end "$pid"
exec 3>&-
rm -f "$fifo"
