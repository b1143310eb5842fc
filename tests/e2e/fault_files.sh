#!/usr/bin/env bash
# A fault of the program itself (a real SIGSEGV, not one sent by kill) while
# a command holds Vcc on: the supplies go off, and the trace and the
# waveform keep everything up to it, the supplies-off writes included. The
# fault comes from a preloaded read() that writes to address 0 at the key
# read of "Done?" (not in the sanitizer build, whose runtime must come first).
source "$(dirname "$0")/commands_common.bash"
source "$(dirname "$0")/waveform_common.bash"
command -v gcc > /dev/null || { echo "gcc is not installed: skipped"; exit 77; }
if ldd "$CALTEST" | grep -q -E 'libasan|libubsan'; then
    echo "sanitizer build: a preloaded library cannot come before its runtime; skipped"
    exit 77
fi

cat > "$scratch/fault.c" << 'SOURCE'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>
/* The FAULT_AT_READ-th read of standard input faults instead. */
ssize_t read(int fd, void* buffer, size_t length) {
    static ssize_t (*real_read)(int, void*, size_t);
    static int reads;
    if (real_read == NULL) real_read = (ssize_t (*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    const char* at = getenv("FAULT_AT_READ");
    if (fd == 0 && at != NULL && ++reads == atoi(at)) *(volatile int*)0 = 0;
    return real_read(fd, buffer, length);
}
SOURCE
timeout -k 5 60 gcc -shared -fPIC -O2 -o "$scratch/fault.so" "$scratch/fault.c" -ldl ||
    { echo "FAIL: the fault library does not build"; exit 1; }

case_name="fault at Done? of command 2"
# The first read takes "2"; at "Done?" the next key's read faults.
start_at_prompt 2 'Done?' FAULT_AT_READ=2 LD_PRELOAD="$scratch/fault.so" \
    TREVIK_TRACE="$scratch/trace" TREVIK_VCD="$scratch/run.vcd"
printf 'x' >&3
stop_with 0  # signal 0: only waits
[ "$status" = $((128 + 11)) ] || fail "exit status $status, not SIGSEGV's"
writes=$(grep -E '^out 31[EF] ' "$scratch/trace" | tail -n 3 | tr '\n' ' ')
[ "$writes" = "out 31E 01 out 31E 00 out 31F 00 " ] || fail "the trace's last supply writes: '$writes'"
ends=$(wave_end "$scratch/run.vcd" vcc_on,vpp_on)
[ "$ends" = "vcc_on=0 vpp_on=0" ] || fail "the waveform ends with $ends"
[ "$(wave_runs "$scratch/run.vcd" vcc_on | grep -c '^vcc_on 1 ')" = 1 ] || fail "Vcc was not on once"
tail -n 1 "$scratch/run.vcd" | grep -q -E '^#[0-9]+$' || fail "no closing time step"

finish "a fault with Vcc on: supplies off, trace and waveform complete"
