// Start-up of the host platform, called once by the process entry after
// host_ports_open: the screen dump file, signals, the terminal and its view.
#pragma once

#include <string>

// Called first of all by a process entry (host/main.cpp, dospc): a standard
// stream that the caller closed is opened on /dev/null before any other file
// is opened, so that no file the process opens (the wake-up pipe,
// the trace, the screen dump) lands on fd 0, 1 or 2: a closed stdin then
// reads as end of input, and a closed stdout or stderr swallows what goes
// there. False when /dev/null cannot be opened there.
bool host_open_closed_standard_streams();

// False with a message for the user when something cannot be set up; then
// nothing has been drawn and the terminal is untouched.
bool host_start(std::string& error);
