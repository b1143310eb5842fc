// Command "7": the LEDs of a type-1 POD one after the other, the sense pins
// of type-2 and type-5 PODs in both states of register 0.
#include "board.h"
#include "commands.h"
#include "formatter.h"

namespace {
constexpr uint16_t LED_TIME = 20000;    // delay units: about 2 s per LED
constexpr uint16_t SETTLE_TIME = 1000;  // between the two groups of sense checks
// The POD sense pin: a type-1 POD's PROGRAM LED is lit while it is low; a
// type-2 or type-5 POD holds it low as its ground sense.
constexpr RegisterOffset POD_SENSE = pin_register(POD_SENSE_PIN);
constexpr RegisterOffset SENSE_PIN_8 = pin_register(8);
constexpr RegisterOffset SENSE_PIN_21 = pin_register(21);

// Lights one LED for LED_TIME by pulsing the register to first_value. When
// the delay counter did not report the end of the pulse, the register is left
// at 1 as a finished pulse leaves it, and the command ends.
DelayOutcome light_led(RegisterOffset reg, uint8_t first_value, RunState& state) {
    const DelayOutcome outcome = timed_pulse(LED_TIME, reg, first_value, PIN_HIGH);
    if (outcome == DelayOutcome::answered) return outcome;
    port_out(reg, PIN_HIGH);
    report_delay_counter_dead(state);
    return outcome;
}

void led_sequence(RunState& state) {
    port_out(REG_ZERO, PIN_HIGH);
    port_out(POD_SENSE, PIN_HIGH);
    // Each announcement stands on the console before its LED is lit.
    console_print("\nturn on PASS    LED");
    if (light_led(REG_ZERO, PIN_LOW, state) == DelayOutcome::timed_out) return;
    console_print("\nturn on PROGRAM LED");
    if (light_led(POD_SENSE, PIN_LOW, state) == DelayOutcome::timed_out) return;
    console_print("\nturn on FAIL    LED");
    port_out(REG_VPP_LEVEL, SUPPLY_VPP_11_5_V);
    (void)light_led(REG_ZERO, PIN_VPP, state);
    port_out(REG_VPP_LEVEL, SUPPLY_OFF);
}

// swapped_level: the level of register 0 that swaps the sense pins' states
// (0 for type 2, 1 for type 5); the other level is the one start-up leaves.
void sense_checks(PinLevel swapped_level, RunState& state) {
    if (pin_reads_low(SENSE_PIN_8)) {
        state.fail = true;
        console_print("\n Pin 8 not floating");
    }
    if (pin_reads_low(SENSE_PIN_21)) {
        state.fail = true;
        console_print("\n Pin 21 not floating");
    }
    port_out(POD_SENSE, PIN_HIGH);
    if (!pin_reads_low(POD_SENSE)) {
        state.fail = true;
        console_print("\n Pin 14 not grounded");
    }
    const DelayOutcome settled = timed_pulse(SETTLE_TIME, REG_ZERO, swapped_level, swapped_level);
    const PinLevel resting_level = swapped_level == PIN_LOW ? PIN_HIGH : PIN_LOW;
    if (settled == DelayOutcome::timed_out) {
        // Without the settling time the second group would read the pins
        // mid-change and report faults the POD does not have.
        report_delay_counter_dead(state);
        port_out(REG_ZERO, resting_level);
        return;
    }
    if (!pin_reads_low(SENSE_PIN_8)) {
        state.fail = true;
        console_print("\n Pin 8 not grounded");
    }
    if (!pin_reads_low(SENSE_PIN_21)) {
        state.fail = true;
        console_print("\n Pin 21 not grounded");
    }
    port_out(POD_SENSE, PIN_HIGH);
    if (pin_reads_low(POD_SENSE)) {
        state.fail = true;
        console_print("\n Pin 14 not floating");
    }
    port_out(REG_ZERO, resting_level);
}
}  // namespace

void test_pod_functions(RunState& state) {
    switch (state.identification.pod_type) {
        case 1:
            led_sequence(state);
            break;
        case 2:
            sense_checks(PIN_LOW, state);
            break;
        case 5:
            sense_checks(PIN_HIGH, state);
            break;
        default:
            break;  // types 3 and 4 have nothing to test
    }
}
