/* Preloaded into caltest or dospc by the tests (LD_PRELOAD): a write to
   one file that fails as on a full disk, with a signal at the same moment
   or just after. */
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
    while (count > 0)
        link[length++] = digits[--count];
    link[length] = '\0';
    char target[4096];
    const ssize_t got = readlink(link, target, sizeof target - 1);
    if (got <= 0) return 0;
    target[got] = '\0';
    return strcmp(target, path) == 0;
}

ssize_t write(int fd, const void* bytes, size_t length) {
    static ssize_t (*real_write)(int, const void*, size_t);
    if (real_write == NULL) *(void**)&real_write = dlsym(RTLD_NEXT, "write");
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
