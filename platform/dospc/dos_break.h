// Ctrl-C as DOS has it (dos_break.cpp).
#pragma once

#include <csignal>

// DOS break handling: the program's INT 23h runs at its next DOS call after
// Ctrl-C (SIGINT), as DOS does. Set up once after the host platform started.
void break_handling_start();
// Ctrl-C has come and the program's INT 23h has not run yet.
extern volatile std::sig_atomic_t dos_break_seen;
inline bool break_pending() {
    return dos_break_seen != 0;
}
// Called before every block while a break is pending (dospc.cpp hands it
// to the CPU): a program that
// has made no DOS call for a second since is ended, as the host build ends
// on Ctrl-C (supplies off, status 128 + SIGINT).
void break_check_deadline();
// Runs the program's INT 23h in place of the DOS call being answered.
void run_break_handler();
