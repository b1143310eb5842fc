// The signals of a run (run_signals.cpp): the handlers of the signals from
// outside the program, the signal they note as pending, the wake-up pipe
// that ends a blocked wait, and the descriptors a signal makes non-blocking
// so that a blocked write returns. It calls nothing else of the platform:
// the end of the run (run_end.h) acts on what it notes, at a safe point.
#pragma once

#include <csignal>

// The handlers of a run: every catchable signal from outside whose default
// action ends or stops the process is noted and acted on at the next safe
// point, unless it was ignored when the process started (nohup, a
// background job of a shell), which it then stays; SIGPIPE and SIGXFSZ are
// ignored (a failed write is reported as such). Opens the wake-up pipe
// first; false when it cannot be opened.
bool run_signals_install();
// Every signal back to its default action (tests).
void run_signals_release();
// No pending signal, no cut, no descriptor left non-blocking (tests).
void run_signals_reset();

// Notes a signal from outside as a handler does: the first one is kept, a
// blocked write returns, a blocked wait wakes. Async-signal-safe.
void run_signal_note(int signal_number);
// The number of the first signal from outside that arrived, 0 while none
// is pending: the run ends with it.
int run_signal_pending();
// The same number where the port layer looks at it before every simulated
// access, without a call: it takes the reference once.
const volatile std::sig_atomic_t& run_signal_pending_flag();
// The pending signal, cleared (0 when none).
int run_signal_take();
// Whether the signal is one that run_signals_install notes.
bool run_signal_is_outside(int signal_number);
// A signal from outside that arrived while every signal is blocked (the
// end of the run) and waits to be delivered; 0 when none does.
// Async-signal-safe.
int run_signal_waiting();

// dospc's break: every wait for a key or an output gives way until the cut
// is cleared. run_cut_waits is async-signal-safe.
void run_cut_waits();
void run_clear_cut();
bool run_waits_cut();

// The wake-up pipe: run_wake (async-signal-safe) ends a blocked wait that
// polls run_wake_fd (-1 before it is opened); the waiter empties it.
void run_wake();
int run_wake_fd();
void run_wake_drain();

// The descriptor a write may block on now (-1: none): a signal that
// arrives meanwhile makes it non-blocking, so that the write returns.
void run_set_blocked_write(int fd);
// fd made non-blocking until run_restore_blocking (async-signal-safe).
void run_make_nonblocking(int fd);
void run_restore_blocking();
