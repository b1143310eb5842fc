// Keys and line input (input.cpp): pc_get_key and pc_read_line on bytes
// from a key source, by default the process's standard input (a terminal,
// one raw keystroke at a time, or a pipe or file). What a key read shows
// first and the terminal's key modes are given to it at start-up.
#pragma once

#include <cstdint>

// One byte of input from wherever keys come from, -1 at end of input or
// HOST_KEY_WAIT_CUT; raw_terminal: stdin is a terminal, to be read one
// keystroke at a time.
using KeySource = int (*)(bool raw_terminal);

// What input needs from the rest of the platform, all optional (nullptr:
// nothing to do), given by the process at start-up.
struct InputConnections {
    void (*before_wait)();  // before the program waits for input: the view drawn, the screen dump
    void (*show)();         // after an echo, and when a wait is woken (a resize)
    void (*keys_raw)();     // around one read of a terminal: its key modes
    void (*keys_cooked)();
};

void input_start(bool stdin_is_terminal, const InputConnections& connections);
// Keys from this source from now on; nullptr: from standard input. Clears
// the end of input seen and what was read ahead.
void input_set_key_source(KeySource source);
// One byte of input as pc_get_key takes it (-1 at end of input), without
// what a key read shows first (the view drawn, the screen dump): the further
// bytes of a line that a DOS program reads one at a time (dospc).
int16_t input_next_byte_of_line();
