// libFuzzer target: the conversion of a typed line and the range test.
//
// The line's value is checked against a second reading of it: with 32-bit
// wrap-around, the low 16 bits of a hexadecimal number are its last four
// digits, negated when the line has a minus sign.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "address_entry.h"

namespace {

bool is_hex_digit(char character) {
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f') ||
           (character >= 'A' && character <= 'F');
}

uint16_t expected_value(const std::string& line) {
    size_t at = line.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos) return 0;
    bool negative = false;
    if (line[at] == '-' || line[at] == '+') negative = line[at++] == '-';
    if (line.compare(at, 2, "0x") == 0 || line.compare(at, 2, "0X") == 0) at += 2;
    size_t end = at;
    while (end < line.size() && is_hex_digit(line[end]))
        ++end;
    const size_t first = end - at > 4 ? end - 4 : at;
    const std::string last_digits = line.substr(first, end - first);
    uint16_t value = last_digits.empty()
                         ? 0
                         : static_cast<uint16_t>(std::strtoul(last_digits.c_str(), nullptr, 16));
    if (negative) value = static_cast<uint16_t>(0u - value);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The line as the line input delivers it: NUL-terminated, so it ends at
    // the first NUL.
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.c_str();
    const uint16_t value = convert_address(line.c_str());
    if (value != expected_value(line)) std::abort();
    const bool possible = value >= 0x200 && value <= 0x3FF && (value & 0x1F) == 0;
    if (address_possible(value) != possible) std::abort();
    return 0;
}
