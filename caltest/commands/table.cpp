// The command table, and what the commands share.
#include "commands.h"

#include "formatter.h"

constinit const Command COMMANDS[COMMAND_COUNT] = {
    {'1', "1 = test all inputs for shorts, functionality", test_all_inputs},
    {'2', "2 = set Vcc voltage", set_vcc_voltage},
    {'3', "3 = set Vpp voltage", set_vpp_voltage},
    {'4', "4 = pulse all outputs", pulse_all_outputs},
    {'5', "5 = test Vcc drivers", test_vcc_drivers},
    {'6', "6 = test programmable delay", test_programmable_delay},
    {POD_COMMAND_KEY, "7 = test POD functions, type ", test_pod_functions},
};

void report_delay_counter_dead(RunState& state) {
    console_print("\n Timer failed: delay counter does not run out");
    state.fail = true;
}
