#!/usr/bin/env bash
# The CPU time caltest uses while it sits at "Enter command " for 5 s,
# paced: in a real terminal under tmux (terminal view on) when tmux is
# there, and with stdin a pipe that stays open and stdout a file. A program
# waiting for a key should use none. A figure, not a test.
#
# usage: bench/idle_cpu.sh [BUILD_DIR]   (default: build; built if needed)
set -eu
source "$(dirname "$0")/common.bash"
echo "machine: $(machine)"
bench_build caltest
scratch=$(mktemp -d)
cleanup() {
    [ -n "${fifo_pid:-}" ] && kill "$fifo_pid" 2> /dev/null
    [ -S "$scratch/tmux" ] && tmux -S "$scratch/tmux" kill-server 2> /dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

# utime + stime of a process, in clock ticks; and the scheduler's finer
# count of time on a CPU, in nanoseconds.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat" 2> /dev/null || echo 0; }

# Measures a caltest process that is waiting at the prompt.
measure_idle() {
    local label=$1 pid=$2 before after before_ns after_ns
    sleep 2 # past start-up and the first I/O speed measurement
    before=$(cpu_ticks "$pid")
    before_ns=$(cpu_ns "$pid")
    sleep 5
    after=$(cpu_ticks "$pid")
    after_ns=$(cpu_ns "$pid")
    local ms=$(((after - before) * 1000 / $(getconf CLK_TCK))) us=$(((after_ns - before_ns) / 1000))
    echo "CPU time at \"Enter command \" for 5 s, paced, $label: $ms ms utime+stime, $us us on a CPU (schedstat)"
    idle+=("$us us")
}
idle=()

mkfifo "$scratch/keys"
TREVIK_PACE=1 "$build/caltest" < "$scratch/keys" > "$scratch/out" &
fifo_pid=$!
exec 3> "$scratch/keys" # held open: no key, no end of input
measure_idle "stdin an open pipe" "$fifo_pid"
exec 3>&-
wait "$fifo_pid" 2> /dev/null || true
fifo_pid=

if command -v tmux > /dev/null; then
    tmux -S "$scratch/tmux" new-session -d -x 80 -y 26 \
        "echo \$\$ > $scratch/shell.pid; TREVIK_PACE=1 exec $build/caltest"
    sleep 0.5
    measure_idle "terminal view under tmux" "$(cat "$scratch/shell.pid")"
fi
row "CPU time at \"Enter command \" in 5 s, paced: stdin an open pipe / the terminal view" \
    "$(printf '%s / ' "${idle[@]}" | sed 's| / $||')" \
    "caltest left waiting at its menu costs the machine nothing to speak of"
