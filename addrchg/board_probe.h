// The probe of the programming board at a new base address.
#pragma once

#include <stdint.h>

// Writes the delay counter, waits 10000 counting steps, then writes 0 and 1
// to register 0 and reads each back; always both read-backs. Leaves 1 in
// register 0 and in pin register 14. Returns the probe flag: 0 when both
// read-backs matched, 1 when either did not.
uint16_t probe_board(uint16_t address);
