// Port I/O of the host build with the real card: each access is one inline
// in or out instruction on the port itself, so the I/O speed poll loop is two
// reads, an increment and a test with no call. The process gets the card's
// 32 ports from ioperm (host_ports.cpp); every other port faults.
#pragma once

#include <stdint.h>

#if !defined(__x86_64__) || !defined(__linux__)
#error "the build for the real card runs on x86-64 Linux only"
#endif
#ifndef __OPTIMIZE__
// The screen's status port is told apart at compile time (below), which needs
// the inlining and constant propagation of an optimised build.
#error "the build for the real card must be optimised (-O1 or more)"
#endif

#include "video_status.h"

// The host platform emulates the screen, so the retrace wait of the screen
// routines must not reach the real port: a read of the constant 0x3DA
// answers "in retrace" at once, without any I/O, and no computed port of the
// card is mistaken for it. This is the one place that answers it; a read of
// 0x3DA that is not a constant is a stray access and stops the program.
inline uint8_t pc_port_in(uint16_t port) {
    if (__builtin_constant_p(port) && port == PC_VIDEO_STATUS_PORT) return PC_VIDEO_STATUS_RETRACE;
    uint8_t value;
    __asm__ volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

inline void pc_port_out(uint16_t port, uint8_t value) {
    __asm__ volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

// A Linux process cannot mask interrupts: these mark the short timing
// sections and are where a signal that arrived meanwhile is acted on.
void pc_interrupts_mask();
void pc_interrupts_unmask();
