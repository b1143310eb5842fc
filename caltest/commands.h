// The seven test commands of the menu. Each runs to its end and reports
// through the fail flag and its console messages; the command loop owns the
// variables passed by reference.
#pragma once

#include <stdint.h>

void test_all_inputs(uint8_t& fail_flag);                     // "1"
void set_vcc_voltage();                                       // "2"
void set_vpp_voltage();                                       // "3"
void pulse_all_outputs();                                     // "4"
void test_vcc_drivers(uint8_t& command_key);                  // "5"
void test_programmable_delay(uint8_t& command_key);           // "6"
void test_pod_functions(uint16_t pod_type, uint8_t& fail_flag);  // "7"
