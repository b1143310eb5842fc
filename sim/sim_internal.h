// What the files of the simulated machine share: the configuration that a
// TREVIK_BOARD setting describes, and the trace writer's entry points.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "output_file.h"

// Delay-counter clock periods: the 5 MHz crystal divided down to 10 kHz,
// the 10 MHz one to 20 kHz.
constexpr uint64_t DELAY_PERIOD_SLOW_NS = 100000;
constexpr uint64_t DELAY_PERIOD_FAST_NS = 50000;

// A 4.77 MHz PC: about 5.5 us per ISA port access.
constexpr uint64_t DEFAULT_IO_NS = 5500;

// Pins of the socket and the POD's sense lines.
constexpr int SOCKET_PINS = 28;
constexpr int SENSE_PIN_8 = 8;
constexpr int SENSE_PIN_14 = 14;
constexpr int SENSE_PIN_21 = 21;

enum class SenseFault : uint8_t { none, high, low };

struct SimConfig {
    bool board_present = true;
    uint16_t base_port = 0x300;
    uint8_t pod_type = 1;
    bool fast_crystal = false;  // the 10 MHz crystal
    uint64_t io_ns = DEFAULT_IO_NS;
    uint32_t stuck_mask = 0;                    // bit n: register n (0..28) reads low
    uint32_t open_mask = 0;                     // bit n: register n (0..28) reads high
    uint32_t short_mask[SOCKET_PINS + 1] = {};  // bit m of [n]: pin n shorted to pin m
    bool any_short = false;
    bool pin1_flaky = false;
    std::vector<uint64_t> pin1_wrong_reads;  // 1-based numbers of reads of pin register 1
    bool delay_dead = false;
    bool cycle_short = false;
    SenseFault sense = SenseFault::none;
};

// Parses a TREVIK_BOARD setting (options.cpp). On a bad setting error holds
// one line that names the fault.
bool sim_parse_setting(const char* setting, SimConfig& config, std::string& error);
std::string sim_describe_config(const SimConfig& config);

// Whether an option may be given more than once in a setting.
enum class Repeat : uint8_t { never, allowed };

// An option of a "sim:" setting: a row of the table that the parser, the
// description and the manual page's check all read (options.cpp).
struct SimOption {
    const char* name;  // as written before the value: "at=" takes one, "none" takes none
    Repeat repeat;
    // Takes the value (the text after the name) into config; false refuses
    // it, with fault set when "expected HELP" would not say why.
    bool (*take)(const std::string& value, SimConfig& config, std::string& fault);
    // Its part of the description, empty when it has nothing to say.
    std::string (*describe)(const SimConfig& config);
    const char* help;  // the values it takes, as a refusal names them
};
std::span<const SimOption> sim_options();

// Trace writer (trace.cpp): one line per board or empty-bus access, mask
// change or POD LED change; identical consecutive lines fold into " xN".
extern bool trace_on;
void trace_access(bool is_out, uint16_t port, uint8_t value);
void trace_access_repeated(bool is_out, uint16_t port, uint8_t value, uint64_t count);
void trace_line(const char* text);

// Waveform writer (vcd.cpp), fed by the machine with the time and its state
// at every change a probe on the board could see; it calls nothing back.
extern bool waveform_on;
// The wires of the waveform, one bit each of a WaveState: word 0 holds wires
// 0 to 63, word 1 the rest.
enum WaveWire : uint8_t {
    WAVE_REG0 = 0,  // wires 1 to 28: the socket pins
    WAVE_VCC_ON = 29,
    WAVE_VPP_ON,
    WAVE_LED_PASS,
    WAVE_LED_PROGRAM,
    WAVE_LED_FAIL,
    WAVE_INTERRUPTS_MASKED,
    WAVE_DELAY_RUN_OUT,   // from the delay counter's own times, not from the state
    WAVE_VCC_PIN_1 = 36,  // to 63: pin N carries the Vcc supply
    WAVE_VPP_PIN_1 = 64,  // to 91: pin N carries the Vpp supply
    WAVE_WIRES = 92
};
struct WaveState {
    uint64_t word[2];
};
// The delay counter as the waveform needs it: whether it runs out at all (a
// dead counter or no card: never), and when it runs (or ran) out.
struct WaveDelay {
    bool runs_out;
    uint64_t end_ns;
};
// Before the machine applies a change at now_ns: what it shows until then
// (delay_run_out left at 0).
void waveform_before_change(uint64_t now_ns, const WaveState& state);
// A load of REG_DELAY at now_ns, with what the machine shows: the counter
// runs out as delay says.
void waveform_delay_loaded(uint64_t now_ns, const WaveState& state, const WaveDelay& delay);
// The dump opened at now_ns on the machine's state, and ended at now_ns
// with what the machine shows then.
bool waveform_open(const char* path, std::string& error, uint64_t now_ns, const WaveState& state,
                   const WaveDelay& delay);
bool waveform_close(uint64_t now_ns, const WaveState& state, OutputReport* report);
void waveform_flush();
