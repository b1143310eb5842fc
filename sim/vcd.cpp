// The waveform: a Value Change Dump (IEEE 1364) of what a probe on the board
// would see, in the machine's virtual time with a timescale of 1 us.
//
// Every wire is 1 bit wide: some readers (libsigrok 0.5) lose the rest of the
// block they are reading after a vector value. The machine reports each
// change before it applies it; changes are gathered per microsecond and the
// state the microsecond ends with is compared with the state last written,
// so a rewrite of the same value, or a level that comes back within the same
// microsecond, writes no line. The delay counter runs out between accesses:
// its wire changes at the counter's own times, which the machine hands over
// when it loads the counter.
#include <string>

#include "output_file.h"
#include "sim_internal.h"

bool waveform_on = false;

namespace {

constexpr uint64_t NS_PER_STEP = 1000;  // the dump's time unit: 1 us

OutputFile waveform_output{"TREVIK_VCD", "waveform file"};

WaveState written_state{};  // the wires' values in the file
uint64_t written_step = 0;  // the last "#step" line in the file
uint64_t change_step = 0;   // the step whose changes are not written yet
bool changed = false;

// The delay counter's run-out to come, at delay_end_ns.
bool delay_rise_pending = false;
uint64_t delay_end_ns = 0;

std::string wire_name(int bit) {
    static const char* const OTHER_NAMES[] = {"vcc_on",       "vpp_on",   "led_pass",
                                              "led_program",  "led_fail", "interrupts_masked",
                                              "delay_run_out"};
    if (bit == WAVE_REG0) return "reg0";
    if (bit >= WAVE_VPP_PIN_1) return "vpp_pin" + std::to_string(bit - WAVE_VPP_PIN_1 + 1);
    if (bit >= WAVE_VCC_PIN_1) return "vcc_pin" + std::to_string(bit - WAVE_VCC_PIN_1 + 1);
    if (bit >= WAVE_VCC_ON) return OTHER_NAMES[bit - WAVE_VCC_ON];
    return "pin" + std::to_string(bit);
}

// A wire's identifier in the file: one printable character, '$' left out so
// that no identifier looks like a keyword.
char wire_code(int bit) {
    const int code = '!' + bit;
    return static_cast<char>(code >= '$' ? code + 1 : code);
}

void put(const char* text, size_t length) {
    output_write(waveform_output, text, length);
}

void put_text(const std::string& text) {
    put(text.data(), text.size());
}

// Time steps and value changes are formatted straight into the file's
// buffer: a long command writes millions of them.
void put_step(uint64_t step) {
    if (step == written_step) return;
    written_step = step;
    char* out = output_reserve(waveform_output, 24);
    *out++ = '#';
    out = output_put_decimal(out, step);
    *out++ = '\n';
    output_commit(waveform_output, out);
}

void put_wire(int bit, bool high) {
    char* out = output_reserve(waveform_output, 3);
    *out++ = high ? '1' : '0';
    *out++ = wire_code(bit);
    *out++ = '\n';
    output_commit(waveform_output, out);
}

bool wire_value(const WaveState& state, int wire) {
    return (state.word[wire / 64] >> (wire % 64)) & 1;
}

// Writes the wires that differ from the file at the given step.
void write_state(uint64_t step, const WaveState& state) {
    for (int word = 0; word < 2; ++word) {
        uint64_t differ = state.word[word] ^ written_state.word[word];
        if (differ == 0) continue;
        put_step(step);
        while (differ != 0) {
            const int bit = __builtin_ctzll(differ);
            differ &= differ - 1;
            put_wire(64 * word + bit, (state.word[word] >> bit) & 1);
        }
    }
    written_state = state;
}

constexpr uint64_t DELAY_BIT = 1ull << WAVE_DELAY_RUN_OUT;  // in word 0

// The state with the delay counter's wire set as given.
WaveState with_delay(WaveState state, bool run_out) {
    state.word[0] = (state.word[0] & ~DELAY_BIT) | (run_out ? DELAY_BIT : 0);
    return state;
}

// The changes of the step that saw them (state: what the machine shows
// since), with the delay counter's wire as the file has it.
void write_changes(const WaveState& state) {
    write_state(change_step, with_delay(state, wire_value(written_state, WAVE_DELAY_RUN_OUT)));
    changed = false;
}

// Everything before now_ns is written: the changes of the last step that saw
// any (that step is over, or the dump ends), then the delay counter's
// run-out if it came by now_ns.
void catch_up(uint64_t now_ns, const WaveState& state, bool dump_ends) {
    if (changed && (dump_ends || now_ns / NS_PER_STEP != change_step)) write_changes(state);
    if (delay_rise_pending && delay_end_ns <= now_ns) {
        // In the step of changes not written yet: they go out first.
        if (changed) write_changes(state);
        write_state(delay_end_ns / NS_PER_STEP, with_delay(written_state, true));
        delay_rise_pending = false;
    }
}

}  // namespace

void waveform_before_change(uint64_t now_ns, const WaveState& state) {
    catch_up(now_ns, state, false);
    change_step = now_ns / NS_PER_STEP;
    changed = true;
}

void waveform_delay_loaded(uint64_t now_ns, const WaveState& state, const WaveDelay& delay) {
    catch_up(now_ns, state, false);
    // The counter runs from this load on: bit 0 reads 0 until its end.
    write_state(now_ns / NS_PER_STEP, with_delay(written_state, false));
    delay_rise_pending = delay.runs_out;
    delay_end_ns = delay.end_ns;
}

bool waveform_open(const char* path, std::string& error, uint64_t now_ns, const WaveState& state,
                   const WaveDelay& delay) {
    waveform_close(now_ns, state, nullptr);
    if (!output_open(waveform_output, path, error)) return false;
    put_text(
        "$version TREVIK simulated board $end\n"
        "$timescale 1 us $end\n"
        "$scope module board $end\n");
    for (int bit = 0; bit < WAVE_WIRES; ++bit) {
        put_text(std::string("$var wire 1 ") + wire_code(bit) + " " + wire_name(bit) + " $end\n");
    }
    put_text("$upscope $end\n$enddefinitions $end\n");
    // The values at the start, at a time step of their own before the
    // $dumpvars block, as readers that take only timed values need.
    const uint64_t start_step = now_ns / NS_PER_STEP;
    // A counter still running runs out later, at its own time.
    written_state = with_delay(state, delay.runs_out && delay.end_ns <= now_ns);
    written_step = UINT64_MAX;  // no step in the file yet
    put_step(start_step);
    put_text("$dumpvars\n");
    for (int bit = 0; bit < WAVE_WIRES; ++bit)
        put_wire(bit, wire_value(written_state, bit));
    put_text("$end\n");
    changed = false;
    delay_rise_pending = delay.runs_out && delay.end_ns > now_ns;
    delay_end_ns = delay.end_ns;
    waveform_on = true;
    return true;
}

void waveform_flush() {
    output_flush(waveform_output);
}

bool waveform_close(uint64_t now_ns, const WaveState& state, OutputReport* report) {
    if (waveform_on) {
        catch_up(now_ns, state, true);
        delay_rise_pending = false;
        // The closing step: readers apply a step's changes only when a later
        // step comes, so the last changes (the supplies going off) need one.
        uint64_t end_step = now_ns / NS_PER_STEP;
        if (end_step <= written_step) end_step = written_step + 1;
        put_step(end_step);
        waveform_on = false;
    }
    return output_close(waveform_output, report);
}
