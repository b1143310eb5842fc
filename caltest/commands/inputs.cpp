// Command "1": read-back of pin register 1, stuck-at-0 scan, short-circuit
// scan and the check of the computer's I/O write cycle.
#include "board.h"
#include "commands.h"
#include "formatter.h"

namespace {

constexpr uint16_t READ_BACK_ITERATIONS = 20000;
constexpr uint16_t SCANNED_REGISTERS = 28;  // registers 0 to 27; pin register 28 is never touched
constexpr uint16_t CYCLE_ITERATIONS = 1000;
constexpr RegisterOffset CYCLE_PIN = pin_register(13);  // written between the delay accesses
constexpr RegisterOffset READ_BACK_PIN = pin_register(1);
constexpr uint8_t CYCLE_LOAD = 0xF5;  // 10 clocks

void read_back_pin_1(RunState& state) {
    for (uint16_t iteration = 0; iteration < READ_BACK_ITERATIONS; ++iteration) {
        if (state.fail) break;
        // Both halves run even when the first one fails.
        port_out(READ_BACK_PIN, PIN_LOW);
        if (port_in_bit(READ_BACK_PIN)) state.fail = true;
        port_out(READ_BACK_PIN, PIN_HIGH);
        if (!port_in_bit(READ_BACK_PIN)) state.fail = true;
    }
}

// Register 0 is scanned with the pin registers: its offset is pin number 0.
void scan_stuck_at_0(RunState& state) {
    for (uint16_t r = 0; r < SCANNED_REGISTERS; ++r)
        port_out(pin_register(r), PIN_HIGH);
    console_print("\n Testing all pins ");
    for (uint16_t r = 0; r < SCANNED_REGISTERS; ++r) {
        if (pin_reads_low(pin_register(r)) && r != POD_SENSE_PIN) {
            console_print("\n pin %d stuck at 0", r);
            state.fail = true;
        }
    }
}

void scan_shorts(RunState& state) {
    for (uint16_t d = FIRST_PIN; d < SCANNED_REGISTERS; ++d) {
        // The row in which the first fault shows is finished; later rows are skipped.
        if (state.fail) continue;
        port_out(pin_register(d), PIN_LOW);
        if (port_in_bit(pin_register(d))) {
            state.fail = true;
            console_print("\n cannot read pin %d", d);
        } else {
            for (uint16_t p = static_cast<uint16_t>(d + 1); p < SCANNED_REGISTERS; ++p) {
                if (pin_reads_low(pin_register(p)) && p != POD_SENSE_PIN) {
                    state.fail = true;
                    console_print("\n pin %d shorted to pin %d", p, d);
                }
            }
        }
        port_out(pin_register(d), PIN_HIGH);
    }
}

DelayOutcome check_write_cycle(RunState& state) {
    console_print("\n Testing I/O write cycle time ");
    for (uint16_t iteration = 0; iteration < CYCLE_ITERATIONS; ++iteration) {
        // The accesses of an iteration follow each other directly: the outcome
        // depends on the computer's own I/O write timing.
        port_out(REG_DELAY, CYCLE_LOAD);
        port_out(CYCLE_PIN, PIN_HIGH);
        if (!port_in_bit(REG_DELAY)) {
            console_print(
                "\n Timer failed: \n\n Reason:       Non-IBM compatible I/O cycle timing (too "
                "short)");
            console_print("\n Action:       1) Set CPU clock to 4.77 MHz,");
            console_print("\n          or   2) Contact ZOR for the  '8 MHz' modification kit ");
            state.fail = true;
            break;
        }
        port_out(CYCLE_PIN, PIN_HIGH);
        port_out(REG_DELAY, DELAY_LOAD_NONE);
        port_out(CYCLE_PIN, PIN_HIGH);
        port_out(CYCLE_PIN, PIN_HIGH);
        if (wait_for_delay() == DelayOutcome::timed_out) return DelayOutcome::timed_out;
    }
    port_out(REG_DELAY, DELAY_LOAD_NONE);
    port_out(CYCLE_PIN, PIN_HIGH);
    port_out(CYCLE_PIN, PIN_HIGH);
    return wait_for_delay();
}

}  // namespace

void test_all_inputs(RunState& state) {
    console_print("\n Testing I/O function");
    read_back_pin_1(state);
    if (state.fail) {
        console_print("\n Cannot reliably read pin 1");
        return;
    }
    scan_stuck_at_0(state);
    scan_shorts(state);
    if (check_write_cycle(state) == DelayOutcome::timed_out) report_delay_counter_dead(state);
}
