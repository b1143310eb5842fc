// The emulated CPU and its memory (cpu.cpp, cpu_engine.cpp): what the
// services read and write of the program's registers and memory, and how a
// run is stopped.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "exe_loader.h"

// Real-mode memory: 640 KiB of RAM below the video memory at segment 0xA000.
// The emulated CPU sees one host array of 1 MiB, but for the two pages of
// text video memory at 0xB0000 and 0xB8000: both are the host screen's own
// video memory (host_screen.h), as on the host build.
constexpr uint32_t GUEST_MEMORY_BYTES = 0x100000;
constexpr uint16_t MEMORY_TOP_SEGMENT = 0xA000;
constexpr uint32_t VIDEO_MONOCHROME = 0xB0000;
constexpr uint32_t VIDEO_COLOUR = 0xB8000;
// The guest memory below the video pages, for the loader (the array of
// GUEST_MEMORY_BYTES, of which the two video pages are not used).
uint8_t* guest_memory();

// The byte of guest memory at a linear address (wrapping at 1 MiB, as on a
// real-mode PC with A20 off), as the emulated CPU sees it.
uint8_t& guest_byte_at(uint32_t address);
// The same at segment:offset, the offset wrapping at 64 KiB.
inline uint8_t& guest_byte(uint16_t segment, uint16_t offset) {
    return guest_byte_at((static_cast<uint32_t>(segment) << 4) + offset);
}

// What the run has done so far, for the benchmark (bench/dospc_rate.cpp).
struct CpuFigures {
    uint64_t port_accesses;
    uint64_t blocks;
    uint64_t calls;         // interrupts answered: DOS and BIOS calls
    uint64_t instructions;  // counted only after cpu_count_every_instruction
    uint64_t poll_passes;   // passes of poll loops made in one step with others
};
const CpuFigures& cpu_figures();
// Counts every instruction with a hook on each, which slows the emulation
// down several times: for the benchmark's instruction figure only. Asked
// for before cpu_run.
void cpu_count_every_instruction();
bool cpu_counting_instructions();

// The halves of a register's word (AH and AL of AX, say).
inline uint8_t high_byte(uint16_t word) {
    return static_cast<uint8_t>(word >> 8);
}
inline uint8_t low_byte(uint16_t word) {
    return static_cast<uint8_t>(word & 0xFF);
}

// Registers the services read and write: the 16-bit ones and the segments.
enum class Register : uint8_t { ax, bx, cx, dx, si, di, bp, sp, ds, es, cs, ss, ip, flags };
uint16_t cpu_get(Register which);
void cpu_set(Register which, uint16_t value);
void cpu_set_carry(bool carry);
// Three registers in one call of the emulator (the tick count's answer).
void cpu_set_ax_cx_dx(uint16_t ax, uint16_t cx, uint16_t dx);
// Linear address of the instruction that raised the interrupt being answered.
std::string cpu_position();
// A service wrote length bytes at segment:offset, the offset wrapping at
// 64 KiB as the service's writes wrap: what the emulator translated from
// those bytes is dropped, so that code there runs as it now stands.
void cpu_memory_written(uint16_t segment, uint16_t offset, uint32_t length);

// What the CPU hands over, so that it calls none of the services by name:
// each INT n (or CPU exception) with the AX it was raised with, IP past the
// INT instruction; and a look before every block of instructions runs while
// the flag each_block_wanted points to is not 0.
struct CpuServices {
    void (*answer)(uint8_t number, uint16_t ax);
    void (*each_block)();
    const volatile std::sig_atomic_t* each_block_wanted;
};
// Sets the CPU up for the loaded program and runs it until it ends through
// DOS (the process exits with its status) or the virtual PC stops it. The
// services are answered from the emulator's interrupt hook, inside the
// emulation, which goes on where the service leaves CS:IP.
[[noreturn]] void cpu_run(const ExeStart& start, const CpuServices& services);
// Ends the run at an interrupt nothing answers: a CPU exception, or a
// service the virtual PC does not offer.
[[noreturn]] void cpu_stop_at_interrupt(uint8_t number);

// Ends the run because of a fault: both supply level registers of the
// simulated board are written 0, the terminal is restored, the message goes
// to stderr and the process ends with STATUS_RUN_STOPPED.
[[noreturn]] void stop_run(const std::string& message);
// Ends the run at a service the virtual PC does not offer.
[[noreturn]] void stop_unhandled(uint8_t number);
