// Commands "2" and "3": hold one supply on at one pin while the user trims
// its potentiometer against a meter.
#include "board.h"
#include "commands.h"
#include "console.h"
#include "pc_services.h"

namespace {
constexpr uint16_t VCC_PIN = 26;
constexpr uint16_t VCC_LAST_PIN = 28;  // the Vcc command ends on pin register 28
constexpr uint16_t VPP_PIN = 1;
constexpr uint8_t LEVEL_TRIM = 1;
}  // namespace

void set_vcc_voltage() {
    port_out(VCC_PIN, PIN_VCC);
    port_out(REG_VCC_LEVEL, LEVEL_TRIM);
    console_print("\nRead  6.4V on pin 26. Adjust p2 \n Done?");
    (void)pc_get_key();  // any key ends the adjustment, end of input too
    port_out(REG_VCC_LEVEL, 0);
    port_out(VCC_LAST_PIN, PIN_HIGH);
}

void set_vpp_voltage() {
    port_out(VPP_PIN, PIN_VPP);
    port_out(REG_VPP_LEVEL, LEVEL_TRIM);
    console_print("\nRead 12.8V on pin 1. Adjust p1 \n Done?");
    (void)pc_get_key();
    port_out(REG_VPP_LEVEL, 0);
    port_out(VPP_PIN, PIN_HIGH);
}
