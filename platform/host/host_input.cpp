// Keys and line input: from the user's terminal (single raw keystrokes), from
// a pipe or file (one byte each), or from another key source (the tests'
// queue).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "host_console.h"
#include "host_input.h"
#include "host_ports.h"
#include "host_screen.h"
#include "host_terminal.h"
#include "host_view.h"
#include "monotonic.h"
#include "pc_services.h"
#include "run_end.h"

namespace {

constexpr int KEY_CTRL_Z = 0x1A;  // end of input for DOS
constexpr int KEY_CTRL_D = 0x04;  // end of input for a terminal
constexpr int KEY_BACKSPACE = 0x08;
constexpr int KEY_DELETE = 0x7F;
constexpr int INPUT_BUFFER_BYTES = 256;
// A read that a cut of the wait ended: no byte, and not the end of input.
// It never leaves this file: the reads that can be cut say so themselves.
constexpr int READ_CUT = -2;

int stdin_key(bool raw_terminal);

struct Input {
    bool stdin_is_terminal = false;
    bool ended = false;  // end of input seen: every later read gives -1 at once
    KeySource key_source = stdin_key;
    // What a read of standard input got beyond the byte it returned.
    uint8_t buffer[INPUT_BUFFER_BYTES];
    int length = 0;
    int position = 0;
};
Input input;

// Blocks (no CPU) until stdin has bytes, ends, or a signal arrives; acts on
// signals and terminal resizes while it waits. Keys typed ahead wait too
// while they are held (only the wake-up pipe is watched then). -1 at end of
// input.
int read_stdin_byte() {
    if (input.position < input.length && !view_holds_keys()) return input.buffer[input.position++];
    for (;;) {
        run_safe_point();
        if (run_waits_cut()) return READ_CUT;
        view_refresh();  // a resize redraws here
        const bool held = view_holds_keys();
        if (!held && input.position < input.length) return input.buffer[input.position++];
        pollfd watched[2] = {{held ? -1 : STDIN_FILENO, POLLIN, 0}, {run_wake_fd(), POLLIN, 0}};
        const int ready = ::poll(watched, watched[1].fd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (watched[1].fd >= 0 && (watched[1].revents & POLLIN) != 0) run_wake_drain();
        if (watched[0].revents == 0) continue;
        if ((watched[0].revents & POLLNVAL) != 0) return -1;  // stdin is not open
        const ssize_t got = ::read(STDIN_FILENO, input.buffer, INPUT_BUFFER_BYTES);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        if (got == 0) return -1;
        input.length = static_cast<int>(got);
        input.position = 1;
        return input.buffer[0];
    }
}

// One byte of standard input. The port layer hears how long the program
// waited, so a paced virtual clock can catch up.
int stdin_key(bool raw_terminal) {
    host_ports_key_wait_begin();
    const uint64_t start = monotonic_ns();
    if (raw_terminal) terminal_keys_raw();
    const int byte = read_stdin_byte();
    if (raw_terminal) terminal_keys_cooked();
    host_ports_key_wait_end(monotonic_ns() - start);
    return byte;
}

// One byte of input, -1 at end of input (sticky).
int next_input_byte(bool raw_terminal) {
    if (input.ended) return -1;
    const int byte = input.key_source(raw_terminal);
    if (byte == READ_CUT) return byte;
    // Ctrl-Z is end of input, as for a DOS console: nothing after it is read.
    if (byte < 0 || byte == KEY_CTRL_Z) {
        input.ended = true;
        return -1;
    }
    return byte;
}

// Everything the user should see before the program waits for input.
void before_input() {
    std::fflush(stdout);
    view_refresh();
    screen_dump_append();
}

void echo(uint8_t byte) {
    teletype_byte(byte);
}

// A line typed at the terminal, edited as DOS does: the characters appear at
// the cursor of the virtual screen, backspace takes the last one back, Enter
// ends the line (echoed as CR). Characters beyond the room are not taken.
int16_t read_terminal_line(char* buffer, uint16_t capacity) {
    uint16_t stored = 0;
    const uint16_t room = capacity == 0 ? 0 : static_cast<uint16_t>(capacity - 1);
    for (;;) {
        const int byte = next_input_byte(true);
        if (byte == READ_CUT) return READ_CUT;
        if (byte < 0 || byte == KEY_CTRL_D) {
            if (stored == 0) return -1;
            break;
        }
        if (byte == '\r' || byte == '\n') break;
        if (byte == KEY_BACKSPACE || byte == KEY_DELETE) {
            if (stored > 0) {
                --stored;
                echo('\b');
                echo(' ');
                echo('\b');
                view_refresh();
            }
            continue;
        }
        if (byte < 0x20 || stored >= room) continue;
        buffer[stored++] = static_cast<char>(byte);
        echo(static_cast<uint8_t>(byte));
        view_refresh();
    }
    echo('\r');
    if (capacity > 0) buffer[stored] = '\0';
    return 0;
}

// A line from a pipe or file: bytes up to LF, a CR before the LF dropped.
// Only what fits is stored; the rest of the line is read and dropped.
int16_t read_piped_line(char* buffer, uint16_t capacity) {
    int byte = next_input_byte(false);
    if (byte == READ_CUT) return READ_CUT;
    if (byte < 0) return -1;
    const uint16_t room = capacity == 0 ? 0 : static_cast<uint16_t>(capacity - 1);
    uint16_t stored = 0;
    bool last_stored_is_cr = false;
    while (byte >= 0 && byte != '\n') {
        last_stored_is_cr = false;
        if (stored < room) {
            buffer[stored++] = static_cast<char>(byte);
            last_stored_is_cr = byte == '\r';
        }
        byte = next_input_byte(false);
    }
    // The CR of a CR LF line end, when it was the last byte before the LF.
    if (byte == '\n' && last_stored_is_cr) --stored;
    if (capacity > 0) buffer[stored] = '\0';
    // Redirected input is echoed into the virtual screen only, not into the
    // console byte stream, as a redirected DOS console shows it.
    for (uint16_t i = 0; i < stored; ++i)
        echo(static_cast<uint8_t>(buffer[i]));
    echo('\r');
    return 0;
}

// One key as pc_get_key reads it; READ_CUT when the wait was cut.
int key_read() {
    before_input();
    return next_input_byte(input.stdin_is_terminal);
}

int line_read(char* buffer, uint16_t capacity) {
    before_input();
    if (input.stdin_is_terminal) return read_terminal_line(buffer, capacity);
    return read_piped_line(buffer, capacity);
}

}  // namespace

// The programs' own reads are never cut (nothing but dospc cuts a wait).
int16_t input_get_key() {
    const int key = key_read();
    return static_cast<int16_t>(key == READ_CUT ? -1 : key);
}

int16_t input_read_line(char* buffer, uint16_t capacity) {
    const int result = line_read(buffer, capacity);
    return static_cast<int16_t>(result == READ_CUT ? -1 : result);
}

bool input_get_key_unless_cut(int16_t& key) {
    const int got = key_read();
    if (got == READ_CUT) return false;
    key = static_cast<int16_t>(got);
    return true;
}

bool input_read_line_unless_cut(char* buffer, uint16_t capacity, int16_t& result) {
    const int got = line_read(buffer, capacity);
    if (got == READ_CUT) return false;
    result = static_cast<int16_t>(got);
    return true;
}

bool input_next_byte_of_line_unless_cut(int16_t& byte) {
    const int got = next_input_byte(input.stdin_is_terminal);
    if (got == READ_CUT) return false;
    byte = static_cast<int16_t>(got);
    return true;
}

void input_start(bool terminal) {
    input.stdin_is_terminal = terminal;
    input.ended = false;
}

void input_set_key_source(KeySource source) {
    input.key_source = source != nullptr ? source : stdin_key;
    input.ended = false;
    input.length = 0;
    input.position = 0;
}
