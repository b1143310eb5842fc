// The simulated machine behind the host platform's ports: a virtual clock,
// the colour adapter's status port and the programming board (host only).
//
// Every port access costs the simulated computer's I/O access time on the
// virtual clock; the board's delay counter, the BIOS tick count and the
// vertical retrace all run on that clock, so whatever the programs measure
// is exact and repeatable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "output_file.h"

// Sets the machine up from a TREVIK_BOARD setting: nullptr, "" or "sim" for
// the default board, "sim:OPTION,..." or "none". On a bad setting returns
// false and puts one line into error that names the fault and points to
// caltest(1); nothing is changed then. On success the machine is reset.
// The options are the rows of the table in options.cpp; caltest(1)
// describes each.
bool sim_configure(const char* setting, std::string& error);

// Back to the state of a fresh start with the given setting (tests): clock
// and BIOS ticks at 0 (a virtual midnight), register 0 and the pin registers
// holding 1, both supply levels 0, the delay counter run out with 0xFF in its
// latch. The trace destination is kept.
void sim_reset();

// One line for the terminal view: that the board is simulated and how it
// is configured, e.g. "simulated board at 0x300: POD type 1, 5 MHz crystal,
// I/O 5.5 us".
std::string sim_describe();

// What a meter, oscilloscope or the POD's LEDs would show right now: supply
// levels and the pins at them, pulsing pins, lit LEDs. Empty when idle.
// E.g. "Vcc 6.4 V on pin 26", "Vcc 6.0 V on pin 24, Vpp 11.5 V",
// "Vpp 11.5 V, pins pulsing 5/11.5/5/0 V", "pin 1 pulsing 5/0 V",
// "POD LED: PASS".
std::string sim_meter();

// The board's base port as configured (0x300 when there is no card): where
// a caller outside the programs (dospc) finds the supply level registers.
uint16_t sim_board_base();

// The port bus: 0x3DA (retrace in bit 3), the board's 32 ports at its base,
// 0xFF from every other port. Each access advances the virtual clock.
uint8_t sim_port_in(uint16_t port);
void sim_port_out(uint16_t port, uint8_t value);
// The coming reads of a port, made back to back with nothing between them:
// how many of them (at most `most`) return the value the first one returns,
// which goes into value, without reading. 0 where the machine cannot tell
// without reading: a read that changes the board, the retrace, a test's
// access hook.
uint64_t sim_port_in_unchanged(uint16_t port, uint64_t most, uint8_t& value);
// Makes count back-to-back reads of a port in one step, the machine left as
// the reads one by one leave it: the clock, the trace with its fold count.
void sim_port_in_repeat(uint16_t port, uint64_t count);
void sim_interrupts_mask();
void sim_interrupts_unmask();

// Virtual time since start, in nanoseconds.
uint64_t sim_now_ns();
// Moves virtual time forward (waiting for a key while paced).
void sim_advance_ns(uint64_t nanoseconds);

// BIOS tick count at the present virtual time: 1193182 / 65536 ticks a
// second since midnight, wrapping at 0x1800B0.
uint32_t sim_bios_ticks();

// The files written while the machine runs, through the one output writer
// (output_file.h): regular files only, no two outputs one file. On failure
// the open puts a message for the user into error: "TREVIK_TRACE: cannot
// write the trace file 'PATH': REASON". A write that fails is counted in
// output_any_failed(); closing gives the line that reports it (report may
// be nullptr), once.
//
// TREVIK_TRACE: one line per port access or mask change.
bool sim_trace_open(const char* path, std::string& error);
bool sim_trace_close(OutputReport* report);  // flushes; false when a write to the file failed
void sim_trace_flush();                      // ends a folded run and writes what is buffered

// TREVIK_VCD: a Value Change Dump of what a probe on the board would see, in
// virtual time (timescale 1 us): 1-bit wires pin1 to pin28 (the level the
// socket pin shows), vcc_on and vpp_on (the supply's level register is not
// 0), reg0 (register 0 is not at level 0), led_pass, led_program, led_fail
// (a type-1 POD's LEDs), delay_run_out (REG_DELAY bit 0) and
// interrupts_masked. Open it after sim_configure(); sim_reset() ends it.
bool sim_vcd_open(const char* path, std::string& error);
bool sim_vcd_close(OutputReport* report);  // ends the dump at the present time; false as above

// Test support.
// Trace lines also go to *destination (nullptr: no more); the run being
// folded is ended first, so the previous destination is complete.
void sim_trace_capture(std::string* destination);
// What a register last had written (REG_DELAY: the byte in its latch).
uint8_t sim_register(uint16_t offset);
bool sim_interrupts_masked();
uint64_t sim_io_ns();
// Writes what the waveform holds buffered, now.
void sim_vcd_flush();
// Called after every traced port access (board and empty bus); a test may
// move the clock from it.
void sim_set_access_hook(std::function<void(bool is_out, uint16_t port, uint8_t value)> hook);

// The program is blocked waiting for a key: nothing pulses meanwhile.
void sim_set_waiting_for_key(bool waiting);
