// The formatter: formatted console output, the same on every platform.
//
// Conversions: %d (signed 16-bit), %X (unsigned 16-bit, upper-case hex, no
// leading zeros), %s, %W.Pf and %%. Integer arguments are passed as int
// (the promoted 16-bit value). %W.Pf (W and P optional; P is cut to 4, and
// is 6 when not given) takes a single-precision value as its IEEE 754 bits,
// a uint32_t, and prints it as printf prints that value widened to double;
// values of 2^32 / 10^P or more, infinities and NaNs print as
// (2^32 - 1) / 10^P. "\n" goes out as CR LF.
// Output is unbuffered: every call reaches the console at once.
#pragma once

#include <stdint.h>

void console_print(const char* format, ...);

// Formats into buffer (NUL-terminated, at most capacity - 1 characters, "\n"
// kept as it is); returns the number of characters stored.
uint16_t format_text(char* buffer, uint16_t capacity, const char* format, ...);
