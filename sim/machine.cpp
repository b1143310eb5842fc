// The simulated machine: the virtual clock, the BIOS tick count, the colour
// adapter's retrace, the empty bus, and the programming board with its
// delay counter, pin drivers, faults and POD.
#include <cstdio>
#include <string>

#include "sim.h"
#include "sim_internal.h"

namespace {

WaveState wave_state();
WaveDelay wave_delay();

constexpr uint16_t VIDEO_STATUS_PORT = 0x3DA;
constexpr uint8_t RETRACE_BITS = 0x09;   // vertical retrace, display not enabled
constexpr uint64_t FRAME_NS = 16683000;  // about 60 frames a second
constexpr uint64_t RETRACE_NS = 1250000;

constexpr uint64_t NS_PER_SECOND = 1000000000;
constexpr uint64_t PIT_HZ = 1193182;
constexpr uint64_t TICKS_PER_DAY = 0x1800B0;

// Delay counter: a count of 0 is over this long after the write.
constexpr uint64_t ZERO_COUNT_NS = 10000;
constexpr uint64_t ZERO_COUNT_SHORT_CYCLE_ACCESSES = 4;

constexpr uint64_t FLAKY_PERIOD = 7919;  // every 7919th read of pin register 1 is wrong

// Register offsets as the board decodes them.
constexpr uint16_t REG_ZERO = 0x00;
constexpr uint16_t REG_DELAY = 0x1D;
constexpr uint16_t REG_VCC_LEVEL = 0x1E;
constexpr uint16_t REG_VPP_LEVEL = 0x1F;
constexpr uint8_t LEVEL_LOW = 0;
constexpr uint8_t LEVEL_HIGH = 1;
constexpr uint8_t LEVEL_VCC = 2;
constexpr uint8_t LEVEL_VPP = 3;
constexpr uint8_t VCC_TRIM = 1;       // the level p2 trims to 6.4 V
constexpr uint8_t VCC_DRIVER = 0x9E;  // 6.0 V
constexpr uint8_t VPP_TRIM = 1;       // the level p1 trims to 12.8 V
constexpr uint8_t VPP_PULSE = 0xCE;   // 11.5 V

// Pins count as pulsing when this many changes of pin-register levels fell
// into the last 100 ms of virtual time.
constexpr int PULSE_WRITES = 16;
constexpr uint64_t PULSE_WINDOW_NS = 100000000;

enum Led : uint8_t { LED_PASS = 1, LED_PROGRAM = 2, LED_FAIL = 4 };

SimConfig config;

struct Machine {
    uint64_t now_ns = 0;
    bool masked = false;
    bool waiting_for_key = false;
    uint8_t reg[32] = {};
    // Bit n: pin register n (1..28) at level 0, at the Vcc level, at the Vpp level.
    uint32_t driven_low = 0;
    uint32_t at_vcc = 0;
    uint32_t at_vpp = 0;
    uint8_t latch = 0xFF;
    uint64_t delay_end_ns = 0;
    uint64_t pin1_reads = 0;
    // Faulty sense lines show once the sense pins themselves are used.
    bool sense_fault_shown = false;
    uint8_t leds = 0;
    // The last changes of pin-register levels, for the meter.
    uint64_t pulse_times[PULSE_WRITES] = {};
    uint8_t pulse_pins[PULSE_WRITES] = {};
    int pulse_next = 0;
    int pulse_filled = 0;
    uint8_t last_levels[SOCKET_PINS + 1][4] = {};
};
Machine machine;

std::function<void(bool, uint16_t, uint8_t)> access_hook;

bool board_port(uint16_t port) {
    return config.board_present && port >= config.base_port && port < config.base_port + 32;
}

uint64_t delay_period_ns() {
    return config.fast_crystal ? DELAY_PERIOD_FAST_NS : DELAY_PERIOD_SLOW_NS;
}

// Each write starts the counter on the byte the latch held and latches the
// new byte: b counts 255 - b clocks, 0 counts 256, 0xFF is over almost at
// once (a little later than the next access of a fast computer).
void delay_write(uint8_t value) {
    const uint8_t start = machine.latch;
    if (start == 0xFF) {
        const uint64_t settle =
            config.cycle_short ? ZERO_COUNT_SHORT_CYCLE_ACCESSES * config.io_ns : ZERO_COUNT_NS;
        machine.delay_end_ns = machine.now_ns + settle;
    } else {
        const uint64_t clocks = start == 0 ? 256 : 255u - start;
        machine.delay_end_ns = machine.now_ns + clocks * delay_period_ns();
    }
    machine.latch = value;
    if (waveform_on) waveform_delay_loaded(machine.now_ns, wave_state(), wave_delay());
}

// When REG_DELAY's bit 0 reads 1 from: the end of the running count, or
// never for a dead counter. The reads one by one, the reads made in one
// step and the waveform all ask here, so that they agree.
constexpr uint64_t NEVER_NS = UINT64_MAX;
uint64_t delay_run_out_ns() {
    return config.delay_dead ? NEVER_NS : machine.delay_end_ns;
}

// What the POD in the socket pulls low, from what registers 0, 1 and 2 hold.
bool pod_pulls_low(int pin) {
    if (pin != SENSE_PIN_8 && pin != SENSE_PIN_14 && pin != SENSE_PIN_21) return false;
    if (machine.sense_fault_shown && config.sense != SenseFault::none) {
        return config.sense == SenseFault::low;
    }
    const uint8_t r0 = machine.reg[REG_ZERO];
    const uint8_t r1 = machine.reg[1];
    const uint8_t r2 = machine.reg[2];
    switch (config.pod_type) {
        case 2:
        case 5: {
            // Pins 8 and 21 float and 14 is grounded, swapped while register
            // 0 holds 0 (type 2) or 1 (type 5).
            const bool swapped = config.pod_type == 2 ? r0 == 0 : r0 == 1;
            return pin == SENSE_PIN_14 ? !swapped : swapped;
        }
        case 3:
            return pin == SENSE_PIN_14 && !(r0 == 0 && r1 == 0);
        case 4:
            return pin == SENSE_PIN_14 && !(r0 == 0 && r2 == 0);
        default:
            return false;  // type 1: LEDs only
    }
}

constexpr uint32_t PIN_BITS = ((1u << SOCKET_PINS) - 1) << 1;  // bits 1 to 28

// The socket lines that are low: driven low, stuck, pulled by the POD, and
// whatever a short connects to them. The waveform asks at every change, so
// the common case is a few mask operations.
uint32_t low_lines() {
    uint32_t pulled = 0;
    if (config.pod_type != 1 || config.sense != SenseFault::none) {
        for (int pin : {SENSE_PIN_8, SENSE_PIN_14, SENSE_PIN_21}) {
            if (pod_pulls_low(pin)) pulled |= 1u << pin;
        }
    }
    uint32_t low =
        ((config.stuck_mask | ((machine.driven_low | pulled) & ~config.open_mask)) & PIN_BITS);
    if (!config.any_short) return low;
    bool changed = true;
    while (changed) {
        changed = false;
        for (int pin = 1; pin <= SOCKET_PINS; ++pin) {
            if ((low >> pin & 1) == 0 || (config.open_mask >> pin & 1)) continue;
            const uint32_t partners = config.short_mask[pin] & ~config.open_mask;
            if ((low | partners) != low) {
                low |= partners;
                changed = true;
            }
        }
    }
    return low;
}

uint8_t pin_read(int pin) {
    if (config.stuck_mask >> pin & 1) return 0;
    if (config.open_mask >> pin & 1) return 1;
    return (low_lines() >> pin & 1) ? 0 : 1;
}

bool pin1_read_is_wrong() {
    ++machine.pin1_reads;
    if (config.pin1_flaky && machine.pin1_reads % FLAKY_PERIOD == 0) return true;
    for (uint64_t wrong : config.pin1_wrong_reads) {
        if (wrong == machine.pin1_reads) return true;
    }
    return false;
}

uint8_t board_read(uint16_t offset) {
    if (offset == REG_ZERO) {
        if (config.stuck_mask & 1) return 0;
        if (config.open_mask & 1) return 1;
        return machine.reg[REG_ZERO] & 1;
    }
    if (offset <= SOCKET_PINS) {
        uint8_t bit = pin_read(offset);
        if (offset == 1 && pin1_read_is_wrong()) bit ^= 1;
        return bit;
    }
    if (offset == REG_DELAY) {
        return machine.now_ns >= delay_run_out_ns() ? 1 : 0;
    }
    return machine.reg[offset];  // the level registers read back what they hold
}

uint8_t current_leds() {
    if (config.pod_type != 1) return 0;
    uint8_t leds = 0;
    if (machine.reg[REG_ZERO] == LEVEL_LOW) leds |= LED_PASS;
    if (machine.reg[SENSE_PIN_14] == LEVEL_LOW) leds |= LED_PROGRAM;
    if (machine.reg[REG_ZERO] == LEVEL_VPP && machine.reg[REG_VPP_LEVEL] == VPP_PULSE) {
        leds |= LED_FAIL;
    }
    return leds;
}

const char* led_name(uint8_t led) {
    return led == LED_PASS ? "PASS" : led == LED_PROGRAM ? "PROGRAM" : "FAIL";
}

void note_leds() {
    const uint8_t leds = current_leds();
    if (leds == machine.leds) return;
    if (trace_on) {
        for (uint8_t led : {LED_PASS, LED_PROGRAM, LED_FAIL}) {
            if (((leds ^ machine.leds) & led) == 0) continue;
            char line[32];
            std::snprintf(line, sizeof line, "# LED %s %s", led_name(led),
                          (leds & led) ? "on" : "off");
            trace_line(line);
        }
    }
    machine.leds = leds;
}

void note_pin_change(int pin, uint8_t value) {
    machine.pulse_times[machine.pulse_next] = machine.now_ns;
    machine.pulse_pins[machine.pulse_next] = static_cast<uint8_t>(pin);
    machine.pulse_next = (machine.pulse_next + 1) % PULSE_WRITES;
    if (machine.pulse_filled < PULSE_WRITES) ++machine.pulse_filled;
    uint8_t* levels = machine.last_levels[pin];
    levels[0] = levels[1];
    levels[1] = levels[2];
    levels[2] = levels[3];
    levels[3] = value & 3;
}

void board_write(uint16_t offset, uint8_t value) {
    if (offset == REG_DELAY) {
        delay_write(value);
        return;
    }
    const uint8_t previous = machine.reg[offset];
    const bool sense_pin = offset == SENSE_PIN_8 || offset == SENSE_PIN_21;
    if (waveform_on && (value != previous || (sense_pin && !machine.sense_fault_shown))) {
        waveform_before_change(machine.now_ns, wave_state());
    }
    machine.reg[offset] = value;
    if (offset >= 1 && offset <= SOCKET_PINS) {
        if (sense_pin) machine.sense_fault_shown = true;
        const uint32_t bit = 1u << offset;
        machine.driven_low &= ~bit;
        machine.at_vcc &= ~bit;
        machine.at_vpp &= ~bit;
        switch (value & 3) {
            case LEVEL_LOW:
                machine.driven_low |= bit;
                break;
            case LEVEL_VCC:
                machine.at_vcc |= bit;
                break;
            case LEVEL_VPP:
                machine.at_vpp |= bit;
                break;
            default:
                break;
        }
        // Only a change of level is an edge a scope would see.
        if (value != previous) note_pin_change(offset, value);
    }
    note_leds();
}

void advance_for_access() {
    machine.now_ns += config.io_ns;
}

// A supply's level register and the two levels the programs set it to.
struct Supply {
    uint16_t level_register;
    uint8_t trim_level;
    const char* trim_volts;
    uint8_t working_level;
    const char* working_volts;
};
constexpr Supply VCC = {REG_VCC_LEVEL, VCC_TRIM, "6.4", VCC_DRIVER, "6.0"};
constexpr Supply VPP = {REG_VPP_LEVEL, VPP_TRIM, "12.8", VPP_PULSE, "11.5"};

// The supply's voltage as a meter reads it, or the level its register holds.
std::string supply_text(const Supply& supply) {
    const uint8_t level = machine.reg[supply.level_register];
    if (level == supply.trim_level) return supply.trim_volts;
    if (level == supply.working_level) return supply.working_volts;
    char text[16];
    std::snprintf(text, sizeof text, "level %02X", level);
    return text;
}

std::string level_volts(uint8_t level) {
    switch (level) {
        case LEVEL_LOW:
            return "0";
        case LEVEL_HIGH:
            return "5";
        case LEVEL_VCC:
            return machine.reg[REG_VCC_LEVEL] == 0 ? "0" : supply_text(VCC);
        default:
            return machine.reg[REG_VPP_LEVEL] == 0 ? "0" : supply_text(VPP);
    }
}

// "pin 1 pulsing 5/0 V", "pins pulsing 5/11.5/5/0 V"; empty when nothing
// pulses now. The pattern is that of the pin written last, shown from the
// level after its rest level 0, so that it reads the same whenever it is
// looked at.
std::string pulse_text() {
    if (machine.waiting_for_key || machine.pulse_filled < PULSE_WRITES) return "";
    const uint64_t oldest = machine.pulse_times[machine.pulse_next];
    if (machine.now_ns - oldest > PULSE_WINDOW_NS) return "";
    uint32_t pins = 0;
    for (uint8_t pin : machine.pulse_pins)
        pins |= 1u << pin;
    const int newest = (machine.pulse_next + PULSE_WRITES - 1) % PULSE_WRITES;
    const int pin = machine.pulse_pins[newest];
    const uint8_t* levels = machine.last_levels[pin];
    int first = 0;
    for (int step = 3; step >= 0; --step) {
        if (levels[step] == LEVEL_LOW) {
            first = (step + 1) % 4;
            break;
        }
    }
    uint8_t cycle[4];
    for (int step = 0; step < 4; ++step)
        cycle[step] = levels[(first + step) % 4];
    const bool two_step = cycle[0] == cycle[2] && cycle[1] == cycle[3];
    std::string pattern;
    for (int step = 0; step < (two_step ? 2 : 4); ++step) {
        if (!pattern.empty()) pattern += "/";
        pattern += level_volts(cycle[step]);
    }
    if ((pins & (pins - 1)) == 0)
        return "pin " + std::to_string(pin) + " pulsing " + pattern + " V";
    return "pins pulsing " + pattern + " V";
}

std::string pins_at(uint8_t level) {
    std::string list;
    int count = 0;
    for (int pin = 1; pin <= SOCKET_PINS; ++pin) {
        if (machine.reg[pin] != level) continue;
        if (count++ > 0) list += ", ";
        list += std::to_string(pin);
    }
    if (count == 0) return "";
    return (count == 1 ? " on pin " : " on pins ") + list;
}

void append(std::string& text, const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += ", ";
    text += part;
}

// What a probe on the board sees now (delay_run_out left at 0), and the
// delay counter's end, for the waveform.
WaveState wave_state() {
    WaveState state{};
    if (!config.board_present) return state;
    uint64_t wires = ~low_lines() & PIN_BITS;
    const bool reg0_low = (config.stuck_mask & 1) ||
                          ((config.open_mask & 1) == 0 && (machine.reg[REG_ZERO] & 3) == LEVEL_LOW);
    if (!reg0_low) wires |= 1ull << WAVE_REG0;
    if (machine.reg[REG_VCC_LEVEL] != 0) {
        wires |= 1ull << WAVE_VCC_ON | static_cast<uint64_t>(machine.at_vcc >> 1) << WAVE_VCC_PIN_1;
    }
    if (machine.reg[REG_VPP_LEVEL] != 0) {
        wires |= 1ull << WAVE_VPP_ON;
        state.word[1] = machine.at_vpp >> 1;
    }
    if (machine.leds & LED_PASS) wires |= 1ull << WAVE_LED_PASS;
    if (machine.leds & LED_PROGRAM) wires |= 1ull << WAVE_LED_PROGRAM;
    if (machine.leds & LED_FAIL) wires |= 1ull << WAVE_LED_FAIL;
    if (machine.masked) wires |= 1ull << WAVE_INTERRUPTS_MASKED;
    state.word[0] = wires;
    return state;
}

WaveDelay wave_delay() {
    return {config.board_present && delay_run_out_ns() != NEVER_NS, machine.delay_end_ns};
}

}  // namespace

bool sim_configure(const char* setting, std::string& error) {
    SimConfig parsed;
    if (!sim_parse_setting(setting, parsed, error)) return false;
    config = parsed;
    sim_reset();
    return true;
}

void sim_reset() {
    sim_trace_flush();
    // The dump's time cannot go back to 0: a reset ends it.
    waveform_close(machine.now_ns, wave_state(), nullptr);
    machine = Machine{};
    // Power-on: register 0 and the pins high (the presence test writes them
    // before it reads), supplies off, the delay counter over with 0xFF latched.
    for (int offset = 0; offset <= SOCKET_PINS; ++offset) {
        machine.reg[offset] = LEVEL_HIGH;
        for (uint8_t& level : machine.last_levels[offset])
            level = LEVEL_HIGH;
    }
    machine.reg[REG_VCC_LEVEL] = 0;
    machine.reg[REG_VPP_LEVEL] = 0;
    machine.leds = current_leds();
}

bool sim_vcd_open(const char* path, std::string& error) {
    return waveform_open(path, error, machine.now_ns, wave_state(), wave_delay());
}

void sim_vcd_flush() {
    waveform_flush();
}

bool sim_vcd_close(OutputReport* report) {
    return waveform_close(machine.now_ns, wave_state(), report);
}

std::string sim_describe() {
    return sim_describe_config(config);
}

std::string sim_meter() {
    if (!config.board_present) return "";
    const std::string pulsing = pulse_text();
    std::string text;
    if (machine.reg[REG_VCC_LEVEL] != 0) {
        append(text,
               "Vcc " + supply_text(VCC) + " V" + (pulsing.empty() ? pins_at(LEVEL_VCC) : ""));
    }
    if (machine.reg[REG_VPP_LEVEL] != 0) {
        append(text,
               "Vpp " + supply_text(VPP) + " V" + (pulsing.empty() ? pins_at(LEVEL_VPP) : ""));
    }
    append(text, pulsing);
    const uint8_t leds = machine.leds;
    if (leds != 0) {
        std::string names;
        int count = 0;
        for (uint8_t led : {LED_PASS, LED_PROGRAM, LED_FAIL}) {
            if ((leds & led) == 0) continue;
            if (count++ > 0) names += ", ";
            names += led_name(led);
        }
        append(text, (count == 1 ? "POD LED: " : "POD LEDs: ") + names);
    }
    return text;
}

uint8_t sim_port_in(uint16_t port) {
    advance_for_access();
    if (port == VIDEO_STATUS_PORT) {
        return machine.now_ns % FRAME_NS < RETRACE_NS ? RETRACE_BITS : 0x00;
    }
    uint8_t value = 0xFF;
    if (board_port(port)) value = board_read(static_cast<uint16_t>(port - config.base_port));
    if (trace_on) trace_access(false, port, value);
    if (access_hook) access_hook(false, port, value);
    return value;
}

void sim_port_out(uint16_t port, uint8_t value) {
    advance_for_access();
    if (port == VIDEO_STATUS_PORT) return;
    if (trace_on) trace_access(true, port, value);
    if (board_port(port)) board_write(static_cast<uint16_t>(port - config.base_port), value);
    if (access_hook) access_hook(true, port, value);
}

namespace {

// A read that changes nothing and whose value follows the clock alone, up
// or down once at most: the delay counter's register and the empty bus.
bool read_is_pure(uint16_t port) {
    if (port == VIDEO_STATUS_PORT || access_hook) return false;
    return !board_port(port) || port - config.base_port == REG_DELAY;
}

}  // namespace

uint64_t sim_port_in_unchanged(uint16_t port, uint64_t most, uint8_t& value) {
    value = 0xFF;
    if (most == 0 || !read_is_pure(port)) return 0;
    if (!board_port(port)) return most;
    // The register reads 1 from delay_run_out_ns() on; the k-th read is
    // made at now_ns + k * io_ns.
    const uint64_t run_out_ns = delay_run_out_ns();
    if (machine.now_ns + config.io_ns >= run_out_ns) {
        value = 1;
        return most;
    }
    value = 0;
    if (config.io_ns == 0) return most;
    const uint64_t before_end = (run_out_ns - machine.now_ns - 1) / config.io_ns;
    return before_end < most ? before_end : most;
}

void sim_port_in_repeat(uint16_t port, uint64_t count) {
    uint8_t value = 0;
    if (count <= 1 || sim_port_in_unchanged(port, count, value) < count) {
        for (uint64_t i = 0; i < count; ++i)
            sim_port_in(port);
        return;
    }
    machine.now_ns += count * config.io_ns;
    if (trace_on) trace_access_repeated(false, port, value, count);
}

uint16_t sim_board_base() {
    return config.base_port;
}

void sim_interrupts_mask() {
    if (waveform_on && !machine.masked) waveform_before_change(machine.now_ns, wave_state());
    machine.masked = true;
    if (trace_on) trace_line("cli");
}

void sim_interrupts_unmask() {
    if (waveform_on && machine.masked) waveform_before_change(machine.now_ns, wave_state());
    machine.masked = false;
    if (trace_on) trace_line("sti");
}

bool sim_interrupts_masked() {
    return machine.masked;
}

uint64_t sim_now_ns() {
    return machine.now_ns;
}

void sim_advance_ns(uint64_t nanoseconds) {
    machine.now_ns += nanoseconds;
}

uint32_t sim_bios_ticks() {
    // floor(now * 1193182 / 65536 / 1e9) without overflow: split the PIT
    // count of the whole seconds into 65536ths and a remainder.
    const uint64_t seconds = machine.now_ns / NS_PER_SECOND;
    const uint64_t fraction_ns = machine.now_ns % NS_PER_SECOND;
    const uint64_t pit_whole = seconds * PIT_HZ;
    const uint64_t ticks_whole = pit_whole / 65536;
    const uint64_t rest = (pit_whole % 65536) * NS_PER_SECOND + fraction_ns * PIT_HZ;
    const uint64_t ticks = ticks_whole + rest / (65536 * NS_PER_SECOND);
    return static_cast<uint32_t>(ticks % TICKS_PER_DAY);
}

uint8_t sim_register(uint16_t offset) {
    if (offset == REG_DELAY) return machine.latch;
    return machine.reg[offset & 31];
}

uint64_t sim_io_ns() {
    return config.io_ns;
}

void sim_set_waiting_for_key(bool waiting) {
    machine.waiting_for_key = waiting;
}

void sim_set_access_hook(std::function<void(bool is_out, uint16_t port, uint8_t value)> hook) {
    access_hook = std::move(hook);
}
