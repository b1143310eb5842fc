// What the files of the simulated machine share: the configuration that a
// TREVIK_BOARD setting describes, and the trace writer's entry points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Parses a TREVIK_BOARD setting (options.cpp).
bool sim_parse_setting(const char* setting, SimConfig& config, std::string& error);
std::string sim_describe_config(const SimConfig& config);

// An output file of the simulated machine (output.cpp): a regular file,
// written through its own buffer. A write that fails is remembered; nothing
// more goes to the file, sim_take_output_failure() tells the port layer once,
// and closing reports it on stderr.
struct SimOutput {
    SimOutput(const char* setting_name, const char* description)
        : setting(setting_name), what(description) {}
    const char* setting;  // the variable that names the file, e.g. "TREVIK_TRACE"
    const char* what;     // e.g. "trace file"
    std::string path;
    int fd = -1;
    bool failed = false;
    bool reported = false;
    int error_number = 0;
    size_t length = 0;
    char buffer[1 << 16] = {};
};
// On failure puts "SETTING: cannot write the WHAT 'PATH': REASON" into error.
bool output_open(SimOutput& output, const char* path, std::string& error);
void output_write(SimOutput& output, const char* text, size_t length);
void output_flush(SimOutput& output);
// Flushes and closes; false (after a line on stderr, once) when a write failed.
bool output_close(SimOutput& output);
// Room for a line of up to length bytes, formatted in place: the buffer's
// free end (flushed first when too full); output_commit() takes the bytes
// up to end. (Without an open file the room is scratch, and nothing is kept.)
inline char* output_reserve(SimOutput& output, size_t length) {
    if (output.length + length > sizeof output.buffer) output_flush(output);
    return output.buffer + output.length;
}
inline void output_commit(SimOutput& output, const char* end) {
    if (output.fd >= 0 && !output.failed) output.length = static_cast<size_t>(end - output.buffer);
}
// Writes the decimal digits of value at out; returns the end.
char* output_put_decimal(char* out, uint64_t value);

// Trace writer (trace.cpp): one line per board or empty-bus access, mask
// change or POD LED change; identical consecutive lines fold into " xN".
extern bool trace_on;
void trace_access(bool is_out, uint16_t port, uint8_t value);
void trace_line(const char* text);

// Waveform writer (vcd.cpp), fed by the machine at every change a probe on
// the board could see. The machine calls waveform_before_change() before it
// applies a change, so the state it reports at a time step is complete.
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
void waveform_before_change(uint64_t now_ns);
// A load of REG_DELAY at now_ns: the counter runs out at end_ns (never: dead).
void waveform_delay_loaded(uint64_t now_ns, uint64_t end_ns, bool never);
// What the machine shows now (machine.cpp); the state leaves delay_run_out
// at 0. machine_delay_end() gives the time the delay counter runs out (or
// ran out), false when it never does (a dead counter, no card).
WaveState machine_wave_state();
bool machine_delay_end(uint64_t& end_ns);
