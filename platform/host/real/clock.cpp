// The BIOS tick count of the build for the card: the monotonic clock counted
// in ticks of the PC's timer, 1193182 / 65536 Hz (about 18.2065 a second).
#include "monotonic.h"
#include "pc_services.h"

uint32_t pc_bios_ticks() {
    const uint64_t now_ns = monotonic_ns();
    // The timer's input clock counted since the clock's start, in 64 bits
    // (enough for 490000 years), then divided down to ticks.
    const uint64_t timer_clocks =
        now_ns / 1000000000u * 1193182u + now_ns % 1000000000u * 1193182u / 1000000000u;
    // The count runs on without a midnight wrap: callers use the low 16 bits
    // of a difference, which stay continuous.
    return static_cast<uint32_t>(timer_clocks / 65536u);
}
