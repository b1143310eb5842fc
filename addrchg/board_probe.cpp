// The probe of the programming board at a new base address. Every port is
// the address typed in plus a register offset; addrchg has no address block
// of its own, so it goes to the ports directly rather than through board.h's
// primitives, which read the base port from caltest's block.
#include "board_probe.h"

#include "pc_services.h"
#include "registers.h"

namespace {

constexpr int16_t PROBE_WAIT_STEPS = 10000;

void probe_out(uint16_t address, RegisterOffset reg, uint8_t value) {
    pc_port_out(static_cast<uint16_t>(address + reg.offset), value);
}

bool probe_in_bit(uint16_t address, RegisterOffset reg) {
    return (pc_port_in(static_cast<uint16_t>(address + reg.offset)) & 1u) != 0;
}

}  // namespace

ProbeResult probe_board(uint16_t address) {
    bool answered = true;
    probe_out(address, REG_DELAY, DELAY_LOAD_NONE);
    // A plain counting delay; volatile so the compiler keeps every step.
    volatile int16_t wait = 0;
    while (wait < PROBE_WAIT_STEPS) {
        wait = static_cast<int16_t>(wait + 1);
    }
    probe_out(address, pin_register(POD_SENSE_PIN), PIN_HIGH);
    probe_out(address, REG_ZERO, PIN_LOW);
    if (probe_in_bit(address, REG_ZERO)) answered = false;
    probe_out(address, REG_ZERO, PIN_HIGH);
    if (!probe_in_bit(address, REG_ZERO)) answered = false;
    return answered ? ProbeResult::found : ProbeResult::not_found;
}
