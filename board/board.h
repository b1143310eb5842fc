// The programming board: its registers, the address block that holds its
// base port, the register primitives and the timing routines on the board's
// delay counter. This module is the only code of caltest that reads or
// writes the board's ports or masks interrupts.
#pragma once

#include <stdint.h>

#include "pc_services.h"
#include "registers.h"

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

// Register primitives: exactly the port traffic named, nothing else. Inline,
// so that where the ports are single instructions (DOS) a command's loop of
// port accesses calls no function: each call would store its return address
// and arguments on the stack, and under dospc's emulator a store of the
// guest is its slowest instruction.
inline uint16_t board_port_at(uint16_t base, RegisterOffset reg) {
    return static_cast<uint16_t>(base + reg.offset);  // in 16-bit arithmetic
}

inline uint16_t board_port(RegisterOffset reg) {
    // base_port is read from the block at every access.
    return board_port_at(address_block.base_port, reg);
}

inline void port_out(RegisterOffset reg, uint8_t value) {
    pc_port_out(board_port(reg), value);
}

// Writes 0 to both supply level registers of the board at base, Vcc first:
// the board's safe state, on every way out of a program and at the end of
// a command that held both supplies on. dospc passes the simulated board's
// base, which the DOS program holds in its own address block.
inline void supplies_off_at(uint16_t base) {
    pc_port_out(board_port_at(base, REG_VCC_LEVEL), SUPPLY_OFF);
    pc_port_out(board_port_at(base, REG_VPP_LEVEL), SUPPLY_OFF);
}

// The same for the board at this program's base port.
inline void supplies_off() {
    supplies_off_at(address_block.base_port);
}

// Bit 0 of one read.
inline bool port_in_bit(RegisterOffset reg) {
    return (pc_port_in(board_port(reg)) & 1) != 0;
}

// Writes 1, reads; true when bit 0 reads 0.
inline bool pin_reads_low(RegisterOffset reg) {
    port_out(reg, PIN_HIGH);
    return !port_in_bit(reg);
}

// What a wait for the delay counter came to.
enum class DelayOutcome : uint8_t {
    answered,   // the counter reported run out
    timed_out,  // the wait's bound ran out first: the counter is dead
};

// Timing routines on REG_DELAY, counts in delay units of 0.1 ms on the slow
// crystal. Each returns as soon as a wait of its own times out, and says so.
uint16_t measure_poll_count();  // the I/O speed poll loop, which has no bound
struct CrystalCount {
    uint16_t ticks;        // BIOS ticks of 10000 delay-counter clocks
    DelayOutcome outcome;  // timed_out: the count means nothing, the crystal setting is kept
};
CrystalCount measure_crystal_ticks();
DelayOutcome timed_pulse(uint16_t count, RegisterOffset reg, uint8_t first_value,
                         uint8_t final_value);

// A wait for the delay counter to report run out gives up once it has made
// DELAY_WAIT_BOUND reads of REG_DELAY and DELAY_WAIT_TICKS BIOS ticks have
// passed since it began, whichever comes later. The longest single delay the
// programs load is 256 clocks, 25.6 ms; 3 ticks are at least 110 ms however
// fast the computer reads (at half a microsecond per ISA read the reads alone
// last 100 ms), and a dead counter is given up on after the longer of the two.
constexpr uint32_t DELAY_WAIT_BOUND = 200000;
constexpr uint32_t DELAY_WAIT_TICKS = 3;

// Waits until a read of REG_DELAY has bit 0 set, within the bound above.
DelayOutcome wait_for_delay();
