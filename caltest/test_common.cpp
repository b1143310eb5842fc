// What the test commands share.
#include "board.h"
#include "commands.h"
#include "console.h"

void report_delay_counter_dead(uint8_t& fail_flag) {
    console_print("\n Timer failed: delay counter does not run out");
    fail_flag = 1;
}
