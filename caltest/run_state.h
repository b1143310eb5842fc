// caltest's run state: everything one run of the program finds out and
// carries from pass to pass, in one place. run_caltest owns it and passes it
// to start-up, the command loop, the panels and the commands.
#pragma once

#include <stdint.h>

#include "keys.h"

// What start-up and each pass find out about the board, the POD in its
// socket and the computer.
struct Identification {
    int16_t crystal_ticks;     // the start-up crystal measurement
    uint16_t pod_type;         // 1 to 5
    uint16_t reference_count;  // the first poll count of a pass
    uint16_t speed_count;      // the count io_speed is computed from
    uint32_t io_speed;         // speed count / 9 in single precision, as its IEEE 754 bits
};

struct RunState {
    bool fail;         // a command found a fault: no PASS box, "Enter CR when Ready"
    Key command_key;   // the key read at "Enter command " (commands 5 and 6 read on into it)
    bool input_ended;  // a key read of the command loop itself met end of input
    Identification identification;
};

// The state of a fresh start, before the board is looked at.
void reset_run_state(RunState& state);
