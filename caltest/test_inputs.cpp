// Command "1": read-back of pin register 1, stuck-at-0 scan, short-circuit
// scan and the check of the computer's I/O write cycle.
#include "board.h"
#include "commands.h"
#include "console.h"

namespace {

constexpr uint16_t READ_BACK_ITERATIONS = 20000;
constexpr uint16_t SCANNED_REGISTERS = 28;  // registers 0 to 27; pin register 28 is never touched
constexpr uint16_t POD_SENSE_PIN = 14;      // a low reading of it is never reported
constexpr uint16_t CYCLE_ITERATIONS = 1000;
constexpr uint16_t CYCLE_PIN = 13;  // written between the delay-counter accesses
constexpr uint8_t CYCLE_LOAD = 0xF5;
constexpr uint8_t FINAL_LOAD = 0xFF;

void read_back_pin_1(uint8_t& fail_flag) {
    for (uint16_t iteration = 0; iteration < READ_BACK_ITERATIONS; ++iteration) {
        if (fail_flag) break;
        // Both halves run even when the first one fails.
        port_out(1, PIN_LOW);
        if (port_in_bit(1) == 1) fail_flag = 1;
        port_out(1, PIN_HIGH);
        if (port_in_bit(1) == 0) fail_flag = 1;
    }
}

void scan_stuck_at_0(uint8_t& fail_flag) {
    for (uint16_t r = 0; r < SCANNED_REGISTERS; ++r)
        port_out(r, PIN_HIGH);
    console_print("\n Testing all pins ");
    for (uint16_t r = 0; r < SCANNED_REGISTERS; ++r) {
        if (pin_reads_low(r) && r != POD_SENSE_PIN) {
            console_print("\n pin %d stuck at 0", r);
            fail_flag = 1;
        }
    }
}

void scan_shorts(uint8_t& fail_flag) {
    for (uint16_t d = 1; d < SCANNED_REGISTERS; ++d) {
        // The row in which the first fault shows is finished; later rows are skipped.
        if (fail_flag) continue;
        port_out(d, PIN_LOW);
        if (port_in_bit(d) == 1) {
            fail_flag = 1;
            console_print("\n cannot read pin %d", d);
        } else {
            for (uint16_t p = static_cast<uint16_t>(d + 1); p < SCANNED_REGISTERS; ++p) {
                if (pin_reads_low(p) && p != POD_SENSE_PIN) {
                    fail_flag = 1;
                    console_print("\n pin %d shorted to pin %d", p, d);
                }
            }
        }
        port_out(d, PIN_HIGH);
    }
}

// Returns 0 when a wait for the delay counter ran out of its bound.
uint16_t check_write_cycle(uint8_t& fail_flag) {
    console_print("\n Testing I/O write cycle time ");
    for (uint16_t iteration = 0; iteration < CYCLE_ITERATIONS; ++iteration) {
        // The accesses of an iteration follow each other directly: the outcome
        // depends on the computer's own I/O write timing.
        port_out(REG_DELAY, CYCLE_LOAD);
        port_out(CYCLE_PIN, PIN_HIGH);
        if (port_in_bit(REG_DELAY) == 0) {
            console_print(
                "\n Timer failed: \n\n Reason:       Non-IBM compatible I/O cycle timing (too "
                "short)");
            console_print("\n Action:       1) Set CPU clock to 4.77 MHz,");
            console_print("\n          or   2) Contact ZOR for the  '8 MHz' modification kit ");
            fail_flag = 1;
            break;
        }
        port_out(CYCLE_PIN, PIN_HIGH);
        port_out(REG_DELAY, FINAL_LOAD);
        port_out(CYCLE_PIN, PIN_HIGH);
        port_out(CYCLE_PIN, PIN_HIGH);
        if (!wait_for_delay()) return 0;
    }
    port_out(REG_DELAY, FINAL_LOAD);
    port_out(CYCLE_PIN, PIN_HIGH);
    port_out(CYCLE_PIN, PIN_HIGH);
    return wait_for_delay();
}

}  // namespace

void test_all_inputs(uint8_t& fail_flag) {
    console_print("\n Testing I/O function");
    read_back_pin_1(fail_flag);
    if (fail_flag) {
        console_print("\n Cannot reliably read pin 1");
        return;
    }
    scan_stuck_at_0(fail_flag);
    scan_shorts(fail_flag);
    if (!check_write_cycle(fail_flag)) report_delay_counter_dead(fail_flag);
}
