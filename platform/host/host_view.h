// The terminal view (host_view.cpp): the screen drawn in the user's
// terminal with what its terminfo description offers (terminfo.h), and put
// away on every way out (a cleanup of the end of the run). It reads the
// screen; its output goes through the run's writer (run_writer.h). The
// terminal's modes are host_terminal.h.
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
// The port layers' hook, at every port access, or once for count accesses
// made at once: every so many accesses the view looks at the wall clock and
// redraws when due, so that a long command shows its progress.
void view_port_accesses(uint32_t count);
// How many accesses may be made at once, told in one view_port_accesses,
// before the view looks at the clock again (at least 1).
uint32_t view_accesses_before_look();
