// The probe of the programming board at a new base address. Every port is
// the address typed in plus a register offset; addrchg has no address block
// of its own, so it goes to the ports directly rather than through board.h's
// primitives, which read the base port from caltest's block.
#include "board_probe.h"

#include "board.h"
#include "pc_services.h"

namespace {

constexpr uint16_t PIN_REGISTER_14 = 14;
constexpr int16_t PROBE_WAIT_STEPS = 10000;

void probe_out(uint16_t address, uint16_t offset, uint8_t value) {
    pc_port_out(static_cast<uint16_t>(address + offset), value);
}

uint16_t probe_in_bit(uint16_t address, uint16_t offset) {
    return pc_port_in(static_cast<uint16_t>(address + offset)) & 1u;
}

}  // namespace

uint16_t probe_board(uint16_t address) {
    uint16_t probe_flag = 0;
    probe_out(address, REG_DELAY, 0xFF);
    // A plain counting delay; volatile so the compiler keeps every step.
    volatile int16_t wait = 0;
    while (wait < PROBE_WAIT_STEPS) {
        wait = static_cast<int16_t>(wait + 1);
    }
    probe_out(address, PIN_REGISTER_14, 1);
    probe_out(address, REG_ZERO, 0);
    if (probe_in_bit(address, REG_ZERO) != 0) probe_flag = 1;
    probe_out(address, REG_ZERO, 1);
    if (probe_in_bit(address, REG_ZERO) != 1) probe_flag = 1;
    return probe_flag;
}
