// The test interface of the host platform (host_testing.h): the virtual PC
// put in test mode and looked into. Test mode is what this file installs
// through the platform's hooks: the console's sink, the key source, the way
// a run leaves at its end, and the file table's system calls, which fail
// here when a test asks them to.
#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>

#include "host_console.h"
#include "host_files.h"
#include "host_input.h"
#include "host_ports.h"
#include "host_screen.h"
#include "host_testing.h"
#include "run_end.h"
#include "sim.h"

namespace {

// What test mode holds: the console's bytes, the queued keys, and the file
// faults a test has armed. A count that is negative never runs out.
struct TestMode {
    std::string console;
    std::string keys;
    size_t next_key = 0;
    long write_failure_after = -1;  // bytes the files take before writes fail
    long read_failure_after = -1;   // bytes the files give before reads fail
    long seek_failure_after = -1;   // seeks that succeed before one fails, once
    bool close_fails = false;       // the next close fails, once
    std::function<void(const char*, bool)> open_hook;
};
TestMode test;

void capture_console(const char* bytes, uint16_t length) {
    test.console.append(bytes, length);
}

int queued_key(bool) {
    host_ports_key_wait_begin();
    const int byte =
        test.next_key < test.keys.size() ? static_cast<uint8_t>(test.keys[test.next_key++]) : -1;
    host_ports_key_wait_end(0);
    return byte;
}

void leave_by_throwing(int status) {
    run_test_reset();
    throw HostExit{status};
}

int open_for_test(const char* name, int flags) {
    if (test.open_hook) test.open_hook(name, (flags & O_ACCMODE) != O_RDONLY);
    return SYSTEM_FILE_CALLS.open(name, flags);
}

// A transfer cut to what the allowance leaves; false when nothing is left,
// and the call fails. spend() takes what was transferred off it.
bool within_allowance(long allowance, size_t& length) {
    if (allowance == 0) return false;
    if (allowance > 0 && length > static_cast<size_t>(allowance)) {
        length = static_cast<size_t>(allowance);
    }
    return true;
}
void spend(long& allowance, ssize_t transferred) {
    if (transferred > 0 && allowance > 0) allowance -= transferred;
}

// A read that ends where the allowance does; the next one fails.
ssize_t read_for_test(int fd, void* buffer, size_t length) {
    if (!within_allowance(test.read_failure_after, length)) {
        errno = EIO;
        return -1;
    }
    const ssize_t got = SYSTEM_FILE_CALLS.read(fd, buffer, length);
    spend(test.read_failure_after, got);
    return got;
}

// A write shortened to the allowance; the next one fails as on a full disk.
ssize_t write_for_test(int fd, const void* bytes, size_t length) {
    if (!within_allowance(test.write_failure_after, length)) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t written = SYSTEM_FILE_CALLS.write(fd, bytes, length);
    spend(test.write_failure_after, written);
    return written;
}

off_t seek_for_test(int fd, off_t offset, int whence) {
    if (test.seek_failure_after == 0) {
        test.seek_failure_after = -1;  // this one seek fails, the next ones work again
        errno = EBADF;
        return -1;
    }
    if (test.seek_failure_after > 0) --test.seek_failure_after;
    return SYSTEM_FILE_CALLS.seek(fd, offset, whence);
}

// The descriptor is closed either way, as a failed close(2) leaves it.
int close_for_test(int fd) {
    const int result = SYSTEM_FILE_CALLS.close(fd);
    if (!test.close_fails) return result;
    test.close_fails = false;
    errno = EIO;
    return -1;
}

constexpr FileSystemCalls TEST_FILE_CALLS = {open_for_test, read_for_test, write_for_test,
                                             seek_for_test, close_for_test};

}  // namespace

bool host_reset(const char* board_setting, const char* keys) {
    std::string error;
    if (!sim_configure(board_setting, error)) return false;
    sim_reset();
    run_test_reset();
    run_set_leave(leave_by_throwing);
    screen_power_on();
    test.keys = keys != nullptr ? keys : "";
    test.next_key = 0;
    input_set_key_source(queued_key);
    test.console.clear();
    console_set_sink(capture_console);
    files_close_all();
    test.write_failure_after = test.read_failure_after = test.seek_failure_after = -1;
    test.close_fails = false;
    test.open_hook = nullptr;
    files_use_calls(TEST_FILE_CALLS);
    return true;
}

const std::string& host_console_output() {
    return test.console;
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
    return screen_cursor_row();
}

int host_cursor_column() {
    return screen_cursor_column();
}

size_t host_keys_remaining() {
    return test.keys.size() - test.next_key;
}

void host_keys_from_stdin() {
    input_set_key_source(nullptr);
}

void host_inject_write_failure(long after_bytes) {
    test.write_failure_after = after_bytes < 0 ? -1 : after_bytes;
}

void host_inject_read_failure(long after_bytes) {
    test.read_failure_after = after_bytes < 0 ? -1 : after_bytes;
}

void host_inject_seek_failure(long after_seeks) {
    test.seek_failure_after = after_seeks < 0 ? -1 : after_seeks;
}

void host_inject_close_failure() {
    test.close_fails = true;
}

void host_set_file_open_hook(std::function<void(const char* name, bool for_writing)> hook) {
    test.open_hook = std::move(hook);
}

void host_catch_signals() {
    run_signals_install();
    run_faults_install();
}

void host_release_signals() {
    run_signals_release();
    run_faults_release();
}
