// The I/O speed figure: the speed count divided by 9, held in single
// precision. Formed and compared with integer arithmetic only, so that the
// DOS programs run on a 386SX or 486SX without a coprocessor, with the
// results IEEE 754 floating point gives, bit for bit.
#pragma once

#include <stdint.h>

// The speed count as a double divided by 9.0, rounded to single precision:
// the IEEE 754 bits of that single.
uint32_t io_speed_of_count(uint16_t speed_count);

// Whether io_speed (single-precision bits, not negative), widened to
// double, is greater than the double 0.7: the panel then shows the figure,
// otherwise "Timer failure".
bool io_speed_above_threshold(uint32_t io_speed);
