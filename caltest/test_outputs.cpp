// Commands "4" and "5": the output pulse pattern and the step-through of the
// Vcc pin of 20-, 24- and 28-pin devices, for a meter or an oscilloscope.
#include "board.h"
#include "commands.h"
#include "console.h"
#include "pc_services.h"

namespace {
constexpr uint16_t PULSE_REPEATS = 3000;
constexpr uint16_t PULSE_PIN_END = 28;  // pin 28 is not pulsed
constexpr uint16_t POD_SENSE_PIN = 14;  // nor is pin 14
constexpr uint8_t VPP_PULSE_LEVEL = 0xCE;
constexpr uint8_t VCC_DRIVER_LEVEL = 0x9E;
constexpr uint16_t FIRST_VCC_PIN = 24;  // Vcc of a 20-pin device
constexpr uint16_t FIRST_SIZE = 20;
constexpr uint16_t LAST_VCC_PIN = 28;
constexpr uint8_t KEY_NEXT = 'n';
constexpr uint8_t KEY_BACK = 'p';
constexpr uint8_t KEY_EXIT = '.';
}  // namespace

void pulse_all_outputs() {
    console_print("\n Observe output pins for pulses of 5, 11.5, 5, and 0 volts");
    port_out(REG_VPP_LEVEL, VPP_PULSE_LEVEL);
    for (uint16_t repeat = 0; repeat < PULSE_REPEATS; ++repeat) {
        for (uint16_t pin = 1; pin < PULSE_PIN_END; ++pin) {
            if (pin == POD_SENSE_PIN) continue;
            port_out(pin, PIN_HIGH);
            port_out(pin, PIN_VPP);
            port_out(pin, PIN_HIGH);
            port_out(pin, PIN_LOW);
        }
    }
    port_out(REG_VPP_LEVEL, 0);
}

void test_vcc_drivers(uint8_t& command_key) {
    console_print(
        "\n Observe Vcc pin for 6.0 volts, \ntype 'n' for next pin, 'p' for last pin, '.' to "
        "exit\n");
    uint16_t pin = FIRST_VCC_PIN;
    uint16_t size = FIRST_SIZE;
    // Once get_key has reported end of input no key can end the command any
    // more: it then ends as '.' would.
    bool input_ended = false;
    while (command_key != KEY_EXIT && !input_ended && pin <= LAST_VCC_PIN) {
        command_key = 0;
        while (command_key != KEY_NEXT && command_key != KEY_EXIT && !input_ended &&
               pin >= FIRST_VCC_PIN) {
            port_out(REG_VPP_LEVEL, VPP_PULSE_LEVEL);
            port_out(REG_VCC_LEVEL, VCC_DRIVER_LEVEL);
            port_out(pin, PIN_VCC);
            console_print("\n Vcc for %d pin devices,  Enter command", size);
            const int16_t key = pc_get_key();
            if (key < 0) input_ended = true;
            command_key = static_cast<uint8_t>(key & 0xFF);
            port_out(pin, PIN_HIGH);
            if (command_key == KEY_BACK) {
                pin = static_cast<uint16_t>(pin - 2);
                size = static_cast<uint16_t>(size - 4);
            }
        }
        size = static_cast<uint16_t>(size + 4);
        pin = static_cast<uint16_t>(pin + 2);
    }
    port_out(REG_VCC_LEVEL, 0);
    port_out(REG_VPP_LEVEL, 0);
}
