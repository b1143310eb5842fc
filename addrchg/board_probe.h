// The probe of the programming board at a new base address.
#pragma once

#include <stdint.h>

// Writes the delay counter, waits 10000 counting steps, then writes 0 and 1
// to register 0 and reads each back; always both read-backs. Leaves 1 in
// register 0 and in pin register 14.
enum class ProbeResult : uint8_t {
    found,      // both read-backs matched
    not_found,  // either did not: no board answers at the address
};
ProbeResult probe_board(uint16_t address);
