// The terminal's modes (host_terminal.cpp): the user's settings recorded at
// the start, no echo of keys typed ahead while the program runs, raw keys
// for one read, and the user's settings put back on every way out (a
// cleanup of the end of the run). The view drawn in the terminal is
// host_view.h.
#pragma once

// Records the terminal's settings and stops the terminal echoing keys
// typed ahead, wherever standard output goes.
void terminal_setup(bool stdin_is_terminal);
// Keys from a terminal: non-canonical, no echo, for one read only.
void terminal_keys_raw();
void terminal_keys_cooked();
