// The process around the programs, at the top of the host platform: it wires
// the start-up of the platform's parts (the signals and the wake-up pipe,
// the faults, the ports, the screen dump, the keys, the terminal and its
// view), connects the console's sink, and holds the part of the start-up
// that waits for the program's first output, key read or file open (the
// program's services of those, which hand over to the console, the keys and
// the files). Nothing calls up into it: the end of a run belongs to
// run_end.cpp, which every part reaches.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_console.h"
#include "host_files.h"
#include "host_input.h"
#include "host_ports.h"
#include "host_screen.h"
#include "host_start.h"
#include "host_terminal.h"
#include "host_view.h"
#include "pc_services.h"
#include "run_end.h"
#include "run_writer.h"

bool host_open_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) return false;  // the lowest free descriptor is this one
    }
    return true;
}

namespace {

struct Start {
    bool process_done = false;   // signals and the wake-up pipe are set up
    bool platform_done = false;  // the screen dump, the terminal and its view too
    bool deferred = false;       // the rest waits for the program's first output
};
Start start;

// The console's bytes in a real run: to stdout, or into the terminal view
// while it is on.
void console_out(const char* bytes, uint16_t length) {
    if (!view_is_on()) {
        run_write_all(STDOUT_FILENO, bytes, length);
    } else {
        view_refresh_if_due();
    }
}

// The rest of a start-up left to the program's first output, key read or
// file open, once.
void start_if_deferred() {
    if (!start.deferred) return;
    start.deferred = false;
    std::string error;
    if (!host_start(error)) run_end_with_message(STATUS_FAILED, RunBoard::made_safe, error);
}

}  // namespace

bool host_start_process(std::string& error) {
    if (start.process_done) return true;
    if (!run_signals_install()) {
        error = std::string("cannot create the pipe that wakes a wait for a signal: ") +
                std::strerror(errno);
        return false;
    }
    run_faults_install();
    console_set_sink(console_out);
    screen_power_on();
    start.process_done = true;
    return true;
}

bool host_start(std::string& error) {
    if (start.platform_done) return true;
    if (!host_start_process(error) || !host_ports_start(error)) return false;
    // After the privilege drop of host_ports_start, before the screen dump.
    files_look_up_inputs();
    const bool stdin_is_terminal = ::isatty(STDIN_FILENO) == 1;
    const bool stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
    const char* dump = std::getenv("TREVIK_SCREEN");
    if (dump != nullptr && *dump != '\0' && !screen_dump_open(dump, error)) return false;
    input_start(stdin_is_terminal);
    terminal_setup(stdin_is_terminal);
    if (stdout_is_terminal) view_start();
    start.platform_done = true;
    return true;
}

void host_defer_start() {
    start.deferred = true;
}

// The program's services that may be its first output, key read or file
// open: the start-up left to that moment comes first.
void pc_console_write(const char* bytes, uint16_t length) {
    start_if_deferred();
    console_write(bytes, length);
}

int16_t pc_get_key() {
    start_if_deferred();
    return input_get_key();
}

int16_t pc_read_line(char* buffer, uint16_t capacity) {
    start_if_deferred();
    return input_read_line(buffer, capacity);
}

namespace {

int16_t open_program_file(const char* name, FileAccess access) {
    start_if_deferred();
    int16_t handle = -1;
    files_open(name, access, handle);
    return handle;
}

}  // namespace

int16_t pc_file_open_read(const char* name) {
    return open_program_file(name, FileAccess::read);
}

int16_t pc_file_open_write(const char* name) {
    return open_program_file(name, FileAccess::write);
}

int16_t pc_file_open_read_write(const char* name) {
    return open_program_file(name, FileAccess::read_write);
}
