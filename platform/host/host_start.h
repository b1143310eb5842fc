// Start-up of the host platform, called once by the process entry after
// host_ports_open: the screen dump file, signals, the terminal and its view.
#pragma once

#include <string>

// False with a message for the user when something cannot be set up; then
// nothing has been drawn and the terminal is untouched.
bool host_start(std::string& error);
