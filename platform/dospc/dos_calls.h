// The DOS calls the programs make (dos_calls.cpp).
#pragma once

#include <cstdint>

constexpr uint8_t INT_DOS = 0x21;

// Set up once after the host platform started: what standard input and
// output are (the console or a file).
void dos_calls_start();
// INT 21h.
void answer_dos();
// Any other call than a 3Fh read of standard input ends the line that such
// reads are taking one byte at a time.
void dos_line_ends();
