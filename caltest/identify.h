// What caltest finds out about the board, the POD in its socket and the
// computer, and the status panels at the right of the menu screen.
#pragma once

#include <stdint.h>

#include "run_state.h"

// Identification results as a fresh start has them.
void reset_identification(Identification& identification);

void measure_crystal(Identification& identification);
// fail: start-up found no board; a type-1 or type-5 POD is then not told apart.
void detect_pod_type(Identification& identification, bool fail);
void measure_io_speed(Identification& identification);

void draw_filter_switch_frame();
void draw_filter_switch_texts();
void draw_pod_type_digit(const Identification& identification);
void draw_io_speed_panel(const Identification& identification);
void draw_crystal_panel(const Identification& identification);
