// The process around the programs: start-up, the abort handler, signals,
// exit; and the wiring of the host platform: the process connects its
// services (host_hooks.h), the console's sink and what the keys need, so
// that no other file calls into it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <string>

#include "host_console.h"
#include "host_files.h"
#include "host_hooks.h"
#include "host_input.h"
#include "host_ports.h"
#include "host_process.h"
#include "host_screen.h"
#include "host_start.h"
#include "host_terminal.h"
#include "pc_services.h"

namespace {

// Signals from outside the program (kill, the terminal, a timer, a resource
// limit) whose default action would end the process. Each is noted and acted
// on at the next port access, console write or key wait: the program's abort
// handler leaves the board safe, then the process ends. The real-time signals
// are added to these at installation.
constexpr int OUTSIDE_SIGNALS[] = {SIGHUP,  SIGINT, SIGQUIT, SIGTERM, SIGUSR1,   SIGUSR2,  SIGALRM,
                                   SIGXCPU, SIGIO,  SIGPWR,  SIGPROF, SIGVTALRM, SIGSTKFLT};
// Faults of the program itself, or sent as if they were: the board is left
// safe inside the handler, then the signal's default action ends the process.
constexpr int FAULT_SIGNALS[] = {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGSYS};
// Memory faults; in the sanitizer build its own handler reports them, after
// the board is safe.
constexpr int MEMORY_FAULT_SIGNALS[] = {SIGSEGV, SIGBUS};
struct sigaction memory_fault_before[std::size(MEMORY_FAULT_SIGNALS)];

// A stopped terminal (Ctrl-S) or a full pipe may keep the last writes of a
// process ended by a signal from going out: they are given up after this.
constexpr int OUTPUT_WAIT_AFTER_SIGNAL_MS = 1000;

void (*abort_handler)() = nullptr;
volatile std::sig_atomic_t fatal_in_progress = 0;

// How far the process is on its way out: running; ending at the program's
// own request (pc_exit); ending after a signal, with every signal blocked.
enum class Ending { no, by_program, by_signal };
volatile std::sig_atomic_t ending = static_cast<int>(Ending::no);

// The descriptor a console or terminal write is blocked on, or -1. A signal
// makes it non-blocking, so that the write returns and the signal is acted on
// however long the output would keep it waiting.
volatile std::sig_atomic_t writing_fd = -1;
// The descriptor made non-blocking and its flags before, put back at the end.
volatile std::sig_atomic_t changed_fd = -1;
volatile std::sig_atomic_t changed_fd_flags = 0;

// The signal mask to go back to when a run leaves without ending the
// process (the in-process tests), once an abort has blocked every signal.
sigset_t mask_before_abort;
bool signals_blocked = false;
// A wait for the output after a signal timed out: nothing more is written.
bool output_given_up = false;

Ending ending_now() {
    return static_cast<Ending>(static_cast<int>(ending));
}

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

// Every signal that a handler could catch: blocked from the moment an abort
// begins, so that nothing ends the process before the board is safe.
sigset_t all_signals() {
    sigset_t set;
    sigfillset(&set);
    return set;
}

// Runs the program's abort handler once: it leaves the board safe.
void run_abort_handler() {
    void (*handler)() = abort_handler;
    abort_handler = nullptr;
    if (handler != nullptr) handler();
}

// Only the first signal counts: it is the one the process ends with.
void on_outside_signal(int signal_number) {
    const int saved_errno = errno;
    if (host_pending_signal == 0) host_pending_signal = signal_number;
    make_nonblocking(writing_fd);
    host_wake();
    errno = saved_errno;
}

// A crash: leave the board safe and the terminal usable, then let the
// signal's default action end the process (the handler is reset). Every
// other signal is blocked while the handler runs (its mask).
void end_by_fault(int signal_number, siginfo_t* info, void* context) {
    if (fatal_in_progress == 0) {
        fatal_in_progress = 1;
        ending = static_cast<int>(Ending::by_signal);
        host_pending_signal = 0;  // the abort handler's port writes must not end the process
        run_abort_handler();
        terminal_restore();
        restore_output_flags();
        // The trace and the waveform keep what led up to the fault and the
        // supplies going off (a fault inside this comes back here and ends
        // the process at once).
        host_ports_close();
    }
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

void install_handlers() {
    struct sigaction action {};
    // A handler runs with every other catchable signal blocked: the first
    // signal is recorded whole, and a fault's handler finishes its work.
    action.sa_mask = all_signals();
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

// The last step of a run: a trace, waveform or screen dump file that could
// not be written fails the run; a signal's status stays, it came first.
[[noreturn]] void leave_process(int status) {
    const bool files_written = host_ports_close();
    if (!(screen_dump_close() && files_written) && status < 128) {
        status = HOST_OUTPUT_FAILED_STATUS;
    }
    std::exit(status);
}

ProcessLeave leave = leave_process;

// Ends the process. At the program's own end its last console text stays
// readable in the user's terminal; after a signal the terminal is only
// restored, and a signal that arrives while the program ends gives up the
// writes still to come.
[[noreturn]] void end_process(int status, bool keep_screen_text) {
    if (ending_now() == Ending::no) ending = static_cast<int>(Ending::by_program);
    files_close_all();
    std::fflush(stdout);
    if (keep_screen_text) {
        terminal_restore_keeping_text();
    } else {
        terminal_restore();
    }
    restore_output_flags();
    if (ending_now() == Ending::by_program && host_pending_signal != 0) {
        status = 128 + host_pending_signal;
    }
    leave(status);
    std::abort();  // not reached: a leave does not return
}

// Waits until fd takes bytes again; false when the writes are to be given up.
bool wait_writable(int fd) {
    const bool after_signal = ending_now() == Ending::by_signal;
    pollfd watched[2] = {{fd, POLLOUT, 0}, {host_wake_fd(), POLLIN, 0}};
    const int ready = ::poll(watched, watched[1].fd >= 0 ? 2 : 1,
                             after_signal ? OUTPUT_WAIT_AFTER_SIGNAL_MS : -1);
    if (ready == 0) {
        output_given_up = true;  // after a signal: waited long enough
        return false;
    }
    if (ready > 0 && (watched[1].revents & POLLIN) != 0) host_wake_drain();
    return ready < 0 || (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

[[noreturn]] void act_on_signal();

void write_all(int fd, const char* bytes, size_t length) {
    // After a signal every signal is blocked, so no handler can unblock a
    // write: the output is made non-blocking for the rest of the process.
    if (ending_now() == Ending::by_signal) make_nonblocking(fd);
    while (length > 0 && !output_given_up) {
        writing_fd = fd;
        if (host_pending_signal != 0) {
            writing_fd = -1;
            if (ending_now() == Ending::no) act_on_signal();
            return;  // the process is ending anyway: the rest is given up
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

}  // namespace

void pc_set_abort_handler(void (*handler)()) {
    abort_handler = handler;
}

void pc_exit(uint8_t status) {
    end_process(status, true);
}

namespace {

// From here to the end nothing may end the process before the board is
// safe: every signal is blocked, and the process ends on its way out.
void begin_abort() {
    const sigset_t block = all_signals();
    sigprocmask(SIG_BLOCK, &block, &mask_before_abort);
    signals_blocked = true;
    ending = static_cast<int>(Ending::by_signal);
}

[[noreturn]] void end_run(int status) {
    begin_abort();
    host_pending_signal = 0;
    run_abort_handler();
    end_process(status, false);
}

[[noreturn]] void act_on_signal() {
    begin_abort();
    // The first signal is what the process ends with.
    const int signal_number = host_pending_signal;
    host_pending_signal = 0;  // the abort handler's own port writes must not come back here
    run_abort_handler();
    end_process(128 + signal_number, false);
}

[[noreturn]] void stop(const std::string& message) {
    terminal_restore();
    const std::string line = message + "\n";
    write_all(STDERR_FILENO, line.data(), line.size());
    leave(2);
    std::abort();  // not reached: a leave does not return
}

void start_before_output();

void process_connect() {
    host_process_services = {act_on_signal, end_run, stop, start_before_output, write_all};
}

}  // namespace

bool host_open_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) return false;  // the lowest free descriptor is this one
    }
    return true;
}

namespace {

bool process_started = false;   // signals and the wake-up pipe are set up
bool platform_started = false;  // the screen dump, the terminal and its view too
bool start_deferred = false;    // the rest of the start-up waits for the first output

// The console's bytes in a real run: to stdout, or into the terminal view
// while it is on.
void console_out(const char* bytes, uint16_t length) {
    if (!view_is_on()) {
        write_all(STDOUT_FILENO, bytes, length);
    } else {
        view_refresh_if_due();
    }
}

// Everything the user should see before the program waits for input.
void before_key_wait() {
    view_refresh();
    screen_dump_append();
}

void start_before_output() {
    if (!start_deferred || platform_started) return;
    std::string error;
    if (!host_start(error)) stop(error);
}

}  // namespace

bool host_start_process(std::string& error) {
    if (process_started) return true;
    if (!host_wake_open()) {
        error = "cannot create a pipe for the key input";
        return false;
    }
    process_connect();
    console_set_sink(console_out);
    screen_power_on();
    install_handlers();
    process_started = true;
    return true;
}

bool host_start(std::string& error) {
    if (platform_started) return true;
    if (!host_start_process(error) || !host_ports_start(error)) return false;
    const bool stdin_is_terminal = ::isatty(STDIN_FILENO) == 1;
    const bool stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
    const char* dump = std::getenv("TREVIK_SCREEN");
    if (dump != nullptr && *dump != '\0' && !screen_dump_open(dump, error)) return false;
    input_start(stdin_is_terminal,
                {before_key_wait, view_refresh, terminal_keys_raw, terminal_keys_cooked});
    terminal_setup(stdin_is_terminal, stdout_is_terminal);
    if (stdout_is_terminal) view_start();
    platform_started = true;
    return true;
}

void host_defer_start() {
    start_deferred = true;
}

void process_install_signal_handlers() {
    install_handlers();
}

void process_release_signal_handlers() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        std::signal(signal_number, SIG_DFL);
    for (size_t at = 0; at < std::size(MEMORY_FAULT_SIGNALS); ++at)
        sigaction(MEMORY_FAULT_SIGNALS[at], &memory_fault_before[at], nullptr);
    std::set_terminate(nullptr);
}

void process_test_mode() {
    process_connect();
    host_pending_signal = 0;
    ending = static_cast<int>(Ending::no);
    abort_handler = nullptr;
}

void process_set_leave(ProcessLeave chosen) {
    leave = chosen != nullptr ? chosen : leave_process;
}

void process_resume_after_run() {
    ending = static_cast<int>(Ending::no);
    host_pending_signal = 0;
    output_given_up = false;
    if (signals_blocked) sigprocmask(SIG_SETMASK, &mask_before_abort, nullptr);
    signals_blocked = false;
}
