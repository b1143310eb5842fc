// TREVIK_BOARD: "sim", "sim:OPTION,OPTION,..." or "none", and the one-line
// description of the configured machine, both read from one table with a
// row for each option of the simulated board.
#include <cstdio>
#include <cstring>
#include <string>

#include "sim_internal.h"

namespace {

// A board at the highest base, 0x3E0, has its 32 ports end at 0x3FF.
constexpr uint16_t LOWEST_BASE = 0x100;
constexpr uint16_t HIGHEST_BASE = 0x3E0;
constexpr uint16_t VIDEO_STATUS_PORT = 0x3DA;
constexpr uint64_t LONGEST_IO_NS = 1000000;  // 1 ms per access
// The text "0.01" gives exactly this value. Because "io=0" is refused, an option cannot stop the
// virtual clock, which moves by io_ns on each port access.
constexpr uint64_t SHORTEST_IO_NS = 10;

// Decimal number without sign, at most max; false on anything else.
bool parse_decimal(const std::string& text, uint64_t max, uint64_t& value) {
    // Twelve digits are far below the limit of uint64_t, so the sum below cannot overflow and max
    // can be checked once at the end. Leading zeros count towards the twelve.
    if (text.empty() || text.size() > 12) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // value has been overwritten even when this is false, so callers use it only after a true
    // result.
    return value <= max;
}

// Takes up to four hex digits in either case, with or without "0x". That keeps the result at or
// below 0xFFFF, so it fits a 16-bit port.
bool parse_hex(std::string text, uint64_t& value) {
    // A bare "0x" is not longer than two characters, so it keeps its prefix and is refused at the
    // 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text = text.substr(2);
    }
    if (text.empty() || text.size() > 4) return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return true;
}

// Microseconds with at most three decimals ("5.5", "1", "0.8") into
// nanoseconds.
bool parse_microseconds(const std::string& text, uint64_t& nanoseconds) {
    const size_t point = text.find('.');
    // Without a point, find gives npos and substr returns the whole text.
    const std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    // "5." is refused here; ".5" is refused below, because parse_decimal does not take an empty
    // whole part.
    if (point != std::string::npos && fraction.empty()) return false;
    if (fraction.size() > 3) return false;
    uint64_t whole_value;
    uint64_t fraction_value = 0;
    if (!parse_decimal(whole, 1000000, whole_value)) return false;
    // Padding on the right turns the decimals into nanoseconds: "5.5" becomes 5 and "500", so 5 *
    // 1000 + 500 = 5500, while "0.05" becomes "050", so 50.
    while (fraction.size() < 3)
        fraction += '0';
    if (!parse_decimal(fraction, 999, fraction_value)) return false;
    nanoseconds = whole_value * 1000 + fraction_value;
    return true;
}

// lowest is 0 where register 0 is a valid choice besides the pins, and 1 where only socket pins
// are.
bool parse_pin(const std::string& text, uint64_t lowest, uint64_t& pin) {
    return parse_decimal(text, SOCKET_PINS, pin) && pin >= lowest;
}

// The step is 0x10 although the board takes 32 ports, so 0x310 is as good a base as 0x300.
bool base_in_range(uint64_t base) {
    return base >= LOWEST_BASE && base <= HIGHEST_BASE && base % 0x10 == 0;
}

// The board's 32 ports must not cover the colour adapter's status port.
bool base_covers_video_status(uint64_t base) {
    // Of the bases that base_in_range accepts, this holds for 0x3C0 (ports up to 0x3DF) and 0x3D0
    // (up to 0x3EF). 0x3B0 ends at 0x3CF, and 0x3E0 starts above the status port.
    return base <= VIDEO_STATUS_PORT && VIDEO_STATUS_PORT < base + 32;
}

// How each option takes its value (the text after "name="; empty for
// "none") into the configuration. False refuses the value: the refusal says
// what the option's row expects, or the fault when one is set.

bool take_none(const std::string&, SimConfig& config, std::string&) {
    // Reached by "sim:none"; other options may stand beside it, as in "sim:none,io=2", and are
    // still checked and stored.
    config.board_present = false;
    return true;
}

bool take_at(const std::string& value, SimConfig& config, std::string& fault) {
    uint64_t base;
    if (!parse_hex(value, base) || !base_in_range(base)) return false;
    if (base_covers_video_status(base)) {
        // The base is within the range the row's help gives, so repeating that range would not
        // explain the refusal; take_option prefers this text.
        fault = "covers the video port 0x3DA";
        return false;
    }
    config.base_port = static_cast<uint16_t>(base);
    return true;
}

bool take_pod(const std::string& value, SimConfig& config, std::string&) {
    uint64_t type;
    if (!parse_decimal(value, 5, type) || type < 1) return false;
    config.pod_type = static_cast<uint8_t>(type);
    return true;
}

bool take_crystal(const std::string& value, SimConfig& config, std::string&) {
    // The text is compared, not its number, so "05" is refused here though "pod=05" is accepted.
    if (value != "5" && value != "10") return false;
    config.fast_crystal = value == "10";
    return true;
}

bool take_io(const std::string& value, SimConfig& config, std::string&) {
    uint64_t nanoseconds;
    if (!parse_microseconds(value, nanoseconds) || nanoseconds < SHORTEST_IO_NS ||
        nanoseconds > LONGEST_IO_NS) {
        return false;
    }
    config.io_ns = nanoseconds;
    return true;
}

bool take_stuck(const std::string& value, SimConfig& config, std::string&) {
    uint64_t reg;
    if (!parse_pin(value, 0, reg)) return false;
    // Each use adds a bit: "stuck=3,stuck=5" gives 0x28. Bit 0 is register 0, which board_read
    // tests apart from the pins.
    config.stuck_mask |= 1u << reg;
    return true;
}

bool take_open(const std::string& value, SimConfig& config, std::string&) {
    uint64_t reg;
    if (!parse_pin(value, 0, reg)) return false;
    config.open_mask |= 1u << reg;
    return true;
}

bool take_short(const std::string& value, SimConfig& config, std::string&) {
    const size_t dash = value.find('-');
    uint64_t pin;
    uint64_t other;
    // The dash must be checked first: npos + 1 wraps to 0, and the second substr would then take
    // the whole text. "3-5-7" fails because "5-7" is not a number.
    if (dash == std::string::npos || !parse_pin(value.substr(0, dash), 1, pin) ||
        !parse_pin(value.substr(dash + 1), 1, other) || pin == other) {
        return false;
    }
    // Both directions are stored because low_lines goes from a low pin to its partners, and either
    // end may be the low one. describe_short relies on this too, since it looks only at the higher
    // partner.
    config.short_mask[pin] |= 1u << other;
    config.short_mask[other] |= 1u << pin;
    // low_lines skips its search for shorted pins while this is false, so it must be set together
    // with the masks.
    config.any_short = true;
    return true;
}

bool take_pin1(const std::string& value, SimConfig& config, std::string&) {
    uint64_t read;
    if (value == "flaky") {
        config.pin1_flaky = true;
    } else if (value.rfind("wrong@", 0) == 0 &&
               parse_decimal(value.substr(6), 999999999999, read) && read >= 1) {
        // Reads count from 1, because pin1_read_is_wrong increments its counter before comparing;
        // a read 0 would not match the first read. The count starts again at sim_reset.
        config.pin1_wrong_reads.push_back(read);
    } else {
        return false;
    }
    return true;
}

bool take_delay(const std::string& value, SimConfig& config, std::string&) {
    if (value != "dead") return false;
    // The delay register then reads 0 however long the program waits.
    config.delay_dead = true;
    return true;
}

bool take_cycle(const std::string& value, SimConfig& config, std::string&) {
    if (value != "short") return false;
    // Lengthens the wait after a write made while 0xFF is latched from 10 us to four accesses. At
    // 5.5 us each that is 22 us, so the fourth read is the first to see 1, instead of the second.
    config.cycle_short = true;
    return true;
}

// The fault stays hidden until the program first writes pin register 8 or 21; until then
// pod_pulls_low answers from the POD type.
bool take_sense(const std::string& value, SimConfig& config, std::string&) {
    if (value == "high") {
        config.sense = SenseFault::high;
    } else if (value == "low") {
        config.sense = SenseFault::low;
    } else {
        return false;
    }
    return true;
}

// The reverse of parse_microseconds: 5500 prints as "5.500" and is cut to "5.5".
std::string io_text(uint64_t nanoseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu",
                  static_cast<unsigned long long>(nanoseconds / 1000),
                  static_cast<unsigned long long>(nanoseconds % 1000));
    std::string result = text;
    // The point stops this loop, so zeros of the whole part survive: 10000 goes from "10.000" to
    // "10." and then to "10".
    while (result.back() == '0')
        result.pop_back();
    if (result.back() == '.') result.pop_back();
    return result;
}

// Starts at 0 because the masks also hold register 0. The numbers are joined with "+", as commas
// separate the parts of the description: 0x28 gives "3+5".
std::string pin_list(uint32_t mask) {
    std::string text;
    for (int pin = 0; pin <= SOCKET_PINS; ++pin) {
        if ((mask >> pin & 1) == 0) continue;
        if (!text.empty()) text += "+";
        text += std::to_string(pin);
    }
    return text;
}

// How each option shows in the description: its part, or nothing when it
// has nothing to say. The base port's part ends in a colon and heads the
// parts after it.

std::string describe_none(const SimConfig& config) {
    return config.board_present ? "" : "no board (simulated empty bus)";
}

std::string describe_at(const SimConfig& config) {
    char text[32];
    std::snprintf(text, sizeof text, "simulated board at 0x%03X:", config.base_port);
    return text;
}

std::string describe_pod(const SimConfig& config) {
    return "POD type " + std::to_string(config.pod_type);
}

std::string describe_crystal(const SimConfig& config) {
    return config.fast_crystal ? "10 MHz crystal" : "5 MHz crystal";
}

// Its row is not wrapped in on_card, because the access time moves the clock on the empty bus as
// well.
std::string describe_io(const SimConfig& config) {
    return "I/O " + io_text(config.io_ns) + " us";
}

std::string describe_stuck(const SimConfig& config) {
    return config.stuck_mask == 0 ? "" : "stuck low: " + pin_list(config.stuck_mask);
}

std::string describe_open(const SimConfig& config) {
    return config.open_mask == 0 ? "" : "open: " + pin_list(config.open_mask);
}

std::string describe_short(const SimConfig& config) {
    std::string text;
    for (int pin = 1; pin <= SOCKET_PINS; ++pin) {
        // Clears bits 0 to pin, so each pair is named once, from its lower pin. For pin 3 the mask
        // is (2 << 3) - 1 = 0xF, which leaves partners from 4 up.
        const uint32_t higher = config.short_mask[pin] & ~((2u << pin) - 1);
        for (int other = pin + 1; other <= SOCKET_PINS; ++other) {
            if ((higher >> other & 1) == 0) continue;
            if (!text.empty()) text += ", ";
            text += "short " + std::to_string(pin) + "-" + std::to_string(other);
        }
    }
    return text;
}

std::string describe_pin1(const SimConfig& config) {
    std::string text = config.pin1_flaky ? "pin 1 flaky" : "";
    for (uint64_t read : config.pin1_wrong_reads) {
        if (!text.empty()) text += ", ";
        text += "pin 1 wrong at read " + std::to_string(read);
    }
    return text;
}

std::string describe_delay(const SimConfig& config) {
    return config.delay_dead ? "delay counter dead" : "";
}

std::string describe_cycle(const SimConfig& config) {
    return config.cycle_short ? "I/O cycle too short" : "";
}

std::string describe_sense(const SimConfig& config) {
    if (config.sense == SenseFault::high) return "sense pins high";
    if (config.sense == SenseFault::low) return "sense pins low";
    return "";
}

// A part of the card's, described only when there is a card: on the empty
// bus of "none" the card's settings mean nothing.
template <std::string (*describe)(const SimConfig&)>
std::string on_card(const SimConfig& config) {
    // The describer is a template argument, so each wrapped one is a plain function with the
    // signature the table's rows need.
    return config.board_present ? describe(config) : std::string();
}

// One row per option, in the order the description names them.
constexpr SimOption OPTIONS[] = {
    {"none", Repeat::never, take_none, describe_none, ""},
    {"at=", Repeat::never, take_at, on_card<describe_at>, "0x100..0x3E0 by 0x10"},
    {"pod=", Repeat::never, take_pod, on_card<describe_pod>, "1..5"},
    {"crystal=", Repeat::never, take_crystal, on_card<describe_crystal>, "5 or 10 (MHz)"},
    {"io=", Repeat::never, take_io, describe_io, "0.01..1000 (us)"},
    {"stuck=", Repeat::allowed, take_stuck, on_card<describe_stuck>, "a register 0..28"},
    {"open=", Repeat::allowed, take_open, on_card<describe_open>, "a register 0..28"},
    {"short=", Repeat::allowed, take_short, on_card<describe_short>, "two pins A-B, 1..28"},
    {"pin1=", Repeat::allowed, take_pin1, on_card<describe_pin1>, "flaky, wrong@N"},
    {"delay=", Repeat::allowed, take_delay, on_card<describe_delay>, "dead"},
    {"cycle=", Repeat::allowed, take_cycle, on_card<describe_cycle>, "short"},
    {"sense=", Repeat::never, take_sense, on_card<describe_sense>, "high or low"},
};
// take_option uses a row's index as a shift count for a 32-bit value, hence the limit checked
// below.
constexpr size_t OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];
static_assert(OPTION_COUNT <= 32, "the options given are one bit each of a 32-bit mask");

// One line: what is wrong, and where the options are described in full.
std::string refusal(const std::string& reason) {
    return "TREVIK_BOARD: " + reason + "; see caltest(1)";
}

// The option's name without its "=".
std::string bare_name(const SimOption& option) {
    const std::string name = option.name;
    return name.back() == '=' ? name.substr(0, name.size() - 1) : name;
}

// The row of an option as written ("pod=2", "none"), and its value.
const SimOption* find_option(const std::string& text, std::string& value) {
    for (const SimOption& option : OPTIONS) {
        const size_t length = std::strlen(option.name);
        const bool takes_value = option.name[length - 1] == '=';
        // A name with "=" needs only to be a prefix, so "pod=" is found with an empty value, which
        // its take function refuses. "none" must match in full, and "pod" without "=" is unknown.
        if (takes_value ? text.compare(0, length, option.name) == 0 : text == option.name) {
            value = text.substr(length);
            return &option;
        }
    }
    return nullptr;
}

// Takes one option of a setting, as written, into config. given: a bit for
// each row already given in the setting, by its index.
bool take_option(const std::string& text, SimConfig& config, uint32_t& given, std::string& error) {
    // Two commas in a row, or one at the start or end of the list, lead here. "sim:" alone does
    // not, as sim_parse_setting accepts it earlier.
    if (text.empty()) {
        error = refusal("empty option");
        return false;
    }
    std::string value;
    const SimOption* option = find_option(text, value);
    if (option == nullptr) {
        error = refusal("unknown option '" + text + "'");
        return false;
    }
    // find_option returns a pointer into OPTIONS, so the subtraction gives the row's index.
    const uint32_t bit = 1u << (option - OPTIONS);
    // Checked before take runs, so a second value does not replace the first.
    if (option->repeat == Repeat::never && (given & bit) != 0) {
        error = refusal("'" + text + "': " + bare_name(*option) + " given twice");
        return false;
    }
    given |= bit;
    std::string fault;
    if (!option->take(value, config, fault)) {
        // "pod=9" sets no fault, so its message becomes "TREVIK_BOARD: 'pod=9': expected 1..5; see
        // caltest(1)".
        if (fault.empty()) fault = std::string("expected ") + option->help;
        error = refusal("'" + text + "': " + fault);
        return false;
    }
    return true;
}

}  // namespace

// The span refers to the static table, so it stays valid while the program runs.
std::span<const SimOption> sim_options() {
    return OPTIONS;
}

// Options are gathered in a local configuration that starts from the defaults and is copied out
// only on success. A refusal leaves the caller's config as it was, and sets error for the first
// option refused. A null setting counts as empty and gives the default board.
bool sim_parse_setting(const char* setting, SimConfig& config, std::string& error) {
    SimConfig parsed;
    std::string text = setting == nullptr ? "" : setting;
    if (text.empty() || text == "sim" || text == "sim:") {
        config = parsed;
        return true;
    }
    if (text == "none") {
        parsed.board_present = false;
        config = parsed;
        return true;
    }
    if (text.rfind("sim:", 0) != 0) {
        error = refusal("'" + text + "': expected sim, sim:... or none");
        return false;
    }
    text = text.substr(4);
    uint32_t given = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // For the last option comma is npos, and substr cuts the huge length down to the rest of
        // the text.
        if (!take_option(text.substr(start, comma - start), parsed, given, error)) {
            return false;
        }
        if (comma == std::string::npos) break;
        // After a trailing comma start equals the text's length; substr still allows that and
        // yields an empty option, which is refused.
        start = comma + 1;
    }
    config = parsed;
    return true;
}

// The parts of the options in the table's order, e.g. "simulated board at
// 0x300: POD type 1, 5 MHz crystal, I/O 5.5 us" or "no board (simulated
// empty bus), I/O 5.5 us".
std::string sim_describe_config(const SimConfig& config) {
    std::string text;
    for (const SimOption& option : OPTIONS) {
        const std::string part = option.describe(config);
        if (part.empty()) continue;
        // A part ending in a colon is followed by a space alone, so the base port heads the list:
        // "simulated board at 0x300: POD type 1, 5 MHz crystal".
        if (!text.empty()) text += text.back() == ':' ? " " : ", ";
        text += part;
    }
    return text;
}
