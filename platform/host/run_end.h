// The end of a run, and what every room of the host platform needs of the
// run while it lasts: the pending signal, the wake-up pipe, the writer that
// gives way to a signal, and the rest of a start-up deferred to the first
// output. It calls nothing of the other rooms: what they need done at the end
// they register here, and the door runs it.
//
// Every way out goes through one door, in one order: every signal blocked;
// the board left safe (both supply level registers written 0) unless the
// program chose its own end; the registered cleanups by stage (the program's
// files, the terminal, the output files); then the process ends with the
// status of the first cause. A signal that arrived first is what the process
// ends with (128 + its number); an output file that could not be written
// turns any other status into RUN_OUTPUT_FAILED_STATUS.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

// The number of the first signal that arrived, 0 while none is pending.
extern volatile std::sig_atomic_t run_pending_signal;

// The status of a run whose trace, waveform or screen dump could not be
// written, and of one refused before the board was touched.
constexpr int RUN_OUTPUT_FAILED_STATUS = 2;
constexpr int RUN_REFUSED_STATUS = 2;

// How a run ends, as a cleanup sees it: the program's own end (pc_exit),
// any other way out (a signal acted on, a failed output, a stop of the
// virtual PC), or a fault inside a signal handler, where only what is
// async-signal-safe may run.
enum class RunEnding : uint8_t { by_program, aborted, in_signal_handler };

// The stages of the end, run in this order whatever the order of
// registration: the program's files flushed and closed, the user's terminal
// put back, the output files (trace, waveform, screen dump) completed and
// closed, each failure reported once on stderr.
enum class RunCleanupStage : uint8_t { files, terminal, outputs };
// A cleanup returns false when an output it closed could not be written.
using RunCleanup = bool (*)(RunEnding ending);
// Registers a cleanup once (a second registration of the same one is
// ignored). At most a few: each room registers its own.
void run_register_cleanup(RunCleanupStage stage, RunCleanup cleanup);

// The board-safe step is the program's abort handler (pc_set_abort_handler);
// it runs at most once, on every way out but the program's own.
enum class RunBoard : uint8_t { as_left, made_safe };

// The door. Ends the process; does not return.
[[noreturn]] void run_end(int status, RunBoard board);
// The same, with a line for the user on stderr once the terminal is back:
// the program's name, ": " and the message.
[[noreturn]] void run_end_with_message(int status, RunBoard board, const std::string& message);
// Acts on the pending signal: the run ends with 128 + its number, the board
// made safe. A stop signal (SIGTSTP, SIGTTIN, SIGTTOU) ends it too, but the
// process stops once everything is written and the supplies are off, and
// the exit follows when it is continued: no supply is on while it is
// stopped, and nothing switches one on after it.
[[noreturn]] void run_act_on_signal();
// A fault, inside its signal handler: the async-signal-safe part of the
// door (the board made safe, the terminal restored, the output files
// flushed and closed), the message (may be nullptr) on stderr, then _exit.
[[noreturn]] void run_end_in_signal_handler(int status, const char* message);

inline void run_check_signal() {
    if (run_pending_signal != 0) run_act_on_signal();
}

// The wake-up pipe: a signal handler calls run_wake to end a blocked wait (a
// key read, a blocked output) that polls run_wake_fd (-1 before the run
// opens it); the waiter empties it once woken. run_wake is async-signal-safe.
bool run_wake_open();
void run_wake();
int run_wake_fd();
void run_wake_drain();

// All bytes to fd, through short writes and EINTR. A signal that arrives
// meanwhile is acted on even while the output blocks (a stopped terminal, a
// full pipe). While the run ends after a signal, a blocked output is waited
// for a bounded time only; a write error drops the rest.
void run_write_all(int fd, const char* bytes, size_t length);

// The rest of a start-up that waits for the program's first output, key
// read or file open (set by the process entry; nothing to do by default).
// The step runs once; it may end the run through the door.
void run_set_first_output_step(void (*step)());
void run_before_first_output();

// The signal handlers of a run: every catchable signal whose default action
// ends or stops the process is noted and acted on at the next port access,
// console write or key wait; a fault of the program ends it from its
// handler; SIGPIPE and SIGXFSZ are ignored (a failed write is reported as
// such). Installed by the process entry, and by the tests that want them.
void run_install_signal_handlers();
void run_release_signal_handlers();

// The test library's hold on the door. How the run leaves once everything is
// done: by default the process exits; the tests throw instead.
using RunLeave = void (*)(int status);
void run_set_leave(RunLeave leave);
// No pending signal, no ending under way, no abort handler; after a run
// that left without ending the process, the signal mask as it was before.
void run_test_reset();
void run_resume_after_leave();
