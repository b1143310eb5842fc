// Port I/O, interrupt masking and the BIOS tick count of the MS-DOS build:
// single instructions, inlined, so that the I/O speed poll loop is two IN
// instructions, an increment and a test, with no call, and the waits that
// poll the tick count call no function (which would store its return
// address on the stack at every poll: a slow store under dospc's emulator).
#pragma once

#include <stdint.h>

inline uint8_t pc_port_in(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void pc_port_out(uint16_t port, uint8_t value) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

inline void pc_interrupts_mask() {
    asm volatile("cli" : : : "memory");
}

inline void pc_interrupts_unmask() {
    asm volatile("sti" : : : "memory");
}

// BIOS time-of-day tick count: interrupt 0x1A, function 0.
inline uint32_t pc_bios_ticks() {
    uint16_t high;
    uint16_t low;
    asm volatile("int $0x1a" : "=c"(high), "=d"(low) : "a"(static_cast<uint16_t>(0x0000)) : "cc");
    return (static_cast<uint32_t>(high) << 16) | low;
}
