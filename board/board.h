// The programming board: its registers, the address block that holds its
// base port, the register primitives and the timing routines on the board's
// delay counter. This module is the only code of caltest that reads or
// writes the board's ports or masks interrupts.
#pragma once

#include <stdint.h>

// Register offsets from the base port.
constexpr uint16_t REG_ZERO = 0x00;    // register 0: presence test, POD control
constexpr uint16_t REG_PIN_FIRST = 1;  // pin register n is socket pin n
constexpr uint16_t REG_PIN_LAST = 28;
constexpr uint16_t REG_DELAY = 0x1D;      // delay counter: load byte; bit 0 = run out
constexpr uint16_t REG_VCC_LEVEL = 0x1E;  // Vcc supply: 0 off, 1, 0x9E
constexpr uint16_t REG_VPP_LEVEL = 0x1F;  // Vpp supply: 0 off, 1, 0xCE
constexpr uint16_t BOARD_PORT_COUNT = 32;

// Values written to register 0 and the pin registers.
enum PinLevel : uint8_t { PIN_LOW = 0, PIN_HIGH = 1, PIN_VCC = 2, PIN_VPP = 3 };

// The address block: eleven bytes of initialised data in caltest's image.
// addrchg finds it in the executable file by its marker and rewrites the
// base-port word right behind it.
struct __attribute__((packed)) AddressBlock {
    uint8_t marker[6];     // "300HEX", no terminator
    uint16_t base_port;    // little endian, 0x0300 as delivered
    uint16_t poll_count;   // result of the last measure_poll_count
    uint8_t fast_crystal;  // bit 0: the delay counter runs on the fast crystal
};
static_assert(sizeof(AddressBlock) == 11, "the address block has no gaps");

// Volatile: base_port is read from the loaded image at every port access and
// never folded into the code, so a rewritten word takes effect at next start.
extern volatile AddressBlock address_block;

// Register primitives: exactly the port traffic named, nothing else.
void port_out(uint16_t offset, uint16_t value);  // writes the low byte
uint16_t port_in_bit(uint16_t offset);           // bit 0 of one read
uint16_t pin_reads_low(uint16_t offset);         // writes 1, reads; 1 when bit 0 reads 0

// Timing routines on REG_DELAY, counts in delay units of 0.1 ms on the slow
// crystal.
uint16_t measure_poll_count();
uint16_t measure_crystal_ticks();
void timed_pulse(uint16_t count, uint16_t offset, uint16_t first_value, uint16_t final_value);

// A wait for the delay counter to report run out gives up once it has made
// DELAY_WAIT_BOUND reads of REG_DELAY and DELAY_WAIT_TICKS BIOS ticks have
// passed since it began, whichever comes later. The longest single delay the
// programs load is 256 clocks, 25.6 ms; 3 ticks are at least 110 ms however
// fast the computer reads (at half a microsecond per ISA read the reads alone
// last 100 ms), and a dead counter is given up on after at most
// max(DELAY_WAIT_BOUND reads, 4 ticks).
constexpr uint32_t DELAY_WAIT_BOUND = 200000;
constexpr uint32_t DELAY_WAIT_TICKS = 3;

// Set to 1 when a wait for REG_DELAY ran out of its bound; the routine that
// waited then returns at once. Cleared only by the caller.
extern uint8_t delay_timed_out;

// Waits until a read of REG_DELAY has bit 0 set, within the bound above. Returns 1 when the counter
// reported run out, 0 (and sets delay_timed_out) when the bound ran out.
uint16_t wait_for_delay();
