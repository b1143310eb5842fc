// What the port layer calls back into the rest of the host platform.
//
// The port layer calls host_check_signal() on every port access. It costs a
// read of one flag and a count-down: when a signal from outside has arrived
// (SIGINT, SIGTERM, SIGHUP, SIGUSR1, any other whose default action would end
// the process), every signal is blocked, the program's abort handler runs (it
// writes 0 to the supply level registers), the terminal is restored,
// host_ports_close() runs and the process ends with status 128 + the number
// of the first signal that arrived; and every few
// thousand accesses the terminal view checks whether 50 ms of wall time have
// passed since it was last drawn, so a long command shows its progress.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

// The number of the first signal that arrived, 0 while none is pending.
extern volatile std::sig_atomic_t host_pending_signal;
// Set by a signal handler of a process entry that does not end on that
// signal (dospc: Ctrl-C is the DOS program's break, run at its next DOS
// call): a key or line read that is waiting for input gives up and returns
// HOST_KEY_WAIT_CUT, which does not count as the end of input. Whoever sets
// it clears it.
extern volatile std::sig_atomic_t host_key_wait_cut;
constexpr int16_t HOST_KEY_WAIT_CUT = -2;
// Port accesses left until the terminal view looks at the wall clock again.
extern uint32_t host_view_countdown;

// Acts on the pending signal as described above; does not return.
[[noreturn]] void host_act_on_signal();
// Ends the run from wherever the program is: the abort handler leaves the
// board safe, the terminal is restored, the files are closed, and the
// process ends with the status.
[[noreturn]] void host_end_run(int status);
// The status of a run whose trace or waveform file could not be written.
constexpr int HOST_OUTPUT_FAILED_STATUS = 2;
// Ends the process before the board is touched: the terminal restored, the
// message on stderr, status 2.
[[noreturn]] void host_stop(const std::string& message);
// Before the program's first output, key read or file open: the rest of a
// deferred start-up (host_start); a failure stops the process.
void host_start_before_output();
// Redraws the terminal view when it is due, and restarts the count-down.
void host_view_poll();

inline void host_check_signal() {
    if (host_pending_signal != 0) host_act_on_signal();
    if (--host_view_countdown == 0) host_view_poll();
}
