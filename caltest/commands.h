// The seven test commands of the menu. Each runs to its end and reports
// through the fail flag and its console messages; the command loop owns the
// variables passed by reference.
#pragma once

#include <stdint.h>

void test_all_inputs(uint8_t& fail_flag);                                // "1"
void set_vcc_voltage();                                                  // "2"
void set_vpp_voltage();                                                  // "3"
void pulse_all_outputs();                                                // "4"
void test_vcc_drivers(uint8_t& command_key);                             // "5"
void test_programmable_delay(uint8_t& command_key, uint8_t& fail_flag);  // "6"
void test_pod_functions(uint16_t pod_type, uint8_t& fail_flag);          // "7"

// Tells the user that a wait for the delay counter ran out of its bound (the
// counter never reported the end of its delay) and sets the fail flag.
void report_delay_counter_dead(uint8_t& fail_flag);
