// The test interface of the host platform (host.h): the virtual PC put in
// test mode and looked into, on what the platform's files share.
#include <string>
#include <utility>

#include "host.h"
#include "host_platform.h"
#include "sim.h"

bool host_reset(const char* board_setting, const char* keys) {
    std::string error;
    if (!sim_configure(board_setting, error)) return false;
    sim_reset();
    process_test_mode();
    screen_power_on();
    input_reset(keys);
    console_capture_reset();
    files_reset();
    return true;
}

const std::string& host_console_output() {
    return console_captured();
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
    return input_keys_remaining();
}

void host_keys_from_stdin() {
    input_keys_from_stdin();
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
    process_install_signal_handlers();
}

void host_release_signals() {
    process_release_signal_handlers();
}
