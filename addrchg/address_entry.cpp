// The new base address: the conversion of the typed line and the range test.
#include "address_entry.h"

namespace {

bool is_white_space(char character) {
    return character == ' ' || character == '\t' || character == '\n' || character == '\v' ||
           character == '\f' || character == '\r';
}

// The digit's value, or -1 when the character is not a hexadecimal digit.
int16_t hex_digit_value(char character) {
    if (character >= '0' && character <= '9') return static_cast<int16_t>(character - '0');
    if (character >= 'a' && character <= 'f') return static_cast<int16_t>(character - 'a' + 10);
    if (character >= 'A' && character <= 'F') return static_cast<int16_t>(character - 'A' + 10);
    return -1;
}

}  // namespace

uint16_t convert_address(const char* line) {
    const char* at = line;
    while (is_white_space(*at))
        ++at;
    bool negative = false;
    if (*at == '-') {
        negative = true;
        ++at;
    } else if (*at == '+') {
        ++at;
    }
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) at += 2;
    // 32 bits, wrapping: only the low 16 bits of the number are the address.
    uint32_t value = 0;
    for (int16_t digit = hex_digit_value(*at); digit >= 0; digit = hex_digit_value(*++at)) {
        value = value * 16u + static_cast<uint32_t>(digit);
    }
    if (negative) value = 0u - value;
    return static_cast<uint16_t>(value & 0xFFFFu);
}

bool address_possible(uint16_t address) {
    return address >= 0x200 && address <= 0x3FF && (address & 0x1F) == 0;
}
