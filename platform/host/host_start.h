// Start-up of the host platform (host_start.cpp): the process's own part
// (signals, the wake-up pipe, the faults) first, then the ports
// (host_ports_open), then what the program shows (the screen dump file, the
// terminal and its view), which the process entry defers, with the real
// card, to the program's first output, key read or file open, so that a
// program that claims its ports first (caltest) is refused before anything
// is shown.
#pragma once

#include <string>

// Called first of all by a process entry (host/main.cpp, dospc): a standard
// stream that the caller closed is opened on /dev/null before any other file
// is opened, so that no file the process opens (the wake-up pipe,
// the trace, the screen dump) lands on fd 0, 1 or 2: a closed stdin then
// reads as end of input, and a closed stdout or stderr swallows what goes
// there. False when /dev/null cannot be opened there.
bool host_open_closed_standard_streams();

// Signals and the wake-up pipe; false with a message when they cannot be set up.
bool host_start_process(std::string& error);
// All of the start-up not done yet (the process's part, the port layer's
// host_ports_start, the screen dump, the terminal and its view). False with
// a message for the user when something cannot be set up; then nothing has
// been drawn and the terminal is untouched.
bool host_start(std::string& error);
// The process entry leaves host_start to the program's first output, key
// read or file open (pc_console_write, pc_get_key, pc_read_line and the
// pc_file_open calls, implemented here).
void host_defer_start();
