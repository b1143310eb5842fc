// The exit statuses the host platform and dospc end with, apart from the
// programs' own (caltest's 1 after "q", addrchg's 0 and 1, a DOS program's
// own status under dospc): one name each.
#pragma once

// Refused before anything ran (an argument, a TREVIK_* setting, an output
// file, the real card's ports), or an output file that could not be
// written in full.
constexpr int STATUS_FAILED = 2;
// dospc: the virtual PC stopped the DOS program (a safety stop).
constexpr int STATUS_RUN_STOPPED = 125;
// dospc: the DOS program refused before it ran (missing, unreadable, no
// .EXE, too large).
constexpr int STATUS_EXE_REFUSED = 126;
// Ended by signal N: STATUS_SIGNAL + N.
constexpr int STATUS_SIGNAL = 128;
