// The process around the programs, at the top of the host platform: it wires
// the start-up of the rooms (the signals and the wake-up pipe, the ports,
// the screen dump, the keys, the terminal and its view) and connects the
// console's sink and what a key read shows first. Nothing calls up into it:
// the end of a run belongs to run_end.cpp, which every room reaches.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "host_console.h"
#include "host_input.h"
#include "host_ports.h"
#include "host_screen.h"
#include "host_start.h"
#include "host_terminal.h"
#include "run_end.h"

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

// The console's bytes in a real run: to stdout, or into the terminal view
// while it is on.
void console_out(const char* bytes, uint16_t length) {
    if (!view_is_on()) {
        run_write_all(STDOUT_FILENO, bytes, length);
    } else {
        view_refresh_if_due();
    }
}

// Everything the user should see before the program waits for input.
void before_key_wait() {
    view_refresh();
    screen_dump_append();
}

// The rest of a start-up left to the program's first output.
void start_at_first_output() {
    std::string error;
    if (!host_start(error)) run_end_with_message(RUN_REFUSED_STATUS, RunBoard::made_safe, error);
}

}  // namespace

bool host_start_process(std::string& error) {
    if (process_started) return true;
    if (!run_wake_open()) {
        error = "cannot create a pipe for the key input";
        return false;
    }
    console_set_sink(console_out);
    screen_power_on();
    run_install_signal_handlers();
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
    input_start(stdin_is_terminal, {before_key_wait, view_refresh, view_holds_keys,
                                    terminal_keys_raw, terminal_keys_cooked});
    terminal_setup(stdin_is_terminal);
    if (stdout_is_terminal) view_start();
    platform_started = true;
    return true;
}

void host_defer_start() {
    run_set_first_output_step(start_at_first_output);
}
