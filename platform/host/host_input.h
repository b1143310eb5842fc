// Keys and line input (host_input.cpp): pc_get_key and pc_read_line on bytes
// from a key source, by default the process's standard input (a terminal,
// one raw keystroke at a time, or a pipe or file). What a key read shows
// first and the terminal's key modes are given to it at start-up.
#pragma once

#include <cstdint>

// One byte of input from wherever keys come from, -1 at end of input;
// raw_terminal: stdin is a terminal, to be read one keystroke at a time.
using KeySource = int (*)(bool raw_terminal);

// What input needs from the rest of the platform, all optional (nullptr:
// nothing to do), given by the process at start-up.
struct InputConnections {
    void (*before_wait)();  // before the program waits for input: the view drawn, the screen dump
    void (*show)();         // after an echo, and when a wait is woken (a resize)
    bool (*keys_held)();    // true while keys are to wait unread (the view cannot be seen)
    void (*keys_raw)();     // around one read of a terminal: its key modes
    void (*keys_cooked)();
};

void input_start(bool stdin_is_terminal, const InputConnections& connections);
// Keys from this source from now on; nullptr: from standard input. Clears
// the end of input seen and what was read ahead.
void input_set_key_source(KeySource source);
// dospc: Ctrl-C cuts a read that waits for input short, so that the DOS
// call gives way to the program's break at once. input_cut_wait is
// async-signal-safe; whoever cut clears the cut (input_clear_cut). The reads
// below are pc_get_key and pc_read_line, and the further bytes of a line that
// a DOS program reads one at a time (without what a key read shows first);
// each returns false, its result untouched, when the wait was cut. A cut
// read is not the end of input.
void input_cut_wait();
void input_clear_cut();
bool input_get_key_unless_cut(int16_t& key);
bool input_read_line_unless_cut(char* buffer, uint16_t capacity, int16_t& result);
bool input_next_byte_of_line_unless_cut(int16_t& byte);
