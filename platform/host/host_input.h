// Keys and line input (host_input.cpp): pc_get_key and pc_read_line on bytes
// from a key source, by default the process's standard input (a terminal,
// one raw keystroke at a time, or a pipe or file). Before a key wait the
// terminal view is drawn and the screen dump appended to; a terminal is in
// raw key mode for one read.
#pragma once

#include <cstdint>

// One byte of input from wherever keys come from, -1 at end of input;
// raw_terminal: stdin is a terminal, to be read one keystroke at a time.
using KeySource = int (*)(bool raw_terminal);

// Stdin is a terminal, to be read one raw keystroke at a time (the start-up).
void input_start(bool stdin_is_terminal);
// pc_get_key and pc_read_line, which the process's start-up hands over to.
int16_t input_get_key();
int16_t input_read_line(char* buffer, uint16_t capacity);
// Keys from this source from now on; nullptr: from standard input. Clears
// the end of input seen and what was read ahead.
void input_set_key_source(KeySource source);
// dospc: Ctrl-C cuts a read that waits for input short (run_cut_waits), so
// that the DOS call gives way to the program's break at once. The reads
// below are pc_get_key and pc_read_line, and the further bytes of a line that
// a DOS program reads one at a time (without what a key read shows first);
// each returns false, its result untouched, when the wait was cut. A cut
// read is not the end of input.
bool input_get_key_unless_cut(int16_t& key);
bool input_read_line_unless_cut(char* buffer, uint16_t capacity, int16_t& result);
bool input_next_byte_of_line_unless_cut(int16_t& byte);
