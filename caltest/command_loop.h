// caltest's main flow: start-up, the board check, and the command loop that
// draws the menu screen on every pass and runs one command per key.
#pragma once

#include <stdint.h>

extern uint8_t command_key;  // the key read at "Enter command " (commands 5 and 6 reuse it)
extern uint8_t fail_flag;    // set by a command that found a fault

// Writes 0 to both supply level registers: the board's safe state, on every
// way out of the program.
void supplies_off();

void start_up();
// One pass of the command loop. Returns 0 when the run is to end.
uint16_t command_pass();
// Runs the command of the key; keys that name no command run nothing.
void run_command(uint8_t key);
// The whole program: start-up, then passes until "q".
[[noreturn]] void run_caltest();
