// The command line of the Linux programs (command_line.cpp), as GNU programs
// read theirs: --help and --version answered wherever they stand among the
// options, anything else refused with the synopsis, before the process does
// anything else (no port, no board, no terminal mode).
#pragma once

// What --help and --version say: the program's own name (for --version), the
// synopsis after the name it was started by, the line that says what it
// does and the lines that follow it; and what the first operand names
// (nullptr: the program takes none).
struct Usage {
    const char* name;
    const char* synopsis;
    const char* summary;
    const char* description;
    const char* operand;
};

// The usage of caltest and addrchg, each defined beside the process entry
// they share (caltest_usage.cpp, addrchg_usage.cpp).
extern const Usage program_usage;

// Reads the options: those in front of "--", and in a program that takes an
// operand, in front of the first operand (what follows it is the operand's).
// Returns -1 when the program is to run, argv[first_operand] being its first
// operand (argc when it takes none); otherwise the status to end with at
// once: 0 after --help (the usage on stdout) or --version, whichever of them
// comes first; 2 after an unknown option, an operand where the program takes
// none or none where it needs one (a line saying so and the synopsis on
// stderr), or a failed write of the answer.
int command_line_read(int argc, char** argv, const Usage& usage, int& first_operand);
// A message for the user on stderr, "NAME: TEXT".
void command_line_complain(const char* text);
