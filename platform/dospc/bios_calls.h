// The BIOS calls the programs make (bios_calls.cpp).
#pragma once

#include <cstdint>

// The BIOS interrupts the programs call.
constexpr uint8_t INT_VIDEO = 0x10;
constexpr uint8_t INT_EQUIPMENT = 0x11;
constexpr uint8_t INT_TIME = 0x1A;

// INT 10h (video), 11h (equipment list), 1Ah (time of day), with the AX
// they were called with.
void answer_video(uint16_t ax);
void answer_equipment();
void answer_time(uint16_t ax);
