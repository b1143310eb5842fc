// The port trace: one line per board or empty-bus port access ("out 31D FF",
// "in 31D 01"), per mask change ("cli", "sti") and per POD LED change
// ("# LED PASS on"). A run of identical lines is written once, with " xN".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim.h"
#include "sim_internal.h"

namespace {

constexpr size_t LINE_CAPACITY = 64;
constexpr size_t FILE_BUFFER_LIMIT = 1 << 16;

FILE* trace_file = nullptr;
std::string* trace_capture = nullptr;
std::string file_buffer;

// The line of the run that is not written yet, and how often it came.
char pending_line[LINE_CAPACITY];
size_t pending_length = 0;
uint64_t pending_count = 0;

void write_file_buffer() {
    if (trace_file == nullptr || file_buffer.empty()) return;
    std::fwrite(file_buffer.data(), 1, file_buffer.size(), trace_file);
    std::fflush(trace_file);
    file_buffer.clear();
}

void emit(const char* text, size_t length) {
    if (trace_capture != nullptr) trace_capture->append(text, length);
    if (trace_file != nullptr) {
        file_buffer.append(text, length);
        if (file_buffer.size() >= FILE_BUFFER_LIMIT) write_file_buffer();
    }
}

void end_pending_run() {
    if (pending_count == 0) return;
    char line[LINE_CAPACITY + 32];
    int length;
    if (pending_count == 1) {
        length = std::snprintf(line, sizeof line, "%.*s\n", static_cast<int>(pending_length),
                               pending_line);
    } else {
        length = std::snprintf(line, sizeof line, "%.*s x%llu\n", static_cast<int>(pending_length),
                               pending_line, static_cast<unsigned long long>(pending_count));
    }
    emit(line, static_cast<size_t>(length));
    pending_count = 0;
    pending_length = 0;
}

void add_line(const char* text, size_t length) {
    if (length >= LINE_CAPACITY) length = LINE_CAPACITY - 1;
    if (pending_count != 0 && length == pending_length &&
        std::memcmp(text, pending_line, length) == 0) {
        ++pending_count;
        return;
    }
    end_pending_run();
    std::memcpy(pending_line, text, length);
    pending_length = length;
    pending_count = 1;
}

void close_at_exit() {
    sim_trace_close();
}

}  // namespace

bool sim_trace_active() {
    return trace_file != nullptr || trace_capture != nullptr;
}

void trace_access(bool is_out, uint16_t port, uint8_t value) {
    char line[LINE_CAPACITY];
    const int length =
        std::snprintf(line, sizeof line, "%s %03X %02X", is_out ? "out" : "in", port, value);
    add_line(line, static_cast<size_t>(length));
}

void trace_line(const char* text) {
    add_line(text, std::strlen(text));
}

bool sim_trace_open(const char* path) {
    sim_trace_close();
    trace_file = std::fopen(path, "w");
    if (trace_file == nullptr) return false;
    static bool exit_hook_installed = false;
    if (!exit_hook_installed) {
        // Every way out through exit() flushes the trace, also one that
        // the platform did not route through host_ports_close().
        std::atexit(close_at_exit);
        exit_hook_installed = true;
    }
    return true;
}

void sim_trace_flush() {
    end_pending_run();
    write_file_buffer();
}

void sim_trace_close() {
    end_pending_run();
    write_file_buffer();
    if (trace_file != nullptr) {
        std::fclose(trace_file);
        trace_file = nullptr;
    }
}

void sim_trace_capture(std::string* destination) {
    end_pending_run();
    trace_capture = destination;
}
