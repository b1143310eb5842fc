// The command line of the Linux programs (command_line.cpp): --help and
// --version answered, anything else refused with the usage, before the
// process does anything else (no port, no board, no terminal mode).
#pragma once

// What --help says: the synopsis after the program's name, and the lines
// that follow it; and what the first operand names (nullptr: the program
// takes none).
struct Usage {
    const char* synopsis;
    const char* description;
    const char* operand;
};

// Reads the options in front of the operands. Returns -1 when the program
// is to run, argv[first_operand] being its first operand (argc when it
// takes none); otherwise the status to end with at once: 0 after --help
// (the usage on stdout) or --version, 2 after an unknown option, an operand
// where the program takes none or none where it needs one (a line saying so
// and the synopsis on stderr), or a failed write of the answer.
int command_line_read(int argc, char** argv, const Usage& usage, int& first_operand);
// A message for the user on stderr, "NAME: TEXT".
void command_line_complain(const char* text);
