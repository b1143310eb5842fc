// The end of a run: the one door every way out goes through, the signals
// that lead to it, the writer that gives way to them, the wake-up pipe. What
// the other rooms need done at the end they register; nothing here calls
// them by name.
#include "run_end.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>

#include "pc_services.h"

volatile std::sig_atomic_t run_pending_signal = 0;

namespace {

// Signals from outside the program (kill, the terminal, a timer, a resource
// limit) whose default action would end or stop the process. Each is noted
// and acted on at the next port access, console write or key wait. The
// real-time signals are added to these at installation.
constexpr int OUTSIDE_SIGNALS[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                   SIGALRM,   SIGXCPU, SIGIO,   SIGPWR,  SIGPROF, SIGVTALRM,
                                   SIGSTKFLT, SIGTSTP, SIGTTIN, SIGTTOU};
// Faults of the program itself, or sent as if they were: the board is left
// safe inside the handler, then the signal's default action ends the process.
constexpr int FAULT_SIGNALS[] = {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGSYS};
// Memory faults; in the sanitizer build its own handler reports them, after
// the board is safe.
constexpr int MEMORY_FAULT_SIGNALS[] = {SIGSEGV, SIGBUS};
struct sigaction memory_fault_before[std::size(MEMORY_FAULT_SIGNALS)];

// A stopped terminal (Ctrl-S) or a full pipe may keep the last writes of a
// run that was cut short from going out: they are given up after this. At
// the program's own end its last writes are waited for (a slow reader), until
// a signal arrives, which is looked for this often.
constexpr int OUTPUT_WAIT_AFTER_ABORT_MS = 1000;
constexpr int OUTPUT_WAIT_SLICE_MS = 100;

constexpr int MAX_CLEANUPS = 8;
struct Cleanup {
    RunCleanupStage stage;
    RunCleanup run;
};
Cleanup cleanups[MAX_CLEANUPS];
int cleanup_count = 0;

void (*abort_handler)() = nullptr;
void (*first_output_step)() = nullptr;
bool first_output_done = false;

// Set once the door is entered: every signal is blocked from then on.
constexpr int ENDING_NONE = 0;
constexpr int ENDING_BY_PROGRAM = 1;
constexpr int ENDING_ABORTED = 2;
volatile std::sig_atomic_t ending = ENDING_NONE;
// A signal that arrived, blocked, while the program's own end waited for its
// output: the run ends with it.
int signal_while_ending = 0;
volatile std::sig_atomic_t fatal_in_progress = 0;

int wake_pipe[2] = {-1, -1};  // a signal handler writes here to end a blocked wait

// The descriptor a write is blocked on, or -1. A signal makes it
// non-blocking, so that the write returns and the signal is acted on
// however long the output would keep it waiting.
volatile std::sig_atomic_t writing_fd = -1;
// The descriptor made non-blocking and its flags before, put back at the end.
volatile std::sig_atomic_t changed_fd = -1;
volatile std::sig_atomic_t changed_fd_flags = 0;
// A wait for the output while ending timed out: nothing more is written.
bool output_given_up = false;

// The signal mask to go back to when a run leaves without ending the
// process (the in-process tests).
sigset_t mask_before_ending;
bool signals_blocked = false;

void leave_process(int status) {
    std::exit(status);
}
RunLeave leave = leave_process;

void make_nonblocking(int fd) {
    if (fd < 0 || changed_fd >= 0) return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) != 0) return;
    changed_fd_flags = flags;
    changed_fd = fd;
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void restore_output_flags() {
    if (changed_fd < 0) return;
    ::fcntl(changed_fd, F_SETFL, static_cast<int>(changed_fd_flags));
    changed_fd = -1;
}

bool is_stop_signal(int signal_number) {
    return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU;
}

// Only the first signal counts: it is the one the process ends with.
void on_outside_signal(int signal_number) {
    const int saved_errno = errno;
    if (run_pending_signal == 0) run_pending_signal = signal_number;
    make_nonblocking(writing_fd);
    run_wake();
    errno = saved_errno;
}

// Runs the program's abort handler once: it leaves the board safe. Its own
// port writes must not come back into the door.
void make_board_safe() {
    void (*handler)() = abort_handler;
    abort_handler = nullptr;
    if (handler != nullptr) handler();
}

// The cleanups of one stage; false when an output could not be written.
bool run_stage(RunCleanupStage stage, RunEnding how) {
    bool written = true;
    for (int at = 0; at < cleanup_count; ++at) {
        if (cleanups[at].stage == stage && !cleanups[at].run(how)) written = false;
    }
    return written;
}

// The files and the terminal, a message for the user once the terminal is
// back, then the output files, whose reports follow it.
bool run_cleanups(RunEnding how, const char* message) {
    bool written = run_stage(RunCleanupStage::files, how);
    written = run_stage(RunCleanupStage::terminal, how) && written;
    if (message != nullptr && message[0] != '\0') {
        if (how == RunEnding::in_signal_handler) {
            const ssize_t ignored = ::write(STDERR_FILENO, message, std::strlen(message));
            (void)ignored;
        } else {
            run_write_all(STDERR_FILENO, message, std::strlen(message));
        }
    }
    written = run_stage(RunCleanupStage::outputs, how) && written;
    restore_output_flags();
    return written;
}

// From here on nothing ends the process before the board is safe.
void block_every_signal() {
    sigset_t every;
    sigfillset(&every);
    sigprocmask(SIG_BLOCK, &every, &mask_before_ending);
    signals_blocked = true;
    if (ending == ENDING_NONE) ending = ENDING_BY_PROGRAM;
}

// A signal from outside waiting, blocked, to be delivered: noted as the
// signal the run ends with.
bool outside_signal_waiting() {
    sigset_t waiting;
    if (sigpending(&waiting) != 0) return false;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&waiting, signal_number) != 1) continue;
        bool outside = signal_number >= SIGRTMIN && signal_number <= SIGRTMAX;
        for (const int listed : OUTSIDE_SIGNALS)
            outside = outside || listed == signal_number;
        if (!outside) continue;
        if (signal_while_ending == 0) signal_while_ending = signal_number;
        return true;
    }
    return false;
}

[[noreturn]] void door(int status, RunBoard board, const char* message) {
    block_every_signal();
    // A signal that arrived before the door was entered is the first cause.
    const int signal_number = run_pending_signal;
    run_pending_signal = 0;
    if (signal_number != 0) {
        status = 128 + signal_number;
        board = RunBoard::made_safe;
    }
    if (board == RunBoard::made_safe) {
        ending = ENDING_ABORTED;
        make_board_safe();
    }
    std::fflush(stdout);
    const RunEnding how = board == RunBoard::made_safe ? RunEnding::aborted : RunEnding::by_program;
    const bool written = run_cleanups(how, message);
    if (signal_while_ending != 0 && status < 128) status = 128 + signal_while_ending;
    if (!written && status < 128) status = RUN_OUTPUT_FAILED_STATUS;
    // Stopped by a stop signal: everything is written and the supplies are
    // off while the process is stopped; once continued, it ends.
    if (is_stop_signal(signal_number) && leave == leave_process) ::raise(SIGSTOP);
    leave(status);
    std::abort();  // not reached: a leave does not return
}

// The door's part that is safe inside a signal handler: the board made safe,
// the cleanups that are safe there, the message.
void end_in_signal_handler(const char* message) {
    fatal_in_progress = 1;
    ending = ENDING_ABORTED;
    run_pending_signal = 0;
    make_board_safe();
    run_cleanups(RunEnding::in_signal_handler, message);
}

// A crash: leave the board safe and the terminal usable, then let the
// signal's default action end the process (the handler is reset). Every
// other signal is blocked while the handler runs (its mask).
void end_by_fault(int signal_number, siginfo_t* info, void* context) {
    // The trace and the waveform keep what led up to the fault and the
    // supplies going off (a fault inside this comes back here and ends the
    // process at once).
    if (fatal_in_progress == 0) end_in_signal_handler(nullptr);
    for (size_t at = 0; at < std::size(MEMORY_FAULT_SIGNALS); ++at) {
        const struct sigaction& before = memory_fault_before[at];
        if (MEMORY_FAULT_SIGNALS[at] == signal_number && (before.sa_flags & SA_SIGINFO) != 0 &&
            before.sa_sigaction != nullptr) {
            before.sa_sigaction(signal_number, info, context);  // reports and ends the process
        }
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// A fault signal that another process sent (kill) is no fault of this one:
// it is acted on as any signal from outside is, and the run ends in order.
void on_fault_signal(int signal_number, siginfo_t* info, void* context) {
    const bool sent =
        info != nullptr &&
        (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL) &&
        info->si_pid != ::getpid();
    if (sent && fatal_in_progress == 0) {
        on_outside_signal(signal_number);
        return;
    }
    end_by_fault(signal_number, info, context);
}

void on_terminate() {
    end_by_fault(SIGABRT, nullptr, nullptr);
}

// Waits until fd takes bytes again; false when the writes are to be given up.
bool wait_writable(int fd) {
    pollfd watched[2] = {{fd, POLLOUT, 0}, {run_wake_fd(), POLLIN, 0}};
    for (;;) {
        const int wait_ms = ending == ENDING_NONE      ? -1
                            : ending == ENDING_ABORTED ? OUTPUT_WAIT_AFTER_ABORT_MS
                                                       : OUTPUT_WAIT_SLICE_MS;
        const int ready = ::poll(watched, watched[1].fd >= 0 ? 2 : 1, wait_ms);
        if (ready == 0) {
            if (ending == ENDING_BY_PROGRAM && !outside_signal_waiting()) continue;
            output_given_up = true;  // waited long enough, or a signal wants the end
            return false;
        }
        if (ready > 0 && (watched[1].revents & POLLIN) != 0) run_wake_drain();
        return ready < 0 || (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }
}

}  // namespace

void run_register_cleanup(RunCleanupStage stage, RunCleanup cleanup) {
    for (int at = 0; at < cleanup_count; ++at) {
        if (cleanups[at].run == cleanup) return;
    }
    if (cleanup_count < MAX_CLEANUPS) cleanups[cleanup_count++] = {stage, cleanup};
}

void pc_set_abort_handler(void (*handler)()) {
    abort_handler = handler;
}

void pc_exit(uint8_t status) {
    door(status, RunBoard::as_left, nullptr);
}

void run_end(int status, RunBoard board) {
    door(status, board, nullptr);
}

void run_end_with_message(int status, RunBoard board, const std::string& message) {
    const std::string line = std::string(program_invocation_short_name) + ": " + message + "\n";
    door(status, board, line.c_str());
}

void run_act_on_signal() {
    door(0, RunBoard::made_safe, nullptr);
}

void run_end_in_signal_handler(int status, const char* message) {
    end_in_signal_handler(message);
    ::_exit(status);
}

bool run_wake_open() {
    return wake_pipe[0] >= 0 || ::pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) == 0;
}

void run_wake() {
    if (wake_pipe[1] >= 0) {
        const ssize_t ignored = ::write(wake_pipe[1], "!", 1);
        (void)ignored;
    }
}

int run_wake_fd() {
    return wake_pipe[0];
}

void run_wake_drain() {
    char scratch[32];
    while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], scratch, sizeof scratch) > 0) {
    }
}

void run_write_all(int fd, const char* bytes, size_t length) {
    // While ending every signal is blocked, so no handler can unblock a
    // write: the output is made non-blocking for the rest of the process.
    if (ending != ENDING_NONE) make_nonblocking(fd);
    while (length > 0 && !output_given_up) {
        writing_fd = fd;
        if (run_pending_signal != 0) {
            writing_fd = -1;
            if (ending == ENDING_NONE) run_act_on_signal();
            return;  // the run is ending anyway: the rest is given up
        }
        const ssize_t written = ::write(fd, bytes, length);
        writing_fd = -1;
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && wait_writable(fd)) continue;
            return;  // a closed, broken or full output must not stop the program
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

void run_set_first_output_step(void (*step)()) {
    first_output_step = step;
    first_output_done = false;
}

void run_before_first_output() {
    if (first_output_done || first_output_step == nullptr) return;
    first_output_done = true;
    first_output_step();
}

void run_install_signal_handlers() {
    struct sigaction action {};
    // A handler runs with every other catchable signal blocked: the first
    // signal is recorded whole, and a fault's handler finishes its work.
    sigfillset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked key read returns with EINTR
    action.sa_handler = on_outside_signal;
    for (const int signal_number : OUTSIDE_SIGNALS)
        sigaction(signal_number, &action, nullptr);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaction(signal_number, &action, nullptr);
    action.sa_sigaction = on_fault_signal;
    action.sa_flags = SA_SIGINFO;
    for (const int signal_number : FAULT_SIGNALS)
        sigaction(signal_number, &action, nullptr);
    for (size_t at = 0; at < std::size(MEMORY_FAULT_SIGNALS); ++at)
        sigaction(MEMORY_FAULT_SIGNALS[at], &action, &memory_fault_before[at]);
    // A closed stdout is no reason to end without leaving the board safe.
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file size limit fails with EFBIG and is reported as a
    // failed write, instead of ending the process in the middle of its work.
    std::signal(SIGXFSZ, SIG_IGN);
    std::set_terminate(on_terminate);
}

void run_release_signal_handlers() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        std::signal(signal_number, SIG_DFL);
    for (size_t at = 0; at < std::size(MEMORY_FAULT_SIGNALS); ++at)
        sigaction(MEMORY_FAULT_SIGNALS[at], &memory_fault_before[at], nullptr);
    std::set_terminate(nullptr);
}

void run_set_leave(RunLeave chosen) {
    leave = chosen != nullptr ? chosen : leave_process;
}

void run_test_reset() {
    run_pending_signal = 0;
    ending = ENDING_NONE;
    signal_while_ending = 0;
    abort_handler = nullptr;
    output_given_up = false;
}

void run_resume_after_leave() {
    ending = ENDING_NONE;
    signal_while_ending = 0;
    run_pending_signal = 0;
    output_given_up = false;
    if (signals_blocked) sigprocmask(SIG_SETMASK, &mask_before_ending, nullptr);
    signals_blocked = false;
}
