// The process's services for the rest of the host platform (console, keys,
// terminal view, files, the port layer, dospc): the pending signal, the
// wake-up pipe, and calls that process.cpp connects at start-up (hooks.cpp
// holds them), so that nothing here calls into the process directly.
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
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
// The status of a run whose trace or waveform file could not be written.
constexpr int HOST_OUTPUT_FAILED_STATUS = 2;

// The wake-up pipe: a signal handler calls host_wake to end a blocked wait
// (a key read, a blocked output) that polls host_wake_fd (-1 before the
// process opens it); the waiter empties it once woken.
bool host_wake_open();
void host_wake();
int host_wake_fd();
void host_wake_drain();

// What process.cpp connects (process_connect) before anything calls it.
struct HostProcessServices {
    // Acts on the pending signal as described above; does not return.
    void (*act_on_signal)();
    // Ends the run from wherever the program is: the abort handler leaves
    // the board safe, the terminal is restored, the files are closed, and
    // the process ends with the status. Does not return.
    void (*end_run)(int status);
    // Ends the process before the board is touched: the terminal restored,
    // the message on stderr, status 2. Does not return.
    void (*stop)(const std::string& message);
    // Before the program's first output, key read or file open: the rest of
    // a deferred start-up (host_start); a failure stops the process.
    void (*start_before_output)();
    // All bytes to fd, through short writes and EINTR. A signal that arrives
    // meanwhile is acted on even while the output blocks (a stopped
    // terminal, a full pipe): the abort handler runs and the process ends.
    // While the process ends after a signal, a blocked output is waited for
    // a bounded time only; a write error drops the rest.
    void (*write_all)(int fd, const char* bytes, size_t length);
};
extern HostProcessServices host_process_services;

[[noreturn]] inline void host_act_on_signal() {
    host_process_services.act_on_signal();
    std::abort();  // not reached
}
[[noreturn]] inline void host_end_run(int status) {
    host_process_services.end_run(status);
    std::abort();  // not reached
}
[[noreturn]] inline void host_stop(const std::string& message) {
    host_process_services.stop(message);
    std::abort();  // not reached
}
inline void host_start_before_output() {
    host_process_services.start_before_output();
}
inline void host_write_all(int fd, const char* bytes, size_t length) {
    host_process_services.write_all(fd, bytes, length);
}

// Redraws the terminal view when it is due, and restarts the count-down
// (terminal.cpp).
void host_view_poll();

inline void host_check_signal() {
    if (host_pending_signal != 0) host_act_on_signal();
    if (--host_view_countdown == 0) host_view_poll();
}
