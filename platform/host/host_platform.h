// The pieces of the host platform that its own source files share: the
// virtual PC's screen, the terminal, the key input and the file table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLUMNS = 80;
constexpr uint8_t ATTRIBUTE_PLAIN = 0x07;  // light grey on black

struct Cell {
    uint8_t character;
    uint8_t attribute;
};

// Text video memory (segments 0xB800 and 0xB000 both land here) and the
// BIOS cursor of page 0.
extern Cell screen_cells[SCREEN_ROWS][SCREEN_COLUMNS];
extern uint8_t cursor_row;
extern uint8_t cursor_column;

// Thrown by pc_exit (and by the signal path) in test mode.
struct HostExit {
    int status;
};

// True once the process entry has set up a real process (stdout, stdin,
// signals, the terminal view); false in in-process tests, where console
// output is captured, keys come from a queue and pc_exit throws HostExit.
extern bool host_process;

// Power-on screen: blanks in attribute 0x07, mode 3, cursor at the top left.
void screen_power_on();
// The console teletype: one byte at the BIOS cursor.
void teletype_byte(uint8_t byte);
// One row as UTF-8, code page 437 mapped as in the terminal view, NUL as a
// blank: always 80 characters.
std::string screen_row_text(int row);
// The 25 rows as UTF-8 text and a line "cursor ROW COL".
std::string screen_dump_text();
// The character of code page 437 byte b as UTF-8 (NUL as a blank).
const char* cp437_to_utf8(uint8_t byte);

// Terminal view (terminal.cpp).
void view_start();           // stdout is a terminal: alternate screen, first draw
void view_refresh();         // draws what changed, now
void view_refresh_if_due();  // draws when 50 ms have passed since the last draw
bool view_is_on();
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
// Records the terminal's settings and, while the view is on, stops the
// terminal echoing keys typed ahead into the view.
void terminal_setup(bool stdin_is_terminal, bool stdout_is_terminal);

// Keys (input.cpp).
void input_reset(const char* keys);  // in-process tests: queued keys, then end of input
size_t input_keys_remaining();       // queued keys no read has taken yet
void input_keys_from_stdin();        // tests: keys from the process's stdin from now on
void input_start(bool stdin_is_terminal);
// One byte of standard input as pc_get_key takes it (-1 at end of input),
// without what a key read shows first (the view drawn, the screen dump): the
// further bytes of a line that a DOS program reads one at a time (dospc).
int16_t input_next_byte_of_line();

// The wake-up pipe (process.cpp): a signal handler calls host_wake to end a
// blocked wait (a key read, a blocked output) that polls host_wake_fd (-1
// before start-up); the waiter empties it once woken.
void host_wake();
int host_wake_fd();
void host_wake_drain();

// Output (process.cpp): all bytes to fd, through short writes and EINTR. A
// signal that arrives meanwhile is acted on even while the output blocks (a
// stopped terminal, a full pipe): the abort handler runs and the process
// ends. While the process ends after a signal, a blocked output is waited
// for a bounded time only; a write error drops the rest.
void host_write_all(int fd, const char* bytes, size_t length);

// Files (files.cpp).
void files_reset();
void files_close_all();  // flushes every open file (exit)
// Tests: failures as a full disk, a bad sector or a bad handle would give
// them, after the count given (negative: never); a call at every open.
void files_fail_writes_after(long after_bytes);
void files_fail_reads_after(long after_bytes);
void files_fail_seek_after(long after_seeks);
void files_set_open_hook(std::function<void(const char* name, bool for_writing)> hook);

// Console capture (screen.cpp): the bytes written since host_reset.
void console_capture_reset();
const std::string& console_captured();

// The process in test mode (process.cpp): no real process around, no
// pending signal, no abort handler; and the signal handlers of a real run
// installed in it, or every signal back to its default.
void process_test_mode();
void process_install_signal_handlers();
void process_release_signal_handlers();

// The screen dump file named by TREVIK_SCREEN (screen.cpp).
bool screen_dump_open(const char* path, std::string& error);
void screen_dump_append();  // a write that fails ends the run (host_end_run)
// Closes the dump; false, after a line on stderr (once), when a write failed.
bool screen_dump_close();
