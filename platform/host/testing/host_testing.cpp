// The test interface of the host platform (host.h): the virtual PC put in
// test mode and looked into. Test mode is what this file installs through
// the platform's hooks: the console's sink, the key source and the way a
// run leaves the door.
#include <string>
#include <utility>

#include "host.h"
#include "host_console.h"
#include "host_files.h"
#include "host_input.h"
#include "host_ports.h"
#include "host_screen.h"
#include "run_end.h"
#include "sim.h"

namespace {

std::string console_capture;
std::string queued_keys;
size_t queued_position = 0;

void capture_console(const char* bytes, uint16_t length) {
    console_capture.append(bytes, length);
}

int queued_key(bool) {
    host_ports_key_wait_begin();
    const int byte = queued_position < queued_keys.size()
                         ? static_cast<uint8_t>(queued_keys[queued_position++])
                         : -1;
    host_ports_key_wait_end(0);
    return byte;
}

void leave_by_throwing(int status) {
    run_resume_after_leave();
    throw HostExit{status};
}

}  // namespace

bool host_reset(const char* board_setting, const char* keys) {
    std::string error;
    if (!sim_configure(board_setting, error)) return false;
    sim_reset();
    run_test_reset();
    run_set_leave(leave_by_throwing);
    screen_power_on();
    queued_keys = keys != nullptr ? keys : "";
    queued_position = 0;
    input_set_key_source(queued_key);
    console_capture.clear();
    console_set_sink(capture_console);
    files_reset();
    return true;
}

const std::string& host_console_output() {
    return console_capture;
}

uint8_t host_screen_char(int row, int column) {
    return screen_cells[row][column].character;
}

uint8_t host_screen_attribute(int row, int column) {
    return screen_cells[row][column].attribute;
}

std::string host_screen_row_text(int row) {
    return screen_row_text(row);
}

std::string host_screen_dump() {
    return screen_dump_text();
}

int host_cursor_row() {
    return cursor_row;
}

int host_cursor_column() {
    return cursor_column;
}

size_t host_keys_remaining() {
    return queued_keys.size() - queued_position;
}

void host_keys_from_stdin() {
    input_set_key_source(nullptr);
}

void host_inject_write_failure(long after_bytes) {
    files_fail_writes_after(after_bytes);
}

void host_inject_read_failure(long after_bytes) {
    files_fail_reads_after(after_bytes);
}

void host_inject_seek_failure(long after_seeks) {
    files_fail_seek_after(after_seeks);
}

void host_set_file_open_hook(std::function<void(const char* name, bool for_writing)> hook) {
    files_set_open_hook(std::move(hook));
}

void host_catch_signals() {
    run_install_signal_handlers();
}

void host_release_signals() {
    run_release_signal_handlers();
}
