// What caltest finds out about the board, the POD in its socket and the
// computer, and the status panels at the right of the menu screen.
#pragma once

#include <stdint.h>

extern int16_t crystal_ticks;     // start-up crystal measurement
extern uint16_t pod_type;         // 1 to 5
extern uint16_t reference_count;  // first poll count of a pass
extern uint16_t speed_count;      // the count io_speed is computed from
extern volatile float io_speed;   // speed count / 9, held in single precision

// Identification results as a fresh start has them.
void reset_identification();

void measure_crystal();
void detect_pod_type(uint8_t fail_flag);
void measure_io_speed();

void draw_filter_switch_frame();
void draw_filter_switch_texts();
void draw_pod_type_digit();
void draw_io_speed_panel();
void draw_crystal_panel();
