// The process around the programs: start-up, the abort handler, signals,
// exit; and the in-process test mode.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "host.h"
#include "host_hooks.h"
#include "host_platform.h"
#include "host_ports.h"
#include "host_start.h"
#include "pc_services.h"

// The simulated machine is there in the build with the simulated board only;
// the in-process test mode (host_reset) exists there alone.
#if __has_include("sim.h")
#include "sim.h"
#define HOST_HAS_SIM 1
#endif

volatile std::sig_atomic_t host_pending_signal = 0;
bool host_process = false;

namespace {

void (*abort_handler)() = nullptr;
volatile std::sig_atomic_t fatal_in_progress = 0;

// Runs the program's abort handler once: it leaves the board safe.
void run_abort_handler() {
    void (*handler)() = abort_handler;
    abort_handler = nullptr;
    if (handler != nullptr) handler();
}

void on_stop_signal(int signal_number) {
    host_pending_signal = signal_number;
    input_wake_from_signal();
}

// A crash: leave the board safe and the terminal usable, then let the
// signal's default action end the process (the handler is reset).
void on_fatal_signal(int signal_number) {
    if (fatal_in_progress == 0) {
        fatal_in_progress = 1;
        run_abort_handler();
        terminal_restore();
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void on_terminate() {
    on_fatal_signal(SIGABRT);
}

void install_handlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked key read returns with EINTR
    action.sa_handler = on_stop_signal;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(signal_number, &action, nullptr);
    }
    action.sa_handler = on_fatal_signal;
    action.sa_flags = SA_RESETHAND;
    for (const int signal_number : {SIGFPE, SIGILL, SIGABRT}) {
        sigaction(signal_number, &action, nullptr);
    }
#ifndef __SANITIZE_ADDRESS__  // the address sanitizer reports these itself
    for (const int signal_number : {SIGSEGV, SIGBUS})
        sigaction(signal_number, &action, nullptr);
#endif
    // A closed stdout is no reason to end without leaving the board safe.
    std::signal(SIGPIPE, SIG_IGN);
    std::set_terminate(on_terminate);
}

// Ends the process. At the program's own end its last console text stays
// readable in the user's terminal; after a signal the terminal is only
// restored.
[[noreturn]] void end_process(int status, bool keep_screen_text) {
    files_close_all();
    std::fflush(stdout);
    if (keep_screen_text) {
        terminal_restore_keeping_text();
    } else {
        terminal_restore();
    }
    if (!host_process) throw HostExit{status};
    // A trace or waveform file that could not be written fails the run; a
    // signal's status stays, it came first.
    if (!host_ports_close() && status < 128) status = HOST_OUTPUT_FAILED_STATUS;
    std::exit(status);
}

}  // namespace

void pc_set_abort_handler(void (*handler)()) {
    abort_handler = handler;
}

void pc_exit(uint8_t status) {
    end_process(status, true);
}

void host_end_run(int status) {
    run_abort_handler();
    end_process(status, false);
}

void host_act_on_signal() {
    const int signal_number = host_pending_signal;
    host_pending_signal = 0;  // the abort handler's own port writes must not come back here
    run_abort_handler();
    end_process(128 + signal_number, false);
}

bool host_start(std::string& error) {
    const bool stdin_is_terminal = ::isatty(STDIN_FILENO) == 1;
    const bool stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
    const char* dump = std::getenv("TREVIK_SCREEN");
    if (dump != nullptr && *dump != '\0' && !screen_dump_open(dump, error)) return false;
    if (!input_setup_wake_pipe()) {
        error = "cannot create a pipe for the key input";
        return false;
    }
    host_process = true;
    screen_power_on();
    input_start(stdin_is_terminal);
    install_handlers();
    terminal_setup(stdin_is_terminal, stdout_is_terminal);
    if (stdout_is_terminal) view_start();
    return true;
}

#ifdef HOST_HAS_SIM
bool host_reset(const char* board_setting, const char* keys) {
    std::string error;
    if (!sim_configure(board_setting, error)) return false;
    sim_reset();
    host_process = false;
    host_pending_signal = 0;
    abort_handler = nullptr;
    screen_power_on();
    input_reset(keys);
    console_capture_reset();
    files_reset();
    return true;
}
#endif
