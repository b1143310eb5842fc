// TREVIK_BOARD: "sim", "sim:OPTION,OPTION,..." or "none", and the one-line
// description of the configured machine.
#include <cstdio>
#include <cstring>
#include <string>

#include "sim_internal.h"

namespace {

constexpr const char* VALID_OPTIONS =
    "valid options: at=0xNNN (0x100 to 0x3E0, a multiple of 0x10, not 0x3C0 or 0x3D0, which "
    "would cover the video status port 0x3DA), pod=1..5, crystal=5|10, io=MICROSECONDS (per "
    "port access, 0.01 to 1000, e.g. io=5.5), stuck=N (0..28), open=N (0..28), short=A-B "
    "(1..28), pin1=flaky, pin1=wrong@N (N-th read of pin register 1, from 1), delay=dead, "
    "cycle=short, sense=high|low, none; stuck, open, short and pin1=wrong@N may repeat";

constexpr uint16_t LOWEST_BASE = 0x100;
constexpr uint16_t HIGHEST_BASE = 0x3E0;
constexpr uint16_t VIDEO_STATUS_PORT = 0x3DA;
constexpr uint64_t LONGEST_IO_NS = 1000000;  // 1 ms per access
constexpr uint64_t SHORTEST_IO_NS = 10;

// Decimal number without sign, at most max; false on anything else.
bool parse_decimal(const std::string& text, uint64_t max, uint64_t& value) {
    if (text.empty() || text.size() > 12) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value <= max;
}

bool parse_hex(std::string text, uint64_t& value) {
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
    const std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    if (point != std::string::npos && fraction.empty()) return false;
    if (fraction.size() > 3) return false;
    uint64_t whole_value;
    uint64_t fraction_value = 0;
    if (!parse_decimal(whole, 1000000, whole_value)) return false;
    while (fraction.size() < 3)
        fraction += '0';
    if (!parse_decimal(fraction, 999, fraction_value)) return false;
    nanoseconds = whole_value * 1000 + fraction_value;
    return true;
}

bool parse_pin(const std::string& text, uint64_t lowest, uint64_t& pin) {
    return parse_decimal(text, SOCKET_PINS, pin) && pin >= lowest;
}

bool base_in_range(uint64_t base) {
    return base >= LOWEST_BASE && base <= HIGHEST_BASE && base % 0x10 == 0;
}

// The board's 32 ports must not cover the colour adapter's status port.
bool base_covers_video_status(uint64_t base) {
    return base <= VIDEO_STATUS_PORT && VIDEO_STATUS_PORT < base + 32;
}

struct Parser {
    SimConfig config;
    std::string error;
    std::string seen;  // names of the single-valued options given so far, ",a,b,"

    bool refuse(const std::string& what) {
        error = "TREVIK_BOARD: " + what + "; " + VALID_OPTIONS;
        return false;
    }
    bool bad_value(const std::string& option, const char* expected) {
        return refuse("bad value in '" + option + "' (expected " + expected + ")");
    }
    bool once(const std::string& name, const std::string& option) {
        const std::string key = "," + name + ",";
        if (seen.find(key) != std::string::npos) {
            refuse("'" + name + "' given more than once (at '" + option + "')");
            return false;
        }
        seen += key;
        return true;
    }

    bool option(const std::string& option) {
        if (option.empty()) return refuse("empty option");
        if (option == "none") {
            if (!once("none", option)) return false;
            config.board_present = false;
            return true;
        }
        const size_t equals = option.find('=');
        if (equals == std::string::npos) return refuse("unknown option '" + option + "'");
        const std::string name = option.substr(0, equals);
        const std::string value = option.substr(equals + 1);
        uint64_t number;
        if (name == "at") {
            if (!once(name, option)) return false;
            if (!parse_hex(value, number)) {
                return bad_value(option, "a hexadecimal base such as at=0x310");
            }
            if (!base_in_range(number)) {
                return bad_value(option, "a multiple of 0x10 from 0x100 to 0x3E0");
            }
            if (base_covers_video_status(number)) {
                return refuse("'" + option +
                              "' refused: the board's 32 ports would cover the video status "
                              "port 0x3DA");
            }
            config.base_port = static_cast<uint16_t>(number);
        } else if (name == "pod") {
            if (!once(name, option)) return false;
            if (!parse_decimal(value, 5, number) || number < 1) return bad_value(option, "1..5");
            config.pod_type = static_cast<uint8_t>(number);
        } else if (name == "crystal") {
            if (!once(name, option)) return false;
            if (value == "5") {
                config.fast_crystal = false;
            } else if (value == "10") {
                config.fast_crystal = true;
            } else {
                return bad_value(option, "5 or 10, the crystal in MHz");
            }
        } else if (name == "io") {
            if (!once(name, option)) return false;
            if (!parse_microseconds(value, number) || number < SHORTEST_IO_NS ||
                number > LONGEST_IO_NS) {
                return bad_value(option, "microseconds per port access, 0.01 to 1000");
            }
            config.io_ns = number;
        } else if (name == "stuck") {
            if (!parse_pin(value, 0, number)) return bad_value(option, "a register 0..28");
            config.stuck_mask |= 1u << number;
        } else if (name == "open") {
            if (!parse_pin(value, 0, number)) return bad_value(option, "a register 0..28");
            config.open_mask |= 1u << number;
        } else if (name == "short") {
            const size_t dash = value.find('-');
            uint64_t other;
            if (dash == std::string::npos || !parse_pin(value.substr(0, dash), 1, number) ||
                !parse_pin(value.substr(dash + 1), 1, other) || number == other) {
                return bad_value(option, "two different pins A-B, 1..28");
            }
            config.short_mask[number] |= 1u << other;
            config.short_mask[other] |= 1u << number;
            config.any_short = true;
        } else if (name == "pin1") {
            if (value == "flaky") {
                config.pin1_flaky = true;
            } else if (value.rfind("wrong@", 0) == 0 &&
                       parse_decimal(value.substr(6), 999999999999, number) && number >= 1) {
                config.pin1_wrong_reads.push_back(number);
            } else {
                return bad_value(option, "flaky or wrong@N with N from 1");
            }
        } else if (name == "delay") {
            if (value != "dead") return bad_value(option, "dead");
            config.delay_dead = true;
        } else if (name == "cycle") {
            if (value != "short") return bad_value(option, "short");
            config.cycle_short = true;
        } else if (name == "sense") {
            if (!once(name, option)) return false;
            if (value == "high") {
                config.sense = SenseFault::high;
            } else if (value == "low") {
                config.sense = SenseFault::low;
            } else {
                return bad_value(option, "high or low");
            }
        } else {
            return refuse("unknown option '" + option + "'");
        }
        return true;
    }
};

std::string io_text(uint64_t nanoseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu",
                  static_cast<unsigned long long>(nanoseconds / 1000),
                  static_cast<unsigned long long>(nanoseconds % 1000));
    std::string result = text;
    while (result.back() == '0')
        result.pop_back();
    if (result.back() == '.') result.pop_back();
    return result;
}

std::string pin_list(uint32_t mask) {
    std::string text;
    for (int pin = 0; pin <= SOCKET_PINS; ++pin) {
        if ((mask >> pin & 1) == 0) continue;
        if (!text.empty()) text += "+";
        text += std::to_string(pin);
    }
    return text;
}

}  // namespace

bool sim_parse_setting(const char* setting, SimConfig& config, std::string& error) {
    Parser parser;
    std::string text = setting == nullptr ? "" : setting;
    if (text.empty() || text == "sim" || text == "sim:") {
        config = parser.config;
        return true;
    }
    if (text == "none") {
        parser.config.board_present = false;
        config = parser.config;
        return true;
    }
    if (text.rfind("sim:", 0) != 0) {
        parser.refuse("unknown setting '" + text + "' (use sim, sim:OPTION,OPTION,... or none)");
        error = parser.error;
        return false;
    }
    text = text.substr(4);
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string option = text.substr(start, comma - start);
        if (!parser.option(option)) {
            error = parser.error;
            return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    config = parser.config;
    return true;
}

std::string sim_describe_config(const SimConfig& config) {
    std::string text;
    if (!config.board_present) {
        text = "no board (simulated empty bus), I/O " + io_text(config.io_ns) + " us";
        return text;
    }
    char base[16];
    std::snprintf(base, sizeof base, "0x%03X", config.base_port);
    text = std::string("simulated board at ") + base + ": POD type " +
           std::to_string(config.pod_type) + ", " + (config.fast_crystal ? "10" : "5") +
           " MHz crystal, I/O " + io_text(config.io_ns) + " us";
    if (config.stuck_mask != 0) text += ", stuck low: " + pin_list(config.stuck_mask);
    if (config.open_mask != 0) text += ", open: " + pin_list(config.open_mask);
    for (int pin = 1; pin <= SOCKET_PINS; ++pin) {
        const uint32_t higher = config.short_mask[pin] & ~((2u << pin) - 1);
        for (int other = pin + 1; other <= SOCKET_PINS; ++other) {
            if (higher >> other & 1) {
                text += ", short " + std::to_string(pin) + "-" + std::to_string(other);
            }
        }
    }
    if (config.pin1_flaky) text += ", pin 1 flaky";
    for (uint64_t read : config.pin1_wrong_reads) {
        text += ", pin 1 wrong at read " + std::to_string(read);
    }
    if (config.delay_dead) text += ", delay counter dead";
    if (config.cycle_short) text += ", I/O cycle too short";
    if (config.sense == SenseFault::high) text += ", sense pins high";
    if (config.sense == SenseFault::low) text += ", sense pins low";
    return text;
}
