// Register primitives and timing routines of the programming board.
#include "board.h"

#include "pc_services.h"

namespace {

constexpr uint32_t BIOS_TICKS_PER_DAY = 0x1800B0;  // the count starts again at midnight

// BIOS ticks from start to now, across midnight.
uint32_t ticks_since(uint32_t start) {
    const uint32_t now = pc_bios_ticks();
    return now >= start ? now - start : now + BIOS_TICKS_PER_DAY - start;
}

}  // namespace

DelayOutcome wait_for_delay() {
    const uint32_t start = pc_bios_ticks();
    for (uint32_t reads = 0;; ++reads) {
        if (port_in_bit(REG_DELAY)) return DelayOutcome::answered;
        // The clock is looked at only once the reads are used up, so that on
        // any computer slow enough for them to last the time, the wait is
        // exactly DELAY_WAIT_BOUND reads.
        if (reads >= DELAY_WAIT_BOUND - 1 && ticks_since(start) >= DELAY_WAIT_TICKS) break;
    }
    return DelayOutcome::timed_out;
}

uint16_t measure_poll_count() {
    const uint8_t load = (address_block.fast_crystal & 1) ? 0xEF : 0xF7;  // 16 or 8 clocks
    port_out(REG_DELAY, load);
    port_out(REG_DELAY, load);
    const uint16_t delay_port = board_port(REG_DELAY);
    pc_interrupts_mask();
    pc_port_out(delay_port, DELAY_LOAD_NONE);
    // Start at 4 so that the shift below rounds to the nearest eighth.
    uint16_t count = 4;
    // The loop is the measurement of the computer's I/O speed: two reads, one
    // increment and one test per pass, nothing else.
    uint8_t status;
    do {
        (void)pc_port_in(delay_port);
        status = pc_port_in(delay_port);
        ++count;
    } while ((status & 1) == 0);
    pc_interrupts_unmask();
    count = static_cast<uint16_t>(count >> 3);
    address_block.poll_count = count;
    return count;
}

CrystalCount measure_crystal_ticks() {
    const uint16_t start = static_cast<uint16_t>(pc_bios_ticks());
    port_out(REG_DELAY, 5);
    port_out(REG_DELAY, 5);
    port_out(REG_DELAY, 5);
    // 40 loads of 5: 40 x 250 = 10000 delay-counter clocks.
    DelayOutcome outcome = DelayOutcome::answered;
    for (uint16_t load = 0; load < 40; ++load) {
        outcome = wait_for_delay();
        if (outcome == DelayOutcome::timed_out) break;
        port_out(REG_DELAY, 5);
        port_out(REG_DELAY, 5);
    }
    if (outcome == DelayOutcome::answered) {
        port_out(REG_DELAY, DELAY_LOAD_NONE);
        port_out(REG_DELAY, DELAY_LOAD_NONE);
        outcome = wait_for_delay();
    }
    const uint16_t ticks = static_cast<uint16_t>(static_cast<uint16_t>(pc_bios_ticks()) - start);
    // A counter that stopped answering measured nothing: the crystal setting
    // stays as it was rather than follow the computer's speed.
    if (outcome == DelayOutcome::timed_out) return {ticks, outcome};
    // Only the low byte decides, read as a signed 8-bit number.
    const int8_t low = static_cast<int8_t>(ticks & 0xFF);
    address_block.fast_crystal = (low <= 17) ? 1 : 0;
    return {ticks, outcome};
}

DelayOutcome timed_pulse(uint16_t count, RegisterOffset reg, uint8_t first_value,
                         uint8_t final_value) {
    if (count == 0) return DelayOutcome::answered;
    if (address_block.fast_crystal & 1) count = static_cast<uint16_t>(count * 2);
    const uint8_t high = static_cast<uint8_t>(count >> 8);
    const uint8_t low = static_cast<uint8_t>(count & 0xFF);
    port_out(REG_DELAY, static_cast<uint8_t>(255 - low));
    if (high == 0) {
        // The three writes between masking and unmasking follow each other
        // directly: the pulse is as long as the delay counter makes it.
        const uint16_t port = board_port(reg);
        const uint16_t delay_port = board_port(REG_DELAY);
        pc_interrupts_mask();
        pc_port_out(port, first_value);
        pc_port_out(delay_port, DELAY_LOAD_NONE);
        pc_port_out(port, final_value);
        pc_interrupts_unmask();
        return wait_for_delay();
    }
    for (uint16_t step = 0; step < high; ++step) {
        port_out(reg, first_value);
        port_out(REG_DELAY, DELAY_LOAD_WHOLE);
        if (wait_for_delay() == DelayOutcome::timed_out) return DelayOutcome::timed_out;
    }
    port_out(reg, first_value);
    port_out(REG_DELAY, DELAY_LOAD_NONE);
    port_out(reg, final_value);
    return wait_for_delay();
}
