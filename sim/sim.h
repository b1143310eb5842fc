// The simulated machine behind the host platform's ports: a virtual clock,
// the colour adapter's status port and the programming board (host only).
//
// Every port access costs the simulated computer's I/O access time on the
// virtual clock; the board's delay counter, the BIOS tick count and the
// vertical retrace all run on that clock, so whatever the programs measure
// is exact and repeatable.
#pragma once

#include <cstdint>
#include <string>

// Sets the machine up from a TREVIK_BOARD setting: nullptr, "" or "sim" for
// the default board, "sim:OPTION,..." or "none". On a bad setting returns
// false and puts a message that names the fault and lists the valid options
// into error; nothing is changed then.
bool sim_configure(const char* setting, std::string& error);

// Back to the state of a fresh start with the given setting (tests).
void sim_reset();

// One line for the terminal view: that the board is simulated and how it
// is configured, e.g. "simulated board at 0x300: POD type 1, 5 MHz crystal,
// I/O 5.5 us".
std::string sim_describe();

// What a meter, oscilloscope or the POD's LEDs would show right now: supply
// levels and the pins at them, pulsing pins, lit LEDs. Empty when idle.
std::string sim_meter();

// The port bus: 0x3DA (retrace in bit 3), the board's 32 ports at its base,
// 0xFF from every other port. Each access advances the virtual clock.
uint8_t sim_port_in(uint16_t port);
void sim_port_out(uint16_t port, uint8_t value);
void sim_interrupts_mask();
void sim_interrupts_unmask();

// Virtual time since start, in nanoseconds.
uint64_t sim_now_ns();
// Moves virtual time forward (waiting for a key while paced).
void sim_advance_ns(uint64_t nanoseconds);

// BIOS tick count at the present virtual time: 1193182 / 65536 ticks a
// second since midnight, wrapping at 0x1800B0.
uint32_t sim_bios_ticks();

// TREVIK_TRACE: one line per port access or mask change; false when the
// file cannot be opened.
bool sim_trace_open(const char* path);
void sim_trace_close();  // flushes
