// The programming board's registers: every offset from the base port, the
// pins with a role of their own, and the values written, each with one name.
// An offset is a type of its own, so that it cannot be passed where a port
// number or a byte value belongs, nor they where an offset does.
//
// The simulated board (sim/) keeps its own model of the same registers on
// purpose and does not include this header: a fault here is then a
// difference between the two that the tests see.
#pragma once

#include <stdint.h>

// An offset from the board's base port, 0 to 0x1F.
struct RegisterOffset {
    uint16_t offset;
};

constexpr uint16_t BOARD_PORT_COUNT = 32;  // the board decodes base to base + 0x1F

// Register 0: the presence test and the POD's control line.
constexpr RegisterOffset REG_ZERO{0x00};
// Pin register n is socket pin n, 1 to 28.
constexpr uint16_t FIRST_PIN = 1;
constexpr uint16_t LAST_PIN = 28;
constexpr RegisterOffset pin_register(uint16_t pin) {
    return RegisterOffset{pin};
}
// The delay counter: a write loads it, bit 0 of a read is 1 once it has run out.
constexpr RegisterOffset REG_DELAY{0x1D};
// The supplies: a write sets the level.
constexpr RegisterOffset REG_VCC_LEVEL{0x1E};
constexpr RegisterOffset REG_VPP_LEVEL{0x1F};

// Socket pin 14: the POD's sense pin. The POD type is read from it; a type-1
// POD lights its PROGRAM LED while it is low; type-2 and type-5 PODs hold it
// low as their ground sense. A low reading of it is never a stuck or shorted
// pin.
constexpr uint16_t POD_SENSE_PIN = 14;

// Values of register 0 and the pin registers.
enum PinLevel : uint8_t { PIN_LOW = 0, PIN_HIGH = 1, PIN_VCC = 2, PIN_VPP = 3 };

// Values of the supply level registers.
enum SupplyLevel : uint8_t {
    SUPPLY_OFF = 0,
    SUPPLY_TRIM = 1,           // "6.4V" (Vcc, pin 26) or "12.8V" (Vpp, pin 1) once trimmed
    SUPPLY_VCC_6_0_V = 0x9E,   // the Vcc pin test's "6.0 volts"
    SUPPLY_VPP_11_5_V = 0xCE,  // the pulse pattern's "11.5" volts, a type-1 POD's FAIL LED
};

// Loads of the delay counter: 255 - n counts n clocks.
constexpr uint8_t DELAY_LOAD_NONE = 0xFF;   // no clock: the count is over at once
constexpr uint8_t DELAY_LOAD_WHOLE = 0x00;  // 256 clocks
