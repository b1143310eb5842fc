// The new base address: the conversion of the typed line and the range test.
#pragma once

#include <stdint.h>

// The entry array: at most 9 typed characters and the terminating NUL.
constexpr uint16_t ENTRY_SIZE = 10;

// The typed line as a hexadecimal number: leading white space, an optional
// sign, an optional "0x", hex digits up to the first other character, in
// 32-bit arithmetic without overflow test; the low 16 bits of the result.
// A line without any digit gives 0.
uint16_t convert_address(const char* line);

// Whether the board's 32 ports can sit at the address: 0x200 to 0x3FF and a
// multiple of 32, so that address to address + 0x1F stays in 0x200 to 0x3FF.
bool address_possible(uint16_t address);
