// The end of a run: the one way out, entered once, the safe point that
// leads to it, and the handlers of the program's own faults. What the other
// parts of the platform need done at the end they register; nothing here
// calls them by name.
#include "run_end.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>

#include "output_file.h"
#include "pc_services.h"
#include "run_writer.h"

namespace {

// Faults of the program itself, or sent as if they were: the board is left
// safe inside the handler, then the signal's default action ends the process.
constexpr int FAULT_SIGNALS[] = {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGSYS};
// Memory faults; in the sanitizer build its own handler reports them, after
// the board is safe.
constexpr int MEMORY_FAULT_SIGNALS[] = {SIGSEGV, SIGBUS};

// The end's state: what it runs, and whether it has begun.
struct End {
    struct Cleanup {
        RunCleanupStage stage;
        RunCleanup run;
    };
    Cleanup cleanups[RUN_CLEANUPS_MAX] = {};
    int cleanup_count = 0;
    void (*abort_handler)() = nullptr;
    // Set once the end is entered; from then on every signal is blocked and
    // no safe point ends the run again.
    bool begun = false;
    volatile std::sig_atomic_t in_fault = 0;  // a fault's handler is ending the run
    RunLeave leave = nullptr;                 // nullptr: the process exits
    // The signal mask to go back to when a run leaves without ending the
    // process (the test library).
    sigset_t mask_before{};
    bool signals_blocked = false;
    // The memory faults' handlers before ours (the sanitizer build's).
    struct sigaction memory_fault_before[std::size(MEMORY_FAULT_SIGNALS)] = {};
    // A fault ends the run with this status and line (run_set_fault_stop).
    int fault_status = 0;
    RunFaultLine fault_line = nullptr;
};
End end;

bool is_stop_signal(int signal_number) {
    return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU;
}

// Runs the program's abort handler once: it leaves the board safe. Its own
// port writes reach safe points, which end nothing while the end runs.
void make_board_safe() {
    void (*handler)() = end.abort_handler;
    end.abort_handler = nullptr;
    if (handler != nullptr) handler();
}

// The cleanups of one stage; false when an output could not be written.
bool run_stage(RunCleanupStage stage, RunEnding how) {
    bool written = true;
    for (int at = 0; at < end.cleanup_count; ++at) {
        if (end.cleanups[at].stage == stage && !end.cleanups[at].run(how)) written = false;
    }
    return written;
}

// The files and the terminal, a message for the user once the terminal is
// back, then the output files, whose reports follow it.
bool run_cleanups(RunEnding how, const char* message) {
    bool written = run_stage(RunCleanupStage::files, how);
    written = run_stage(RunCleanupStage::terminal, how) && written;
    if (message != nullptr && message[0] != '\0') {
        run_write_all(STDERR_FILENO, message, std::strlen(message));
    }
    written = run_stage(RunCleanupStage::outputs, how) && written;
    run_restore_blocking();
    return written;
}

// From here on nothing ends the process before the board is safe, and no
// safe point enters the end again.
void begin_end() {
    sigset_t every;
    sigfillset(&every);
    sigprocmask(SIG_BLOCK, &every, &end.mask_before);
    end.signals_blocked = true;
    end.begun = true;
}

// A stop signal stops the process by its own default action, now that the
// supplies are off and everything is written: in an orphaned process group
// the kernel discards it and the process goes on to its exit.
void stop_by(int signal_number) {
    std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::raise(signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigprocmask(SIG_BLOCK, &only, nullptr);
}

// The end with a line for the user (nullptr: none) once the terminal is
// back.
[[noreturn]] void end_with_line(int status, RunBoard board, const char* line) {
    begin_end();
    // A signal that arrived before the end was entered is the first cause.
    const int signal_number = run_signal_take();
    if (signal_number != 0) {
        status = STATUS_SIGNAL + signal_number;
        board = RunBoard::made_safe;
    }
    const RunEnding how = board == RunBoard::made_safe ? RunEnding::aborted : RunEnding::by_program;
    run_writer_set_mode(how == RunEnding::aborted ? WriterMode::ending_aborted
                                                  : WriterMode::ending_by_program);
    if (board == RunBoard::made_safe) make_board_safe();
    std::fflush(stdout);
    const bool written = run_cleanups(how, line);
    // A signal that arrived, blocked, while the program's own end waited
    // for its output: the run ends with it.
    const int while_waiting = run_writer_signal_while_waiting();
    if (while_waiting != 0 && status < STATUS_SIGNAL) status = STATUS_SIGNAL + while_waiting;
    if (!written && status < STATUS_SIGNAL) status = STATUS_FAILED;
    if (is_stop_signal(signal_number)) stop_by(signal_number);
    if (end.leave != nullptr) end.leave(status);
    std::exit(status);
}

// The end's part that is safe inside a signal handler: the board made safe,
// the cleanups that are safe there, the message.
void end_in_signal_handler(const char* message) {
    end.in_fault = 1;
    end.begun = true;
    run_writer_set_mode(WriterMode::ending_aborted);
    run_signal_take();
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
    const bool first = end.in_fault == 0;
    if (first) {
        end_in_signal_handler(end.fault_line != nullptr ? end.fault_line(signal_number) : nullptr);
    }
    for (size_t at = 0; at < std::size(MEMORY_FAULT_SIGNALS); ++at) {
        const struct sigaction& before = end.memory_fault_before[at];
        if (MEMORY_FAULT_SIGNALS[at] == signal_number && (before.sa_flags & SA_SIGINFO) != 0 &&
            before.sa_sigaction != nullptr) {
            before.sa_sigaction(signal_number, info, context);  // reports and ends the process
        }
    }
    if (first && end.fault_line != nullptr) ::_exit(end.fault_status);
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
    if (sent && end.in_fault == 0) {
        run_signal_note(signal_number);
        return;
    }
    end_by_fault(signal_number, info, context);
}

void on_terminate() {
    end_by_fault(SIGABRT, nullptr, nullptr);
}

}  // namespace

void run_register_cleanup(RunCleanupStage stage, RunCleanup cleanup) {
    for (int at = 0; at < end.cleanup_count; ++at) {
        if (end.cleanups[at].run == cleanup) return;
    }
    if (end.cleanup_count < RUN_CLEANUPS_MAX) end.cleanups[end.cleanup_count++] = {stage, cleanup};
}

void pc_set_abort_handler(void (*handler)()) {
    end.abort_handler = handler;
}

void pc_exit(uint8_t status) {
    end_with_line(status, RunBoard::as_left, nullptr);
}

void run_end(int status, RunBoard board) {
    end_with_line(status, board, nullptr);
}

void run_end_with_message(int status, RunBoard board, const std::string& message) {
    const std::string line = std::string(program_invocation_short_name) + ": " + message + "\n";
    end_with_line(status, board, line.c_str());
}

void run_end_in_signal_handler(int status, const char* message) {
    end_in_signal_handler(message);
    ::_exit(status);
}

RunEndCauses run_end_causes() {
    return {run_signal_pending_flag(), output_failed_count()};
}

bool run_safe_point_due() {
    return run_end_due(run_end_causes());
}

void run_safe_point() {
    if (!run_safe_point_due() || end.begun) return;
    if (run_signal_pending() != 0) end_with_line(0, RunBoard::made_safe, nullptr);
    // A trace, waveform or screen dump that can no longer be written: the
    // abort handler switches the supplies off (those writes still reach the
    // board), and closing the files reports the failure.
    end_with_line(STATUS_FAILED, RunBoard::made_safe, nullptr);
}

void run_faults_install() {
    struct sigaction action {};
    // A fault's handler finishes its work with every other signal blocked.
    sigfillset(&action.sa_mask);
    action.sa_sigaction = on_fault_signal;
    action.sa_flags = SA_SIGINFO;
    for (const int signal_number : FAULT_SIGNALS)
        sigaction(signal_number, &action, nullptr);
    for (size_t at = 0; at < std::size(MEMORY_FAULT_SIGNALS); ++at)
        sigaction(MEMORY_FAULT_SIGNALS[at], &action, &end.memory_fault_before[at]);
    std::set_terminate(on_terminate);
}

void run_faults_release() {
    for (size_t at = 0; at < std::size(MEMORY_FAULT_SIGNALS); ++at)
        sigaction(MEMORY_FAULT_SIGNALS[at], &end.memory_fault_before[at], nullptr);
    std::set_terminate(nullptr);
}

void run_set_fault_stop(int status, RunFaultLine line) {
    end.fault_status = status;
    end.fault_line = line;
}

void run_set_leave(RunLeave leave) {
    end.leave = leave;
}

void run_test_reset() {
    if (end.signals_blocked) sigprocmask(SIG_SETMASK, &end.mask_before, nullptr);
    end.signals_blocked = false;
    end.begun = false;
    end.in_fault = 0;
    end.abort_handler = nullptr;
    end.fault_line = nullptr;
    run_signals_reset();
    run_writer_reset();
}
