#!/usr/bin/env bash
# A fault of the program itself (a real SIGSEGV, not one sent by kill) while
# a command holds Vcc on: the supplies go off, and the trace and the
# waveform keep everything up to it, the supplies-off writes included. The
# fault comes from a preloaded read() that writes to address 0 at the key
# read of "Done?" (not in the sanitizer build, whose runtime must come first).
source "$(dirname "$0")/../lib.bash"
source "$fixtures/commands.bash"
source "$fixtures/waveform.bash"
: "${READ_FAULT:?}"
if ldd "$CALTEST" | grep -q -E 'libasan|libubsan'; then
    skip "sanitizer build: a preloaded library cannot come before its runtime"
fi

case_name="fault at Done? of command 2"
# The first read takes "2"; at "Done?" the next key's read faults.
start_at_prompt 2 'Done?' FAULT_AT_READ=2 LD_PRELOAD="$READ_FAULT" \
    TREVIK_TRACE="$scratch/trace" TREVIK_VCD="$scratch/run.vcd"
printf 'x' >&3
stop_with 0 # signal 0: only waits
[ "$status" = $((128 + 11)) ] || fail "exit status $status, not SIGSEGV's"
writes=$(grep -E '^out 31[EF] ' "$scratch/trace" | tail -n 3 | tr '\n' ' ')
[ "$writes" = "out 31E 01 out 31E 00 out 31F 00 " ] || fail "the trace's last supply writes: '$writes'"
ends=$(wave_end "$scratch/run.vcd" vcc_on,vpp_on)
[ "$ends" = "vcc_on=0 vpp_on=0" ] || fail "the waveform ends with $ends"
[ "$(wave_runs "$scratch/run.vcd" vcc_on | grep -c '^vcc_on 1 ')" = 1 ] || fail "Vcc was not on once"
tail -n 1 "$scratch/run.vcd" | grep -q -E '^#[0-9]+$' || fail "no closing time step"

finish "a fault with Vcc on: supplies off, trace and waveform complete"
