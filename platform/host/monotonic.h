// The host's one monotonic clock, in nanoseconds: the wall time that pacing,
// the terminal view's redraws, a key wait and the real card's BIOS ticks
// are measured on.
#pragma once

#include <time.h>

#include <cstdint>

inline uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}
