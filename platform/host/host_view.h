// The terminal view and the terminal's modes (host_terminal.cpp): the screen
// drawn in the user's terminal with what its terminfo description offers
// (terminfo.h), raw keys for one read, the user's settings put back on every
// way out (a cleanup of the end of the run). It reads the screen; its output
// goes through the run's writer (run_end.h).
#pragma once

#include <cstdint>

// Stdout is a terminal: the alternate screen (where it has one), the first
// draw. A terminal that cannot address the cursor (TERM dumb, unset or
// unknown) gets no view: one line on stderr says why, and the console's
// bytes go to stdout as to a pipe.
void view_start();
void view_refresh();         // draws what changed, now
void view_refresh_if_due();  // draws when 50 ms have passed since the last draw
bool view_is_on();
// True while the view cannot be seen (the terminal is smaller than the
// screen and its status line): keys are left unread until it can.
bool view_holds_keys();
// The program's own end leaves nothing of the view on the user's screen
// (dospc, after the user's Ctrl-C, as the host build's Ctrl-C does).
void view_keep_no_text_at_end();
// Keys from a terminal: non-canonical, no echo, for one read only.
void terminal_keys_raw();
void terminal_keys_cooked();
// Puts the user's terminal back as it was; async-signal-safe; idempotent.
void terminal_restore();
// The same at the program's own end; then, if the view was on, writes the
// text of the screen's rows from the top through the cursor's row to the
// user's screen, as a DOS console keeps it, so that the program's last
// messages stay readable. Nothing is written when those rows are blank.
void terminal_restore_keeping_text();
// Records the terminal's settings and stops the terminal echoing keys
// typed ahead, wherever standard output goes.
void terminal_setup(bool stdin_is_terminal);

// Port accesses left until the terminal view looks at the wall clock again;
// the port layers count it down and call view_poll at 0, so that a long
// command shows its progress.
extern uint32_t view_poll_countdown;
void view_poll();  // redraws when due and restarts the count-down
inline void view_count_port_access() {
    if (--view_poll_countdown == 0) view_poll();
}
