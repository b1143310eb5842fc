// The process's services as the rest of the host platform reaches them
// (host_hooks.h): the pending signal, the wake-up pipe, and the calls that
// process.cpp connects at start-up.
#include <fcntl.h>
#include <unistd.h>

#include "host_hooks.h"

volatile std::sig_atomic_t host_pending_signal = 0;
volatile std::sig_atomic_t host_key_wait_cut = 0;
HostProcessServices host_process_services{};

namespace {

int wake_pipe[2] = {-1, -1};  // a signal handler writes here to end a blocked wait

}  // namespace

bool host_wake_open() {
    return wake_pipe[0] >= 0 || ::pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) == 0;
}

void host_wake() {
    if (wake_pipe[1] >= 0) {
        const ssize_t ignored = ::write(wake_pipe[1], "!", 1);
        (void)ignored;
    }
}

int host_wake_fd() {
    return wake_pipe[0];
}

void host_wake_drain() {
    char scratch[32];
    while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], scratch, sizeof scratch) > 0) {
    }
}
