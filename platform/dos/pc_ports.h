// Port I/O and interrupt masking of the MS-DOS build: single instructions,
// inlined, so that the I/O speed poll loop is two IN instructions, an
// increment and a test, with no call.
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
