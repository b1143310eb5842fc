/* Preloaded into caltest by the tests (LD_PRELOAD): a fault of the program
   itself, a write to address 0, at a read of standard input. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

/* The FAULT_AT_READ-th read of standard input faults instead. */
ssize_t read(int fd, void* buffer, size_t length) {
    static ssize_t (*real_read)(int, void*, size_t);
    static int reads;
    if (real_read == NULL) *(void**)&real_read = dlsym(RTLD_NEXT, "read");
    const char* at = getenv("FAULT_AT_READ");
    if (fd == 0 && at != NULL && ++reads == atoi(at)) *(volatile int*)0 = 0;
    return real_read(fd, buffer, length);
}
