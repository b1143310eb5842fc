// The signals of a run: a handler only notes the signal, makes a blocked
// write return and wakes a blocked wait; the end of the run acts on it at
// the next port access, console write or key wait.
#include "run_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

// Descriptors made non-blocking at most at once: standard output, standard
// error and one more.
constexpr int NONBLOCKING_MAX = 3;

struct Signals {
    // The number of the first signal from outside that arrived, 0 while
    // none is pending.
    volatile std::sig_atomic_t pending = 0;
    // dospc's break (Ctrl-C): a wait for a key or for an output gives way,
    // and the run goes on (run_cut_waits, run_clear_cut).
    volatile std::sig_atomic_t waits_cut = 0;
    // The descriptor a write may block on now, or -1.
    volatile std::sig_atomic_t blocked_write_fd = -1;
    // Descriptors made non-blocking, and their flags before, put back by
    // run_restore_blocking.
    volatile std::sig_atomic_t nonblocking_fd[NONBLOCKING_MAX] = {-1, -1, -1};
    volatile std::sig_atomic_t flags_before[NONBLOCKING_MAX] = {};
    int wake_pipe[2] = {-1, -1};
};
Signals signals;

// Signals from outside the program (kill, the terminal, a timer, a resource
// limit) whose default action would end or stop the process. The real-time
// signals are added to these.
constexpr int OUTSIDE_SIGNALS[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                   SIGALRM,   SIGXCPU, SIGIO,   SIGPWR,  SIGPROF, SIGVTALRM,
                                   SIGSTKFLT, SIGTSTP, SIGTTIN, SIGTTOU};

// Only the first signal counts: it is the one the process ends with.
void on_outside_signal(int signal_number) {
    const int saved_errno = errno;
    run_signal_note(signal_number);
    errno = saved_errno;
}

void catch_unless_ignored(int signal_number, const struct sigaction& action) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_IGN) {
        return;  // ignored by whoever started the process: it stays so
    }
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

bool run_signals_install() {
    if (signals.wake_pipe[0] < 0 && ::pipe2(signals.wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    struct sigaction action {};
    // A handler runs with every other catchable signal blocked: the first
    // signal is recorded whole.
    sigfillset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked key read returns with EINTR
    action.sa_handler = on_outside_signal;
    for (const int signal_number : OUTSIDE_SIGNALS)
        catch_unless_ignored(signal_number, action);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        catch_unless_ignored(signal_number, action);
    // A closed stdout is no reason to end without leaving the board safe.
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file size limit fails with EFBIG and is reported as a
    // failed write, instead of ending the process in the middle of its work.
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
}

void run_signals_release() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        std::signal(signal_number, SIG_DFL);
}

void run_signals_reset() {
    run_restore_blocking();
    signals.pending = 0;
    signals.waits_cut = 0;
    signals.blocked_write_fd = -1;
    run_wake_drain();
}

void run_signal_note(int signal_number) {
    if (signals.pending == 0) signals.pending = signal_number;
    run_make_nonblocking(signals.blocked_write_fd);
    run_wake();
}

int run_signal_pending() {
    return signals.pending;
}

const volatile std::sig_atomic_t& run_signal_pending_flag() {
    return signals.pending;
}

int run_signal_take() {
    const int signal_number = signals.pending;
    signals.pending = 0;
    return signal_number;
}

bool run_signal_is_outside(int signal_number) {
    if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) return true;
    for (const int listed : OUTSIDE_SIGNALS) {
        if (listed == signal_number) return true;
    }
    return false;
}

int run_signal_waiting() {
    sigset_t waiting;
    if (sigpending(&waiting) != 0) return 0;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&waiting, signal_number) == 1 && run_signal_is_outside(signal_number))
            return signal_number;
    }
    return 0;
}

void run_cut_waits() {
    signals.waits_cut = 1;
    run_make_nonblocking(signals.blocked_write_fd);
    run_wake();
}

void run_clear_cut() {
    signals.waits_cut = 0;
}

bool run_waits_cut() {
    return signals.waits_cut != 0;
}

void run_wake() {
    if (signals.wake_pipe[1] >= 0) {
        const ssize_t ignored = ::write(signals.wake_pipe[1], "!", 1);
        (void)ignored;
    }
}

int run_wake_fd() {
    return signals.wake_pipe[0];
}

void run_wake_drain() {
    char scratch[32];
    while (signals.wake_pipe[0] >= 0 && ::read(signals.wake_pipe[0], scratch, sizeof scratch) > 0) {
    }
}

void run_set_blocked_write(int fd) {
    signals.blocked_write_fd = fd;
}

void run_make_nonblocking(int fd) {
    if (fd < 0) return;
    int free_slot = -1;
    for (int at = 0; at < NONBLOCKING_MAX; ++at) {
        if (signals.nonblocking_fd[at] == fd) return;
        if (signals.nonblocking_fd[at] < 0 && free_slot < 0) free_slot = at;
    }
    if (free_slot < 0) return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) != 0) return;
    signals.flags_before[free_slot] = flags;
    signals.nonblocking_fd[free_slot] = fd;
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void run_restore_blocking() {
    for (int at = 0; at < NONBLOCKING_MAX; ++at) {
        const int fd = signals.nonblocking_fd[at];
        if (fd < 0) continue;
        ::fcntl(fd, F_SETFL, static_cast<int>(signals.flags_before[at]));
        signals.nonblocking_fd[at] = -1;
    }
}
