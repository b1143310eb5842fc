// The seven test commands of the menu, one table that the menu screen and
// the dispatch both read. Every command has the same signature: it runs to
// its end on the run state, sets state.fail when it finds a fault, and
// reports through its console messages.
#pragma once

#include <stdint.h>

#include "run_state.h"

using CommandHandler = void (*)(RunState& state);

struct Command {
    char key;               // typed at "Enter command "
    const char* menu_text;  // its line on the menu screen
    CommandHandler run;
};

constexpr uint16_t COMMAND_COUNT = 7;
// In menu order: COMMANDS[i] on row FIRST_MENU_ROW + i from MENU_COLUMN.
extern const Command COMMANDS[COMMAND_COUNT];
constexpr int16_t FIRST_MENU_ROW = 5;
constexpr int16_t MENU_COLUMN = 3;
// The POD test's key: the POD type digit follows the text of its menu line.
constexpr char POD_COMMAND_KEY = '7';

// The handlers, each in the file named for what it tests.
void test_all_inputs(RunState& state);          // "1", inputs.cpp
void set_vcc_voltage(RunState& state);          // "2", supplies.cpp
void set_vpp_voltage(RunState& state);          // "3", supplies.cpp
void pulse_all_outputs(RunState& state);        // "4", outputs.cpp
void test_vcc_drivers(RunState& state);         // "5", outputs.cpp
void test_programmable_delay(RunState& state);  // "6", delay.cpp
void test_pod_functions(RunState& state);       // "7", pod.cpp

// Tells the user that a wait for the delay counter ran out of its bound (the
// counter never reported the end of its delay) and sets the fail flag.
void report_delay_counter_dead(RunState& state);
