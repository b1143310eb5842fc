// The port trace: one line per board or empty-bus port access ("out 31D FF",
// "in 31D 01"), per mask change ("cli", "sti") and per POD LED change
// ("# LED PASS on"). A run of identical lines is written once, with " xN".
//
// A trace of a long command holds millions of accesses, so an access is
// compared with the run being folded as one number, and a line is formatted
// by hand only when the run ends.
#include <cstring>
#include <string>

#include "output_file.h"
#include "sim.h"
#include "sim_internal.h"

bool trace_on = false;

namespace {

constexpr size_t LINE_CAPACITY = 64;
// The run being folded: a port access as one number, or a text line.
constexpr uint32_t KEY_NONE = 0;
constexpr uint32_t KEY_ACCESS = 1u << 31;
constexpr uint32_t KEY_OUT = 1u << 30;
constexpr uint32_t KEY_TEXT = 1u << 29;

OutputFile trace_output{"TREVIK_TRACE", "trace file"};
std::string* trace_capture = nullptr;

uint32_t pending_key = KEY_NONE;
uint64_t pending_count = 0;
char pending_text[LINE_CAPACITY];
size_t pending_text_length = 0;

void update_trace_on() {
    trace_on = trace_output.fd >= 0 || trace_capture != nullptr;
}

constexpr char HEX[] = "0123456789ABCDEF";

// A port as at least three hex digits (four above 0xFFF), a byte as two.
char* put_port(char* out, uint32_t port) {
    if (port > 0xFFF) *out++ = HEX[port >> 12];
    *out++ = HEX[(port >> 8) & 0xF];
    *out++ = HEX[(port >> 4) & 0xF];
    *out++ = HEX[port & 0xF];
    return out;
}

char* put_byte(char* out, uint32_t value) {
    *out++ = HEX[(value >> 4) & 0xF];
    *out++ = HEX[value & 0xF];
    return out;
}

void end_pending_run() {
    if (pending_count == 0) return;
    // Formatted straight into the file's buffer: a long command's trace is
    // millions of these lines.
    char* const line = output_reserve(trace_output, LINE_CAPACITY + 32);
    char* out = line;
    if (pending_key & KEY_TEXT) {
        std::memcpy(out, pending_text, pending_text_length);
        out += pending_text_length;
    } else {
        if (pending_key & KEY_OUT) {
            *out++ = 'o';
            *out++ = 'u';
            *out++ = 't';
        } else {
            *out++ = 'i';
            *out++ = 'n';
        }
        *out++ = ' ';
        out = put_port(out, (pending_key >> 8) & 0xFFFF);
        *out++ = ' ';
        out = put_byte(out, pending_key & 0xFF);
    }
    if (pending_count > 1) {
        *out++ = ' ';
        *out++ = 'x';
        out = output_put_decimal(out, pending_count);
    }
    *out++ = '\n';
    if (trace_capture != nullptr) trace_capture->append(line, static_cast<size_t>(out - line));
    output_commit(trace_output, out);
    pending_count = 0;
    pending_key = KEY_NONE;
}

}  // namespace

void trace_access(bool is_out, uint16_t port, uint8_t value) {
    const uint32_t key =
        KEY_ACCESS | (is_out ? KEY_OUT : 0) | static_cast<uint32_t>(port) << 8 | value;
    if (key == pending_key) {
        ++pending_count;
        return;
    }
    end_pending_run();
    pending_key = key;
    pending_count = 1;
}

// count identical accesses, as count calls of trace_access make them.
void trace_access_repeated(bool is_out, uint16_t port, uint8_t value, uint64_t count) {
    if (count == 0) return;
    trace_access(is_out, port, value);
    pending_count += count - 1;
}

void trace_line(const char* text) {
    size_t length = std::strlen(text);
    if (length >= LINE_CAPACITY) length = LINE_CAPACITY - 1;
    if (pending_key == KEY_TEXT && length == pending_text_length &&
        std::memcmp(text, pending_text, length) == 0) {
        ++pending_count;
        return;
    }
    end_pending_run();
    std::memcpy(pending_text, text, length);
    pending_text_length = length;
    pending_key = KEY_TEXT;
    pending_count = 1;
}

bool sim_trace_open(const char* path, std::string& error) {
    sim_trace_close(nullptr);
    const bool opened = output_open(trace_output, path, error);
    update_trace_on();
    return opened;
}

void sim_trace_flush() {
    end_pending_run();
    output_flush(trace_output);
}

bool sim_trace_close(OutputReport* report) {
    end_pending_run();
    const bool written = output_close(trace_output, report);
    update_trace_on();
    return written;
}

void sim_trace_capture(std::string* destination) {
    end_pending_run();
    trace_capture = destination;
    update_trace_on();
}
