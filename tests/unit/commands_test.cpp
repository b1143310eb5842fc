// caltest's seven test commands, called directly on the virtual PC after the
// program's own start-up, with every port access of the command recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"
#include "command_loop.h"
#include "commands/commands.h"
#include "host_testing.h"
#include "identify.h"
#include "screen.h"
#include "sim.h"

namespace {

constexpr uint16_t BASE = 0x300;

struct Access {
    bool is_out;
    uint16_t offset;
    uint8_t value;
    bool operator==(const Access&) const = default;
};

Access out(uint16_t offset, uint8_t value) {
    return {true, offset, value};
}
Access out(RegisterOffset reg, uint8_t value) {
    return {true, reg.offset, value};
}

std::string describe(const Access& access) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %02X %02X", access.is_out ? "out" : "in", access.offset,
                  access.value);
    return text;
}

std::string describe(const std::vector<Access>& accesses) {
    std::string text;
    for (const Access& access : accesses)
        text += describe(access) + "; ";
    return text;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The console text of messages as printed: "\n" goes out as CR LF.
std::string crlf(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (c == '\n') result += '\r';
        result += c;
    }
    return result;
}

// The program's start-up on a fresh machine (the register state the
// commands find), then the pass's supplies off; from then on every board
// access is recorded and the console capture holds only the command's output.
class Commands : public ::testing::Test {
  protected:
    std::vector<Access> accesses;
    RunState state{};
    // Called after each recorded access (a test looks at the board there).
    std::function<void(const Access&)> on_access;

    void start(const char* board, const char* keys, const char* startup_keys = "") {
        std::string all_keys = std::string(startup_keys) + keys;
        ASSERT_TRUE(host_reset(board, all_keys.c_str())) << board;
        // The board module's state as a fresh process has it.
        address_block.fast_crystal = 0;
        address_block.poll_count = 0;
        start_up(state);
        supplies_off();
        state.fail = false;
        accesses.clear();
        console_start = host_console_output().size();
        sim_set_access_hook([this](bool is_out, uint16_t port, uint8_t value) {
            if (port < BASE || port >= BASE + 32) return;
            accesses.push_back({is_out, static_cast<uint16_t>(port - BASE), value});
            if (on_access) on_access(accesses.back());
        });
    }
    void TearDown() override { sim_set_access_hook(nullptr); }

    std::string console() const { return host_console_output().substr(console_start); }

    size_t count(bool is_out, RegisterOffset reg) const {
        size_t n = 0;
        for (const Access& a : accesses)
            n += (a.is_out == is_out && a.offset == reg.offset);
        return n;
    }
    size_t count(Access access) const {
        size_t n = 0;
        for (const Access& a : accesses)
            n += (a == access);
        return n;
    }

  private:
    size_t console_start = 0;
};

// ---- command "1" ----

const char* const TESTING_FUNCTION = "\n Testing I/O function";
const char* const TESTING_PINS = "\n Testing all pins ";
const char* const TESTING_CYCLE = "\n Testing I/O write cycle time ";
const std::string TIMER_TOO_SHORT =
    "\n Timer failed: \n\n Reason:       Non-IBM compatible I/O cycle timing (too short)"
    "\n Action:       1) Set CPU clock to 4.77 MHz,"
    "\n          or   2) Contact ZOR for the  '8 MHz' modification kit ";
const char* const COUNTER_DEAD = "\n Timer failed: delay counter does not run out";

struct InputsCase {
    const char* name;
    const char* board;
    std::string messages;  // between "Testing all pins " and the cycle check
    std::string cycle_messages = "";
};
void PrintTo(const InputsCase& row, std::ostream* stream) {
    *stream << row.name;
}

class InputsTable : public Commands, public ::testing::WithParamInterface<InputsCase> {};

TEST_P(InputsTable, PrintsExactlyItsMessagesAndSetsTheFlagOnAFault) {
    const InputsCase& row = GetParam();
    // Register 0 stuck low also fails the start-up board check: one key.
    ASSERT_NO_FATAL_FAILURE(start(
        row.board, "", std::string(row.board).find("stuck=0") != std::string::npos ? " " : ""));
    test_all_inputs(state);
    const std::string expected = std::string(TESTING_FUNCTION) + TESTING_PINS + row.messages +
                                 TESTING_CYCLE + row.cycle_messages;
    EXPECT_EQ(console(), crlf(expected));
    const bool faulty = !row.messages.empty() || !row.cycle_messages.empty();
    EXPECT_EQ(state.fail, faulty);
    // Pin register 28 is never touched; registers 0 to 27 end at 1.
    EXPECT_EQ(count(true, pin_register(28)) + count(false, pin_register(28)), 0u);
    for (uint16_t r = 0; r <= 27; ++r)
        EXPECT_EQ(sim_register(r), 1) << "register " << r;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, InputsTable,
    ::testing::Values(
        InputsCase{"clean", "sim", ""},
        // Register 14 stuck low, pulled low by a drive register, and a fault
        // on pin 28: nothing reported.
        InputsCase{"fourteen_stuck", "sim:stuck=14", ""},
        InputsCase{"fourteen_pulled_low", "sim:short=5-14", ""},
        InputsCase{"twenty_eight_stuck", "sim:stuck=28", ""},
        InputsCase{"fourteen_cannot_go_low", "sim:open=14", "\n cannot read pin 14"},
        InputsCase{"short_five_nine", "sim:short=5-9", "\n pin 9 shorted to pin 5"},
        InputsCase{"short_five_nine_twelve", "sim:short=5-9,short=5-12",
                   "\n pin 9 shorted to pin 5\n pin 12 shorted to pin 5"},
        InputsCase{"stuck_skips_short_scan", "sim:stuck=20,short=5-9", "\n pin 20 stuck at 0"},
        InputsCase{"stuck_in_rising_order", "sim:stuck=17,stuck=3",
                   "\n pin 3 stuck at 0\n pin 17 stuck at 0"},
        InputsCase{"register_zero_stuck", "sim:stuck=0", "\n pin 0 stuck at 0"},
        InputsCase{"cycle_too_short", "sim:cycle=short", "", TIMER_TOO_SHORT},
        // A dead counter reads 0 at the cycle check, and the closing wait
        // then runs out of its bound.
        InputsCase{"delay_dead", "sim:delay=dead", "", TIMER_TOO_SHORT + COUNTER_DEAD}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

class Inputs : public Commands {};

TEST_F(Inputs, CleanBoardRunsAllFourPhasesInOrder) {
    ASSERT_NO_FATAL_FAILURE(start("sim", ""));
    test_all_inputs(state);
    // Phase 1: 20000 x (0, read, 1, read) on pin register 1.
    ASSERT_GE(accesses.size(), 80000u);
    for (size_t i = 0; i < 80000; i += 4) {
        ASSERT_EQ(accesses[i], out(1, 0));
        ASSERT_EQ(accesses[i + 2], out(1, 1));
    }
    // Phase 2: registers 0 to 27 set high in rising order.
    for (uint16_t r = 0; r <= 27; ++r)
        ASSERT_EQ(accesses[80000 + r], out(r, 1));
    // Phase 3: each drive register 1 to 27 driven low once.
    for (uint16_t d = 2; d <= 27; ++d)
        EXPECT_EQ(count(out(d, 0)), 1u) << d;
    EXPECT_EQ(count(out(0, 0)), 0u) << "register 0 is never driven low";
    // Phase 4: 1000 loads of 0xF5, then the closing sequence and its wait.
    EXPECT_EQ(count(out(REG_DELAY, 0xF5)), 1000u);
    size_t last_load = 0;
    for (size_t i = 0; i < accesses.size(); ++i) {
        if (accesses[i] == out(REG_DELAY, 0xFF)) last_load = i;
    }
    EXPECT_EQ(accesses[last_load + 1], out(13, 1));
    EXPECT_EQ(accesses[last_load + 2], out(13, 1));
    for (size_t i = last_load + 3; i < accesses.size(); ++i) {
        ASSERT_FALSE(accesses[i].is_out);
        ASSERT_EQ(accesses[i].offset, REG_DELAY.offset);
    }
    EXPECT_EQ(accesses.back().value & 1, 1);
}

TEST_F(Inputs, CycleCheckIterationIsItsSevenAccessesBackToBack) {
    ASSERT_NO_FATAL_FAILURE(start("sim", ""));
    test_all_inputs(state);
    size_t first = 0;
    while (!(accesses[first] == out(REG_DELAY, 0xF5)))
        ++first;
    const std::vector<Access> iteration(accesses.begin() + static_cast<long>(first),
                                        accesses.begin() + static_cast<long>(first) + 7);
    const std::vector<Access> expected = {out(REG_DELAY, 0xF5),
                                          out(13, 1),
                                          {false, REG_DELAY.offset, 1},
                                          out(13, 1),
                                          out(REG_DELAY, 0xFF),
                                          out(13, 1),
                                          out(13, 1)};
    EXPECT_EQ(iteration, expected) << describe(iteration);
}

// Pin 1 read wrong in the given read (1-based): the accesses that phase 1
// makes before the command ends.
struct PinOneCase {
    const char* name;
    const char* board;
    size_t accesses;
};
void PrintTo(const PinOneCase& row, std::ostream* stream) {
    *stream << row.name;
}

class PinOne : public Commands, public ::testing::WithParamInterface<PinOneCase> {};

TEST_P(PinOne, EndsTheCommandAfterTheFailingIteration) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam().board, ""));
    test_all_inputs(state);
    EXPECT_EQ(console(), crlf(std::string(TESTING_FUNCTION) + "\n Cannot reliably read pin 1"));
    EXPECT_TRUE(state.fail);
    EXPECT_EQ(accesses.size(), GetParam().accesses) << "phases 2 to 4 must not run";
    for (const Access& a : accesses)
        ASSERT_EQ(a.offset, 1);
    EXPECT_EQ(sim_register(1), 1) << "pin register 1 is left at 1";
}

INSTANTIATE_TEST_SUITE_P(Reads, PinOne,
                         ::testing::Values(
                             // The first half of the first iteration fails: its second half
                             // still runs, the next iteration does not begin.
                             PinOneCase{"first_half_of_first", "sim:pin1=wrong@1", 4},
                             PinOneCase{"first_half_of_last", "sim:pin1=wrong@39999", 80000},
                             PinOneCase{"second_half_of_last", "sim:pin1=wrong@40000", 80000}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(Inputs, FlakyPinOneIsCaughtBeforeTheLastIteration) {
    ASSERT_NO_FATAL_FAILURE(start("sim:pin1=flaky", ""));
    test_all_inputs(state);
    EXPECT_TRUE(state.fail);
    EXPECT_LT(accesses.size(), 80000u);
    EXPECT_EQ(count_of(console(), "Cannot reliably read pin 1"), 1u);
}

TEST_F(Inputs, RowOfTheFirstShortIsFinishedAndLaterRowsSkipped) {
    ASSERT_NO_FATAL_FAILURE(start("sim:short=5-9,short=7-20", ""));
    test_all_inputs(state);
    // Every partner 6 to 27 is read by the stuck scan and by rows 1 to 5,
    // row 5 included after its short; rows 6 on are never driven low.
    for (uint16_t p = 6; p <= 27; ++p)
        EXPECT_EQ(count(false, pin_register(p)), 1u + 5u) << p;
    for (uint16_t d = 6; d <= 27; ++d)
        EXPECT_EQ(count(out(d, 0)), 0u) << d;
    EXPECT_EQ(count_of(console(), "shorted"), 1u);
}

TEST_F(Inputs, UnreadableDriveRegisterReadsNoPartners) {
    ASSERT_NO_FATAL_FAILURE(start("sim:open=14", ""));
    test_all_inputs(state);
    size_t at = 0;
    while (!(accesses[at] == out(14, 0)))
        ++at;
    EXPECT_EQ(accesses[at + 1], (Access{false, 14, 1}));
    EXPECT_EQ(accesses[at + 2], out(14, 1)) << "set back to 1 without reading partners";
    for (uint16_t d = 15; d <= 27; ++d)
        EXPECT_EQ(count(out(d, 0)), 0u) << d;
}

TEST_F(Inputs, DeadCounterEndsWithinTheBoundAndFlags) {
    ASSERT_NO_FATAL_FAILURE(start("sim:delay=dead", ""));
    test_all_inputs(state);
    EXPECT_TRUE(state.fail);
    EXPECT_EQ(count_of(console(), "delay counter does not run out"), 1u);
    // One bounded wait (the closing one), not one per iteration.
    EXPECT_LE(count(false, REG_DELAY), DELAY_WAIT_BOUND + 2);
}

// ---- commands "2" and "3" ----

struct SupplyCase {
    const char* name;
    CommandHandler command;
    const char* prompt;
    std::vector<Access> writes;
    const char* meter;  // what the meter shows at "Done?"
};
void PrintTo(const SupplyCase& row, std::ostream* stream) {
    *stream << row.name;
}

class Supplies : public Commands, public ::testing::WithParamInterface<SupplyCase> {};

TEST_P(Supplies, WritesPinLevelPromptKeyLevelPin) {
    const SupplyCase& row = GetParam();
    for (const char* keys : {"q", ""}) {  // a key, and end of input
        SCOPED_TRACE(*keys ? "key" : "end of input");
        ASSERT_NO_FATAL_FAILURE(start("sim", keys));
        std::string meter_at_prompt;
        size_t console_at_key = 0;
        on_access = [&](const Access& a) {
            // After the level register goes on, nothing is written until the key.
            if (a.is_out &&
                (a.offset == REG_VCC_LEVEL.offset || a.offset == REG_VPP_LEVEL.offset) &&
                a.value == 1) {
                meter_at_prompt = sim_meter();
            }
            if (a.is_out && a.value == 0) console_at_key = console().size();
        };
        row.command(state);
        EXPECT_EQ(accesses, row.writes) << describe(accesses);
        EXPECT_EQ(console(), crlf(row.prompt));
        EXPECT_EQ(console_at_key, crlf(row.prompt).size()) << "prompt before the level goes off";
        EXPECT_EQ(host_keys_remaining(), 0u);
        EXPECT_NE(meter_at_prompt.find(row.meter), std::string::npos) << meter_at_prompt;
        EXPECT_EQ(sim_meter().find(row.meter), std::string::npos) << sim_meter();
        on_access = nullptr;
        sim_set_access_hook(nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands23, Supplies,
                         ::testing::Values(SupplyCase{"vcc",
                                                      set_vcc_voltage,
                                                      "\nRead  6.4V on pin 26. Adjust p2 \n Done?",
                                                      {out(26, 2), out(REG_VCC_LEVEL, 1),
                                                       out(REG_VCC_LEVEL, 0), out(28, 1)},
                                                      "Vcc 6.4 V on pin 26"},
                                           SupplyCase{"vpp",
                                                      set_vpp_voltage,
                                                      "\nRead 12.8V on pin 1. Adjust p1 \n Done?",
                                                      {out(1, 3), out(REG_VPP_LEVEL, 1),
                                                       out(REG_VPP_LEVEL, 0), out(1, 1)},
                                                      "Vpp 12.8 V on pin 1"}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(Commands, VccCommandLeavesPin26AtTheVccLevel) {
    ASSERT_NO_FATAL_FAILURE(start("sim", " "));
    set_vcc_voltage(state);
    EXPECT_EQ(sim_register(26), 2);
    EXPECT_EQ(sim_register(28), 1);
    EXPECT_EQ(sim_register(REG_VCC_LEVEL.offset), 0);
}

// ---- command "4" ----

TEST_F(Commands, PulseAllOutputsWritesThePatternAndNothingElse) {
    ASSERT_NO_FATAL_FAILURE(start("sim", ""));
    std::string meter_mid_burst;
    on_access = [&](const Access& a) {
        // Mid-burst, right after a pin's fourth write (its 0).
        if (meter_mid_burst.empty() && accesses.size() >= 150000 && a.value == 0) {
            meter_mid_burst = sim_meter();
        }
    };
    pulse_all_outputs(state);
    EXPECT_EQ(console(), crlf("\n Observe output pins for pulses of 5, 11.5, 5, and 0 volts"));
    ASSERT_EQ(accesses.size(), 3000u * 26 * 4 + 2);
    EXPECT_EQ(accesses.front(), out(REG_VPP_LEVEL, 0xCE));
    EXPECT_EQ(accesses.back(), out(REG_VPP_LEVEL, 0));
    size_t at = 1;
    for (int round = 0; round < 3000; ++round) {
        for (uint16_t pin = 1; pin <= 27; ++pin) {
            if (pin == 14) continue;
            for (uint8_t level : {uint8_t{1}, uint8_t{3}, uint8_t{1}, uint8_t{0}})
                ASSERT_EQ(accesses[at++], out(pin, level)) << round;
        }
    }
    EXPECT_EQ(
        count(true, pin_register(14)) + count(true, pin_register(28)) + count(true, REG_VCC_LEVEL),
        0u);
    EXPECT_NE(meter_mid_burst.find("pulsing 5/11.5/5/0 V"), std::string::npos)
        << "[" << meter_mid_burst << "]";
    EXPECT_FALSE(state.fail);
}

// ---- command "5" ----

struct VccCase {
    const char* name;
    const char* keys;
    std::vector<uint16_t> pins;  // the pin of each prompt
    int16_t last_key;            // Key::END_OF_INPUT after end of input
};
void PrintTo(const VccCase& row, std::ostream* stream) {
    *stream << row.name;
}

class VccDrivers : public Commands, public ::testing::WithParamInterface<VccCase> {};

TEST_P(VccDrivers, StepsThePinOnTheKeys) {
    const VccCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(start("sim", row.keys));
    state.command_key = Key{'5'};
    std::vector<uint16_t> pins;
    std::vector<std::string> meters;
    on_access = [&](const Access& a) {
        if (!a.is_out || a.value != 2) return;
        pins.push_back(a.offset);
        // During the prompt exactly one pin register holds the Vcc level.
        int at_vcc = 0;
        for (uint16_t r = 1; r <= 28; ++r)
            at_vcc += sim_register(r) == 2;
        EXPECT_EQ(at_vcc, 1);
        // The user looks at the meter for a moment before the key: long
        // enough that the steps before no longer count as pulses.
        sim_advance_ns(500000000);
        meters.push_back(sim_meter());
    };
    test_vcc_drivers(state);
    EXPECT_EQ(pins, row.pins);
    EXPECT_EQ(state.command_key.code, row.last_key);
    // Each prompt: Vpp 0xCE, Vcc 0x9E, pin 2, the size, the key, pin 1.
    std::string expected =
        "\n Observe Vcc pin for 6.0 volts, \ntype 'n' for next pin, 'p' for last pin, '.' to "
        "exit\n";
    std::vector<Access> writes;
    for (uint16_t pin : row.pins) {
        expected += "\n Vcc for " + std::to_string(pin * 2 - 28) + " pin devices,  Enter command";
        writes.insert(writes.end(), {out(REG_VPP_LEVEL, 0xCE), out(REG_VCC_LEVEL, 0x9E),
                                     out(pin, 2), out(pin, 1)});
    }
    writes.insert(writes.end(), {out(REG_VCC_LEVEL, 0), out(REG_VPP_LEVEL, 0)});
    EXPECT_EQ(console(), crlf(expected));
    EXPECT_EQ(accesses, writes) << describe(accesses);
    for (size_t i = 0; i < meters.size(); ++i) {
        EXPECT_NE(meters[i].find("Vcc 6.0 V on pin " + std::to_string(row.pins[i])),
                  std::string::npos)
            << "[" << meters[i] << "] at prompt " << i;
    }
    EXPECT_FALSE(state.fail);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, VccDrivers,
    ::testing::Values(VccCase{"nnn", "nnn", {24, 26, 28}, 'n'},
                      VccCase{"pnpnnn", "pnpnnn", {24, 24, 26, 24, 26, 28}, 'n'},
                      VccCase{"x_dot", "x.", {24, 24}, '.'},
                      VccCase{"dot_at_28", "nn.", {24, 26, 28}, '.'},
                      VccCase{"p_at_28", "nnpn.", {24, 26, 28, 26, 28}, '.'},
                      VccCase{"upper_case_is_another_key", "NP.", {24, 24, 24}, '.'},
                      VccCase{"q_repeats_the_prompt", "q.", {24, 24}, '.'},
                      // End of input ends the command as '.' would.
                      VccCase{"end_of_input_at_once", "", {24}, Key::END_OF_INPUT},
                      VccCase{"end_of_input_at_26", "n", {24, 26}, Key::END_OF_INPUT}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// ---- command "6" ----

const char* const PULSING = "\r Pulsing pin 1 with 10ms pulse spacing       ";
const char* const ASKING = "\r Enter '.' to stop, any other key to continue";

struct DelayCase {
    const char* name;
    const char* board;
    uint8_t fast_crystal_before;  // as start-up left it (forced, to see it change)
    const char* keys;
    size_t batches;
    uint8_t pulse_load;  // REG_DELAY load of each pulse: 100 units, doubled on fast
    uint8_t final_load;  // and of the final 15000-unit wait
    uint8_t fast_crystal_after;
    int16_t last_key;  // Key::END_OF_INPUT after end of input
};
void PrintTo(const DelayCase& row, std::ostream* stream) {
    *stream << row.name;
}

class Delay : public Commands, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(Delay, PulsesBatchesUntilDotThenMeasuresAndWaits) {
    const DelayCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(row.board, row.keys));
    const int16_t startup_ticks = state.identification.crystal_ticks;
    address_block.fast_crystal = row.fast_crystal_before;
    const size_t keys_before = host_keys_remaining();
    // Keys read when each batch began: none before the first batch ends.
    std::vector<size_t> keys_left_at_batch;
    std::string meter_in_batch;
    size_t pulses = 0;
    on_access = [&](const Access& a) {
        if (a == out(REG_DELAY, row.pulse_load)) {
            ++pulses;
            if (pulses % 1000 == 1) keys_left_at_batch.push_back(host_keys_remaining());
            if (pulses == 500) meter_in_batch = sim_meter();
        }
    };
    state.command_key = Key{'6'};
    test_programmable_delay(state);

    EXPECT_EQ(count(out(REG_DELAY, row.pulse_load)), row.batches * 1000);
    ASSERT_EQ(keys_left_at_batch.size(), row.batches);
    for (size_t batch = 0; batch < row.batches; ++batch) {
        EXPECT_EQ(keys_left_at_batch[batch], keys_before > batch ? keys_before - batch : 0);
    }
    EXPECT_EQ(state.command_key.code, row.last_key);
    EXPECT_EQ(address_block.fast_crystal, row.fast_crystal_after);
    EXPECT_EQ(state.identification.crystal_ticks, startup_ticks)
        << "the panel keeps the start-up figure";
    // (Doubled pulses on the slow crystal are 20 ms apart, wider than what
    // the meter counts as pulsing.)
    if (row.fast_crystal_before == 0) {
        EXPECT_NE(meter_in_batch.find("pin 1 pulsing"), std::string::npos) << meter_in_batch;
    }

    std::string expected;
    for (size_t batch = 0; batch < row.batches; ++batch)
        expected += std::string(PULSING) + ASKING;
    const std::string text = console();
    ASSERT_EQ(text.substr(0, expected.size()), expected);
    const std::string count_line = text.substr(expected.size());
    ASSERT_EQ(count_line.substr(0, 4), "\r\n\r\n");
    const int ticks = std::stoi(count_line.substr(4));
    EXPECT_EQ(count_line,
              "\r\n\r\n" + std::to_string(ticks) + " Interrupts counted in 10000 clock cycles");
    EXPECT_EQ(address_block.fast_crystal, ticks <= 17 ? 1 : 0);

    // The final wait comes after the measurement (its loads of 5), on the new
    // setting, and nothing but its own steps follow it.
    size_t final_at = accesses.size();
    size_t last_measurement_load = 0;
    for (size_t i = 0; i < accesses.size(); ++i) {
        if (accesses[i] == out(REG_DELAY, row.final_load)) final_at = i;
        if (accesses[i] == out(REG_DELAY, 5)) last_measurement_load = i;
    }
    ASSERT_LT(final_at, accesses.size());
    EXPECT_LT(last_measurement_load, final_at);
    for (size_t i = final_at + 1; i < accesses.size(); ++i) {
        const Access& a = accesses[i];
        ASSERT_TRUE(a == out(1, 1) || a == out(REG_DELAY, 0) || a == out(REG_DELAY, 0xFF) ||
                    (!a.is_out && a.offset == REG_DELAY.offset))
            << describe(a);
    }
    EXPECT_EQ(sim_register(1), 1);
    EXPECT_FALSE(state.fail);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Delay,
    ::testing::Values(DelayCase{"one_batch", "sim", 0, ".", 1, 0x9B, 0x67, 0, '.'},
                      // "q" at the key prompt starts another batch.
                      DelayCase{"three_batches", "sim", 0, "xq.", 3, 0x9B, 0x67, 0, '.'},
                      // The new measurement turns the doubling on (10 MHz) or off (5 MHz);
                      // the final wait of 15000 units already uses it.
                      DelayCase{"becomes_fast", "sim:crystal=10", 0, ".", 1, 0x9B, 0xCF, 1, '.'},
                      DelayCase{"becomes_slow", "sim", 1, ".", 1, 0x37, 0x67, 0, '.'},
                      // End of input ends the pulsing as '.' would.
                      DelayCase{"end_of_input", "sim", 0, "", 1, 0x9B, 0x67, 0, Key::END_OF_INPUT}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(Commands, DelayTestOnADeadCounterStopsPulsingAndFlags) {
    ASSERT_NO_FATAL_FAILURE(start("sim:delay=dead", "."));
    const uint8_t fast_before = address_block.fast_crystal;
    state.command_key = Key{'6'};
    test_programmable_delay(state);
    EXPECT_EQ(console(), crlf(std::string(PULSING) + COUNTER_DEAD));
    EXPECT_TRUE(state.fail);
    EXPECT_EQ(count(out(REG_DELAY, 0x9B)), 1u);
    EXPECT_EQ(host_keys_remaining(), 1u) << "no key read";
    EXPECT_EQ(address_block.fast_crystal, fast_before) << "no measurement on a dead counter";
    EXPECT_EQ(sim_register(1), 1);
    EXPECT_EQ(state.command_key.code, '.') << "the loop must not take the command key for a q";
}

// ---- command "7" ----

struct PodCase {
    const char* name;
    const char* board;
    uint16_t pod_type;  // what start-up must have found
    std::string messages;
};
void PrintTo(const PodCase& row, std::ostream* stream) {
    *stream << row.name;
}

class Pod : public Commands, public ::testing::WithParamInterface<PodCase> {};

TEST_P(Pod, ChecksWhatItsTypeHas) {
    const PodCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(row.board, ""));
    ASSERT_EQ(state.identification.pod_type, row.pod_type);
    test_pod_functions(state);
    EXPECT_EQ(console(), crlf(row.messages));
    const bool sense_fault = row.messages.find(" Pin ") != std::string::npos;
    EXPECT_EQ(state.fail, sense_fault);
    if (row.pod_type == 3 || row.pod_type == 4) {
        EXPECT_TRUE(accesses.empty()) << describe(accesses);
    }
    if (row.pod_type == 2 || row.pod_type == 5) {
        // Six sense reads: 8, 21, 14, then 8, 21, 14.
        std::vector<uint16_t> reads;
        for (const Access& a : accesses) {
            if (!a.is_out) reads.push_back(a.offset);
        }
        reads.erase(std::remove(reads.begin(), reads.end(), REG_DELAY.offset), reads.end());
        EXPECT_EQ(reads, (std::vector<uint16_t>{8, 21, 14, 8, 21, 14}));
        EXPECT_EQ(sim_register(0), row.pod_type == 2 ? 1 : 0);
        for (uint16_t pin : {uint16_t{8}, uint16_t{14}, uint16_t{21}})
            EXPECT_EQ(sim_register(pin), 1);
    }
}

const char* const ALL_GROUNDED =
    "\n Pin 14 not grounded\n Pin 8 not grounded\n Pin 21 not grounded";
const char* const ALL_FLOATING =
    "\n Pin 8 not floating\n Pin 21 not floating\n Pin 14 not floating";

INSTANTIATE_TEST_SUITE_P(
    Types, Pod,
    ::testing::Values(PodCase{"type1", "sim:pod=1", 1,
                              "\nturn on PASS    LED\nturn on PROGRAM LED\nturn on FAIL    LED"},
                      PodCase{"type2_right", "sim:pod=2", 2, ""},
                      PodCase{"type2_high", "sim:pod=2,sense=high", 2, ALL_GROUNDED},
                      PodCase{"type2_low", "sim:pod=2,sense=low", 2, ALL_FLOATING},
                      PodCase{"type3", "sim:pod=3", 3, ""}, PodCase{"type4", "sim:pod=4", 4, ""},
                      PodCase{"type5_right", "sim:pod=5", 5, ""},
                      PodCase{"type5_high", "sim:pod=5,sense=high", 5, ALL_GROUNDED},
                      PodCase{"type5_low", "sim:pod=5,sense=low", 5, ALL_FLOATING}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// The LED that the meter shows lit, or "" (from "POD LED: X").
std::string lit_led() {
    const std::string meter = sim_meter();
    const size_t at = meter.find("POD LED: ");
    if (at == std::string::npos)
        return meter.find("POD LEDs") != std::string::npos ? "several" : "";
    return meter.substr(at + 9);
}

TEST_F(Commands, TypeOneLightsEachLedAfterItsAnnouncement) {
    ASSERT_NO_FATAL_FAILURE(start("sim:pod=1", ""));
    // Each time the lit LED changes: which, and how far the console is.
    std::vector<std::string> leds;
    std::vector<std::string> console_then;
    std::string lit = lit_led();
    std::string console_at_vpp_on;
    on_access = [&](const Access& a) {
        if (a == out(REG_VPP_LEVEL, 0xCE)) console_at_vpp_on = console();
        const std::string now = lit_led();
        if (now == lit) return;
        lit = now;
        leds.push_back(now);
        console_then.push_back(console());
    };
    state.identification.pod_type = 1;
    test_pod_functions(state);
    EXPECT_EQ(leds, (std::vector<std::string>{"", "PASS", "", "PROGRAM", "", "FAIL", ""}));
    ASSERT_EQ(console_then.size(), 7u);
    EXPECT_EQ(console_then[1], crlf("\nturn on PASS    LED"));
    EXPECT_EQ(console_then[3], crlf("\nturn on PASS    LED\nturn on PROGRAM LED"));
    EXPECT_EQ(console_then[5],
              crlf("\nturn on PASS    LED\nturn on PROGRAM LED\nturn on FAIL    LED"));
    // The FAIL announcement comes before the Vpp level goes on for its LED.
    EXPECT_EQ(console_at_vpp_on, console_then[5]);
    EXPECT_EQ(sim_register(0), 1);
    EXPECT_EQ(sim_register(14), 1);
    EXPECT_EQ(sim_register(REG_VPP_LEVEL.offset), 0);
    // 20000 units per LED: 78 steps of 256 and one of 32 (load 0xDF) each.
    EXPECT_EQ(count(out(REG_DELAY, 0xDF)), 3u);
    EXPECT_EQ(count(out(REG_DELAY, 0)), 3u * 78);
}

TEST_F(Commands, TypeFiveAfterTheInputTestIsReadSwappedFirst) {
    ASSERT_NO_FATAL_FAILURE(start("sim:pod=5", ""));
    test_all_inputs(state);  // leaves register 0 at 1, finds pins 8 and 21 low
    ASSERT_EQ(sim_register(0), 1);
    state.fail = false;
    const size_t before = console().size();
    state.identification.pod_type = 5;
    test_pod_functions(state);
    EXPECT_EQ(console().substr(before),
              crlf("\n Pin 8 not floating\n Pin 21 not floating\n Pin 14 not grounded"));
    EXPECT_TRUE(state.fail);
}

TEST_F(Commands, PodTestOnADeadCounterEndsWithAMessage) {
    for (const char* board : {"sim:pod=1,delay=dead", "sim:pod=2,delay=dead"}) {
        SCOPED_TRACE(board);
        ASSERT_NO_FATAL_FAILURE(start(board, ""));
        state.fail = false;
        test_pod_functions(state);
        EXPECT_TRUE(state.fail);
        EXPECT_EQ(count_of(console(), "delay counter does not run out"), 1u);
        EXPECT_EQ(sim_register(REG_VPP_LEVEL.offset), 0);
        EXPECT_EQ(count(true, REG_VPP_LEVEL), 0u) << "the FAIL LED step is not reached";
        EXPECT_EQ(sim_register(0), 1);
        // Only as many bounded waits as the one pulse that hung.
        EXPECT_LE(count(false, REG_DELAY), DELAY_WAIT_BOUND);
        sim_set_access_hook(nullptr);
    }
}

}  // namespace
