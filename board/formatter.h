// The formatter: formatted console output, the same on every platform.
//
// Conversions: %d (signed 16-bit), %X (unsigned 16-bit, upper-case hex, no
// leading zeros), %s, %W.Pf (a double, W and P optional, P at most 4) and %%.
// Integer arguments are passed as int (the promoted 16-bit value); "\n" goes
// out as CR LF. Output is unbuffered: every call reaches the console at once.
#pragma once

#include <stdint.h>

void console_print(const char* format, ...);

// Formats into buffer (NUL-terminated, at most capacity - 1 characters, "\n"
// kept as it is); returns the number of characters stored.
uint16_t format_text(char* buffer, uint16_t capacity, const char* format, ...);
