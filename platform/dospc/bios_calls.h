// The BIOS calls the programs make (bios_calls.cpp).
#pragma once

#include <cstdint>

// INT 10h (video), 11h (equipment list), 1Ah (time of day), with the AX
// they were called with.
void answer_video(uint16_t ax);
void answer_equipment();
void answer_time(uint16_t ax);
