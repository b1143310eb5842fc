// The user's terminal as terminfo describes it (terminfo.cpp, on ncurses'
// libtinfo): the one file that reads the terminal's description. Every
// string comes back ready to write, padding applied; an empty string is a
// capability the terminal does not have.
#pragma once

#include <string>

// Reads the description of the terminal TERM names, for standard output.
// False, with the reason for the user, when there is none or when it cannot
// address the cursor (no full-screen view is possible there).
bool terminfo_load(std::string& why_not);

std::string terminfo_string(const char* name);
int terminfo_number(const char* name);  // -1 where the terminal has none
// A capability with one or two numeric parameters (cup, setaf, setab).
std::string terminfo_format(const char* name, int first, int second = 0);
