// The end of a run (run_end.cpp), and the one safe point every port
// access, console write and key wait makes. What the rest of the host
// platform needs done at the end it registers here; this calls none of it
// by name. Below it: the signals (run_signals.h) and the writer that gives
// way to them (run_writer.h).
//
// Every way out goes through one end, in one order, entered once: every
// signal blocked; the board left safe (both supply level registers written
// 0) unless the program chose its own end; the registered cleanups by stage
// (the program's files, the terminal, the output files); then the process
// ends with the status of the first cause. A signal that arrived first is
// what the process ends with (128 + its number); an output file that could
// not be written turns any other status into STATUS_FAILED.
// Once the end has begun nothing ends the run again: a failure noticed
// meanwhile only decides the status if nothing came before it.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "exit_status.h"
#include "run_signals.h"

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
constexpr int RUN_CLEANUPS_MAX = 8;

// The board-safe step is the program's abort handler (pc_set_abort_handler);
// it runs at most once, on every way out but the program's own.
enum class RunBoard : uint8_t { as_left, made_safe };

// How the run leaves once everything is done: by default the process
// exits; the test library throws instead.
using RunLeave = void (*)(int status);

// The line a fault of the process ends with (run_set_fault_stop).
using RunFaultLine = const char* (*)(int signal_number);

// Registers a cleanup once (a second registration of the same one is
// ignored). At most a few: each part of the platform registers its own.
void run_register_cleanup(RunCleanupStage stage, RunCleanup cleanup);

// The end. Ends the process; does not return.
[[noreturn]] void run_end(int status, RunBoard board);
// The same, with a line for the user on stderr once the terminal is back:
// the program's name, ": " and the message.
[[noreturn]] void run_end_with_message(int status, RunBoard board, const std::string& message);
// A fault, inside its signal handler: the async-signal-safe part of the
// end (the board made safe, the terminal restored, the output files
// flushed and closed), the message (may be nullptr) on stderr, then _exit.
[[noreturn]] void run_end_in_signal_handler(int status, const char* message);

// The safe point: before the end has begun, a pending signal ends the run
// with 128 + its number, and then an output that could not be written with
// STATUS_FAILED, the board made safe either way. A stop signal (SIGTSTP,
// SIGTTIN, SIGTTOU) ends it too: once the supplies are off and everything
// is written, the process stops by that signal's own action, and exits
// when it is continued. Once the end has begun it does nothing.
void run_safe_point();
// Whether the safe point has something to act on now: a pending signal or
// an output that could not be written (a caller that can skip its safe
// points while there is nothing, dospc's emulated CPU, asks).
bool run_safe_point_due();
// The two causes the safe point acts on, for the simulated port layer,
// which looks at them before every access without a call (a call per
// access cost as much as the access itself): it takes them once.
struct RunEndCauses {
    const volatile std::sig_atomic_t& signal;  // run_signal_pending()
    const int& failed_outputs;                 // output_any_failed()'s count
};
RunEndCauses run_end_causes();
// run_safe_point_due(), looked at through the causes.
inline bool run_end_due(const RunEndCauses& causes) {
    return causes.signal != 0 || causes.failed_outputs != 0;
}

// How a fault of the process ends the run once the board is safe: by
// default the signal's own action ends the process; a program may name a
// status and a line for stderr instead (dospc's safety stop: the line for
// a signal must be a constant, as it is written inside the handler).
void run_set_fault_stop(int status, RunFaultLine line);

// A fault of the program ends the run from its handler, the board left
// safe first; an uncaught exception too. Installed by the process entry
// after the signals, and by the tests that want them.
void run_faults_install();
void run_faults_release();

// The test library's hold on the end: how the run leaves (nullptr: the
// process exits), and one reset of the end, the signals and the writer: no
// abort handler, no end under way, no pending signal, and after a run that
// left without ending the process, the signal mask as it was before.
void run_set_leave(RunLeave leave);
void run_test_reset();
