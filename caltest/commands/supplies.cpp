// Commands "2" and "3": hold one supply on at one pin while the user trims
// its potentiometer against a meter.
#include "board.h"
#include "commands.h"
#include "formatter.h"

namespace {
constexpr uint16_t VCC_TRIM_PIN = 26;
constexpr uint16_t VCC_LAST_PIN = 28;  // the Vcc command ends on pin register 28
constexpr uint16_t VPP_TRIM_PIN = 1;
}  // namespace

void set_vcc_voltage(RunState&) {
    port_out(pin_register(VCC_TRIM_PIN), PIN_VCC);
    port_out(REG_VCC_LEVEL, SUPPLY_TRIM);
    console_print("\nRead  6.4V on pin 26. Adjust p2 \n Done?");
    (void)read_key();  // any key ends the adjustment, end of input too
    port_out(REG_VCC_LEVEL, SUPPLY_OFF);
    port_out(pin_register(VCC_LAST_PIN), PIN_HIGH);
}

void set_vpp_voltage(RunState&) {
    port_out(pin_register(VPP_TRIM_PIN), PIN_VPP);
    port_out(REG_VPP_LEVEL, SUPPLY_TRIM);
    console_print("\nRead 12.8V on pin 1. Adjust p1 \n Done?");
    (void)read_key();
    port_out(REG_VPP_LEVEL, SUPPLY_OFF);
    port_out(pin_register(VPP_TRIM_PIN), PIN_HIGH);
}
