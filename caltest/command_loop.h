// caltest's main flow: start-up, the board check, and the command loop that
// draws the menu screen on every pass and runs one command per key.
#pragma once

#include <stdint.h>

#include "run_state.h"

void start_up(RunState& state);
// One pass of the command loop. Returns false when the run is to end.
bool command_pass(RunState& state);
// Runs the command of the key; keys that name no command run nothing.
void run_command(RunState& state);
// The whole program: start-up, then passes until "q".
[[noreturn]] void run_caltest();
