#!/usr/bin/env bash
# A write of the waveform or of the trace that fails (ENOSPC) while command
# 4 holds Vpp on after three batches of command 6 (keys "6.6.6.4"), each
# such write in turn, with a SIGTERM at the same moment (the failing write
# delivers it) or inside the end that the failure starts: both supplies end
# 0 (read from the other file), and the status is that of the first cause:
# 143 for the signal that came with the failure, 2 for the failure itself
# (and for a failure in the end's own last write, after the program's own
# end).
# A preloaded library stands in for the full disk: it fails the N-th write
# to one file.
#
#   output_fault_signal.sh        build/caltest
#   output_fault_signal.sh dos    CALTEST.EXE under dospc (DOSPC, DOS_DIR)
set -eu
: "${CALTEST:?}"
[ "${TREVIK_PORTS:-sim}" = sim ] || exit 77
side=${1:-host}
if [ "$side" = dos ]; then
    : "${DOSPC:?}" "${DOS_DIR:?}"
    command=("$DOSPC" "$DOS_DIR/CALTEST.EXE")
else
    command=("$CALTEST")
fi
command -v cc > /dev/null || { echo "SKIP: no C compiler for the preloaded library"; exit 77; }
scratch=$(mktemp -d)
trap '[ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"' EXIT
failures=0
case_name=""
fail() { echo "FAIL [$side: $case_name]: $*"; failures=$((failures + 1)); }

cat > "$scratch/fail_write.c" << 'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* FAIL_PATH: the file; FAIL_AT: which write to it fails (from 1, 0:
   none); FAIL_SIGNAL: "with" raises SIGTERM inside the failing write,
   "after" in the next write of the process after it. FAIL_COUNT: a file
   that receives, at exit, how many writes the file took. */
static long writes;
static int signal_next;

__attribute__((destructor)) static void report_count(void) {
    const char* count_file = getenv("FAIL_COUNT");
    if (count_file == NULL) return;
    FILE* out = fopen(count_file, "w");
    if (out == NULL) return;
    fprintf(out, "%ld\n", writes);
    fclose(out);
}

static int is_the_file(int fd, const char* path) {
    char link[32] = "/proc/self/fd/";
    char digits[12];
    int count = 0;
    do {
        digits[count++] = (char)('0' + fd % 10);
        fd /= 10;
    } while (fd > 0);
    size_t length = strlen(link);
    while (count > 0) link[length++] = digits[--count];
    link[length] = '\0';
    char target[4096];
    const ssize_t got = readlink(link, target, sizeof target - 1);
    if (got <= 0) return 0;
    target[got] = '\0';
    return strcmp(target, path) == 0;
}

ssize_t write(int fd, const void* bytes, size_t length) {
    static ssize_t (*real_write)(int, const void*, size_t);
    if (real_write == NULL) real_write = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (signal_next) {
        signal_next = 0;
        raise(SIGTERM);
    }
    const char* path = getenv("FAIL_PATH");
    if (path != NULL && fd > 2 && is_the_file(fd, path) && ++writes == atol(getenv("FAIL_AT"))) {
        const char* when = getenv("FAIL_SIGNAL");
        if (when != NULL && strcmp(when, "with") == 0) raise(SIGTERM);
        if (when != NULL && strcmp(when, "after") == 0) signal_next = 1;
        errno = ENOSPC;
        return -1;
    }
    return real_write(fd, bytes, length);
}
EOF
cc -shared -fPIC -O1 -o "$scratch/fail_write.so" "$scratch/fail_write.c" -ldl

KEYS='6.6.6.4q'
# run FILE WRITE WHEN: one run, leaves $status (and the count of the
# file's writes in $scratch/count).
run() {
    rm -f "$scratch/trace" "$scratch/run.vcd" "$scratch/count"
    printf '%s' "$KEYS" | FAIL_PATH=$1 FAIL_AT=$2 FAIL_SIGNAL=$3 FAIL_COUNT="$scratch/count" \
        ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
        TREVIK_PACE=0 TREVIK_TRACE="$scratch/trace" TREVIK_VCD="$scratch/run.vcd" \
        timeout -k 5 60 env LD_PRELOAD="$scratch/fail_write.so" "${command[@]}" > /dev/null \
        2> "$scratch/err" && status=0 || status=$?
}
# The last write to each supply level register in the trace.
supplies_in_trace() {
    awk '/^out 31E / { vcc = $3 } /^out 31F / { vpp = $3 } END { print vcc " " vpp }' "$scratch/trace"
}
# The last values of vcc_on and vpp_on in the waveform.
supplies_in_waveform() {
    awk '$1 == "$var" { name[$4] = $5 }
        /^[01]/ { code = substr($1, 2); if (name[code] == "vcc_on") vcc = substr($1, 1, 1)
                  if (name[code] == "vpp_on") vpp = substr($1, 1, 1) }
        END { print vcc " " vpp }' "$scratch/run.vcd"
}

for failing in waveform trace; do
    if [ "$failing" = trace ]; then path=$scratch/trace; else path=$scratch/run.vcd; fi
    what=$failing
    # How many writes the file takes in a run without a fault ("q": 1).
    case_name="no fault"
    run "$path" 0 ""
    [ "$status" = 1 ] || fail "a run without a fault ended with $status"
    count=$(cat "$scratch/count")
    [ "$count" -gt 10 ] || fail "only $count writes of the $what"
    for when in with after; do
        for at in $(seq "$count"); do
            # The last write may be the end's own, after the program's "q":
            # then the failure decides, the signal coming inside the end.
            want=2
            [ "$when" = after ] || want=143
            [ "$when" = after ] || [ "$at" != "$count" ] || want="2 143"
            case_name="the $what's write $at of $count fails, SIGTERM $when it"
            run "$path" "$at" "$when"
            [[ " $want " == *" $status "* ]] || fail "exit status $status, expected $want"
            if [ "$failing" = trace ]; then
                [ "$(supplies_in_waveform)" = "0 0" ] || fail "supplies at the end: $(supplies_in_waveform)"
            else
                [ "$(supplies_in_trace)" = "00 00" ] || fail "supplies at the end: $(supplies_in_trace)"
            fi
            grep -q -F "cannot write the $what file" "$scratch/err" || fail "no report: $(cat "$scratch/err")"
        done
    done
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "a failed output write with a signal ($side): both supplies off, the first cause's status"
