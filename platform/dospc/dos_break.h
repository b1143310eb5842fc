// Ctrl-C as DOS has it (dos_break.cpp).
#pragma once

#include <csignal>

// DOS break handling: the program's INT 23h runs at its next DOS call after
// Ctrl-C (SIGINT), as DOS does. Set up once after the host platform started.
void break_handling_start();
// Not 0 from the Ctrl-C until the program's INT 23h runs: the CPU looks at
// break_check_deadline before every block while it is.
const volatile std::sig_atomic_t* break_pending_flag();
inline bool break_pending() {
    return *break_pending_flag() != 0;
}
// Called before every block while a break is pending (dospc.cpp hands it
// to the CPU): a program that has made no DOS call within a second of the
// Ctrl-C, by the wall clock, is ended, as the host build ends on Ctrl-C
// (supplies off, status 128 + SIGINT).
void break_check_deadline();
// Runs the program's INT 23h in place of the DOS call being answered.
void run_break_handler();
