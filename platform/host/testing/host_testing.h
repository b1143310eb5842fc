// Test support of the host platform: the whole virtual PC in-process, for
// unit tests of the programs and of the platform itself. It lives apart from
// the platform's own files, which never include it; the build with the
// simulated board alone has it (host_testing.cpp beside this file).
//
// After host_reset the platform runs in test mode: console output is
// captured instead of written to stdout, keys come from the queue given to
// host_reset and then end of input, nothing is drawn to a terminal, and
// pc_exit throws HostExit instead of ending the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host_screen.h"  // cp437_to_utf8

// Thrown by pc_exit (and by the signal path) in test mode.
struct HostExit {
    int status;
};

// A fresh virtual PC: the simulated board configured from the setting (as
// TREVIK_BOARD would be: nullptr, "", "sim", "sim:OPTION,...", "none") and
// reset, the power-on screen (blanks in 0x07, cursor at 0,0, mode 3), the
// keys queued and then end of input, console capture cleared, no abort
// handler, no open files, no injected write, read, seek or close failure, no
// file open hook. Returns false (and leaves the board as it was) when the board
// setting is refused.
bool host_reset(const char* board_setting, const char* keys);

// Bytes written to the console since host_reset (what a redirected stdout
// would receive).
const std::string& host_console_output();

// Text video memory and the BIOS cursor, 0-based.
uint8_t host_screen_char(int row, int column);
uint8_t host_screen_attribute(int row, int column);
// One row as UTF-8, code page 437 mapped as in the terminal view, NUL as a
// blank: always 80 characters.
std::string host_screen_row_text(int row);
// What TREVIK_SCREEN appends at a key read: the 25 rows and "cursor ROW COL".
std::string host_screen_dump();
int host_cursor_row();
int host_cursor_column();

// Keys queued by host_reset that no read has taken yet.
size_t host_keys_remaining();

// From now until the next host_reset, keys and lines come from the process's
// stdin (a pipe or file the test puts on fd 0), read as a real run reads them.
void host_keys_from_stdin();

// File writes fail (as a full disk would) once this many more bytes have
// reached the files; a negative count switches the failure off.
void host_inject_write_failure(long after_bytes);

// File reads fail (as a bad sector would, or a file cut short meanwhile)
// once this many more bytes have been read from the files (read ahead into
// a handle's buffer included); a negative count switches the failure off.
void host_inject_read_failure(long after_bytes);

// Installs the signal handlers of a real run in this process: a signal is
// then acted on as in a real run, ending with HostExit. host_reset keeps
// them; host_release_signals puts every signal back to its default action.
void host_catch_signals();
void host_release_signals();

// The one seek after this many more successful ones fails (as a bad handle
// or an unreachable offset would); a negative count switches it off.
void host_inject_seek_failure(long after_seeks);

// The next file close fails (as a network file system can report a write
// that failed late); the file is closed all the same.
void host_inject_close_failure();

// Called at every file open, before the file is opened, until the next
// host_reset: a test changes the file there as another process would.
void host_set_file_open_hook(std::function<void(const char* name, bool for_writing)> hook);
