// Command "7": the LEDs of a type-1 POD one after the other, the sense pins
// of type-2 and type-5 PODs in both states of register 0.
#include "board.h"
#include "commands.h"
#include "console.h"

namespace {
constexpr uint16_t LED_TIME = 20000;    // delay units: about 2 s per LED
constexpr uint16_t SETTLE_TIME = 1000;  // between the two groups of sense checks
constexpr uint16_t LED_PROGRAM_PIN = 14;
constexpr uint8_t VPP_FAIL_LED_LEVEL = 0xCE;
constexpr uint16_t SENSE_PIN_A = 8;
constexpr uint16_t SENSE_PIN_B = 21;
constexpr uint16_t SENSE_PIN_GROUND = 14;

// Lights one LED for LED_TIME by pulsing the register to first_value.
// Returns 0 when the delay counter did not report the end of the pulse; the
// register is then left at 1 as a finished pulse leaves it.
uint16_t light_led(uint16_t offset, uint16_t first_value, uint8_t& fail_flag) {
    timed_pulse(LED_TIME, offset, first_value, PIN_HIGH);
    if (!delay_timed_out) return 1;
    port_out(offset, PIN_HIGH);
    report_delay_counter_dead(fail_flag);
    return 0;
}

void led_sequence(uint8_t& fail_flag) {
    port_out(REG_ZERO, PIN_HIGH);
    port_out(LED_PROGRAM_PIN, PIN_HIGH);
    // Each announcement stands on the console before its LED is lit.
    console_print("\nturn on PASS    LED");
    if (!light_led(REG_ZERO, PIN_LOW, fail_flag)) return;
    console_print("\nturn on PROGRAM LED");
    if (!light_led(LED_PROGRAM_PIN, PIN_LOW, fail_flag)) return;
    console_print("\nturn on FAIL    LED");
    port_out(REG_VPP_LEVEL, VPP_FAIL_LED_LEVEL);
    (void)light_led(REG_ZERO, PIN_VPP, fail_flag);
    port_out(REG_VPP_LEVEL, 0);
}

// swapped_level: the level of register 0 that swaps the sense pins' states
// (0 for type 2, 1 for type 5); the other level is the one start-up leaves.
void sense_checks(uint16_t swapped_level, uint8_t& fail_flag) {
    if (pin_reads_low(SENSE_PIN_A)) {
        fail_flag = 1;
        console_print("\n Pin 8 not floating");
    }
    if (pin_reads_low(SENSE_PIN_B)) {
        fail_flag = 1;
        console_print("\n Pin 21 not floating");
    }
    port_out(SENSE_PIN_GROUND, PIN_HIGH);
    if (!pin_reads_low(SENSE_PIN_GROUND)) {
        fail_flag = 1;
        console_print("\n Pin 14 not grounded");
    }
    timed_pulse(SETTLE_TIME, REG_ZERO, swapped_level, swapped_level);
    const uint16_t resting_level = swapped_level == PIN_LOW ? PIN_HIGH : PIN_LOW;
    if (delay_timed_out) {
        // Without the settling time the second group would read the pins
        // mid-change and report faults the POD does not have.
        report_delay_counter_dead(fail_flag);
        port_out(REG_ZERO, resting_level);
        return;
    }
    if (!pin_reads_low(SENSE_PIN_A)) {
        fail_flag = 1;
        console_print("\n Pin 8 not grounded");
    }
    if (!pin_reads_low(SENSE_PIN_B)) {
        fail_flag = 1;
        console_print("\n Pin 21 not grounded");
    }
    port_out(SENSE_PIN_GROUND, PIN_HIGH);
    if (pin_reads_low(SENSE_PIN_GROUND)) {
        fail_flag = 1;
        console_print("\n Pin 14 not floating");
    }
    port_out(REG_ZERO, resting_level);
}
}  // namespace

void test_pod_functions(uint16_t pod_type, uint8_t& fail_flag) {
    delay_timed_out = 0;
    switch (pod_type) {
        case 1:
            led_sequence(fail_flag);
            break;
        case 2:
            sense_checks(PIN_LOW, fail_flag);
            break;
        case 5:
            sense_checks(PIN_HIGH, fail_flag);
            break;
        default:
            break;  // types 3 and 4 have nothing to test
    }
}
