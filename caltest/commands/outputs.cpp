// Commands "4" and "5": the output pulse pattern and the step-through of the
// Vcc pin of 20-, 24- and 28-pin devices, for a meter or an oscilloscope.
#include "board.h"
#include "commands.h"
#include "formatter.h"

namespace {
constexpr uint16_t PULSE_REPEATS = 3000;
constexpr uint16_t PULSE_PIN_END = 28;  // pin 28 is not pulsed, nor is the POD sense pin
constexpr uint16_t FIRST_VCC_PIN = 24;  // Vcc of a 20-pin device
constexpr uint16_t FIRST_SIZE = 20;
constexpr uint16_t LAST_VCC_PIN = 28;
constexpr char KEY_NEXT = 'n';
constexpr char KEY_BACK = 'p';
constexpr char KEY_EXIT = '.';
}  // namespace

void pulse_all_outputs(RunState&) {
    console_print("\n Observe output pins for pulses of 5, 11.5, 5, and 0 volts");
    port_out(REG_VPP_LEVEL, SUPPLY_VPP_11_5_V);
    for (uint16_t repeat = 0; repeat < PULSE_REPEATS; ++repeat) {
        for (uint16_t pin = FIRST_PIN; pin < PULSE_PIN_END; ++pin) {
            if (pin == POD_SENSE_PIN) continue;
            port_out(pin_register(pin), PIN_HIGH);
            port_out(pin_register(pin), PIN_VPP);
            port_out(pin_register(pin), PIN_HIGH);
            port_out(pin_register(pin), PIN_LOW);
        }
    }
    port_out(REG_VPP_LEVEL, SUPPLY_OFF);
}

// Reads its keys into the command key, which holds "5" on entry; end of
// input ends it as '.' would.
void test_vcc_drivers(RunState& state) {
    console_print(
        "\n Observe Vcc pin for 6.0 volts, \ntype 'n' for next pin, 'p' for last pin, '.' to "
        "exit\n");
    Key& key = state.command_key;
    uint16_t pin = FIRST_VCC_PIN;
    uint16_t size = FIRST_SIZE;
    while (!key.is(KEY_EXIT) && !key.ended() && pin <= LAST_VCC_PIN) {
        key = Key{0};
        while (!key.is(KEY_NEXT) && !key.is(KEY_EXIT) && !key.ended() && pin >= FIRST_VCC_PIN) {
            port_out(REG_VPP_LEVEL, SUPPLY_VPP_11_5_V);
            port_out(REG_VCC_LEVEL, SUPPLY_VCC_6_0_V);
            port_out(pin_register(pin), PIN_VCC);
            console_print("\n Vcc for %d pin devices,  Enter command", size);
            key = read_key();
            port_out(pin_register(pin), PIN_HIGH);
            if (key.is(KEY_BACK)) {
                pin = static_cast<uint16_t>(pin - 2);
                size = static_cast<uint16_t>(size - 4);
            }
        }
        size = static_cast<uint16_t>(size + 4);
        pin = static_cast<uint16_t>(pin + 2);
    }
    supplies_off();
}
