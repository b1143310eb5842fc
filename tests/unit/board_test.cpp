// The board access module against the simulated board: the exact port
// traffic of the timing routines, the delay-counter model behind them, the
// pin read-backs with their faults, and the POD rules under the
// identification sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "identify.h"
#include "sim.h"

namespace {

using Lines = std::vector<std::string>;

constexpr uint64_t SLOW_CLOCK_NS = 100000;  // 10 kHz delay clock, 5 MHz crystal
constexpr double TICK_NS = 65536e9 / 1193182;

class BoardTest : public ::testing::Test {
  protected:
    void SetUp() override { configure("sim"); }
    void TearDown() override {
        sim_trace_capture(nullptr);
        sim_set_access_hook(nullptr);
        address_block.fast_crystal = 0;
        address_block.base_port = 0x300;
    }

    void configure(const char* setting) {
        std::string error;
        ASSERT_TRUE(sim_configure(setting, error)) << error;
        sim_reset();
        address_block.fast_crystal = 0;
        address_block.base_port = 0x300;
        address_block.poll_count = 0;
        reset_identification(found_);
        trace_.clear();
        sim_trace_capture(&trace_);
    }

    // The trace since configure(), one entry per line; a wait for the delay
    // counter (reads of 0 ended by a read of 1) becomes "wait".
    Lines accesses() {
        sim_trace_capture(&trace_);
        Lines lines;
        std::istringstream stream(trace_);
        std::string line;
        while (std::getline(stream, line)) {
            if (line.rfind("in 31D 00", 0) == 0) continue;
            lines.push_back(line == "in 31D 01" ? "wait" : line);
        }
        trace_.clear();
        return lines;
    }

    // Moves the virtual clock to just after the BIOS tick count became tick.
    static void advance_to_tick(uint32_t tick) {
        const auto target = static_cast<uint64_t>(std::floor(tick * TICK_NS)) - 2000;
        if (target > sim_now_ns()) sim_advance_ns(target - sim_now_ns());
        while (sim_bios_ticks() != tick)
            sim_advance_ns(100);
    }

    std::string trace_;
    Identification found_{};
};

Lines long_pulse(uint8_t first_write, int high) {
    char load[16];
    std::snprintf(load, sizeof load, "out 31D %02X", first_write);
    Lines lines = {load};
    for (int step = 0; step < high; ++step) {
        lines.insert(lines.end(), {"out 305 01", "out 31D 00", "wait"});
    }
    lines.insert(lines.end(), {"out 305 01", "out 31D FF", "out 305 00", "wait"});
    return lines;
}

Lines short_pulse(const std::string& first_write) {
    return {
        "out 31D " + first_write, "cli", "out 305 01", "out 31D FF", "out 305 00", "sti", "wait"};
}

TEST_F(BoardTest, TimedPulseWritesTheSequenceAndLastsExactlyItsCount) {
    struct Case {
        uint16_t count;
        bool fast;
        Lines expected;
        uint64_t clocks;  // delay-counter clocks the pulse must take
        int stages;       // counter loads waited for
    };
    const Case cases[] = {
        {0, false, {}, 0, 0},
        {0, true, {}, 0, 0},
        {1, false, short_pulse("FE"), 1, 1},
        // A load of 0 counts 256, so a low byte of 255 takes one clock more.
        {255, false, short_pulse("00"), 256, 1},
        {256, false, long_pulse(0xFF, 1), 256, 2},
        {128, true, long_pulse(0xFF, 1), 256, 2},
        {1000, false, long_pulse(0x17, 3), 1000, 4},
        {20000, true, long_pulse(0xBF, 156), 40000, 157},
        // Doubled, 32768 wraps to 0: the short form with a first write of 0xFF.
        {32768, true, short_pulse("FF"), 0, 1},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(configure(c.fast ? "sim:crystal=10" : "sim"));
        address_block.fast_crystal = c.fast ? 1 : 0;
        const uint64_t start = sim_now_ns();
        timed_pulse(c.count, pin_register(5), 1, 0);
        const uint64_t elapsed = sim_now_ns() - start;
        EXPECT_EQ(accesses(), c.expected) << "count " << c.count;
        const uint64_t period = c.fast ? SLOW_CLOCK_NS / 2 : SLOW_CLOCK_NS;
        // The counter runs for exactly the count; the few port accesses
        // around each wait add at most five access times each.
        EXPECT_GE(elapsed, c.clocks * period) << "count " << c.count;
        EXPECT_LE(elapsed, c.clocks * period + c.stages * 5 * sim_io_ns()) << "count " << c.count;
        if (c.count != 0) {
            EXPECT_EQ(sim_register(5), 0) << "final value left in the register";
        }
        EXPECT_FALSE(sim_interrupts_masked());
    }
}

TEST_F(BoardTest, PollCountFollowsTheComputersIoSpeed) {
    struct Case {
        const char* setting;
        uint8_t fast_crystal;
        uint16_t expected;
    };
    const Case cases[] = {
        {"sim", 0, 9},             // 4.77 MHz PC: I/O speed 1.00
        {"sim:crystal=10", 1, 9},  // 16 clocks of the fast crystal, the same time
        {"sim:io=1", 0, 50},       // 800 us / 2 us = 400 passes
        {"sim:io=1000", 0, 0},     // the first pass already reads 1: 5 >> 3
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(configure(c.setting));
        address_block.fast_crystal = c.fast_crystal;
        EXPECT_EQ(measure_poll_count(), c.expected) << c.setting;
        const uint16_t stored = address_block.poll_count;
        EXPECT_EQ(stored, c.expected) << c.setting;
        const Lines lines = accesses();
        const std::string load = c.fast_crystal ? "out 31D EF" : "out 31D F7";
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
                  (Lines{load + " x2", "cli", "out 31D FF"}));
        EXPECT_EQ(lines.back(), "sti") << c.setting;
    }
}

TEST_F(BoardTest, CrystalMeasurementCountsTicksOfTenThousandClocks) {
    struct Case {
        const char* setting;
        uint32_t start_tick;
        uint64_t extra_ticks;  // moved on by the clock during the measurement
        uint16_t expected;
        uint8_t fast_crystal;
    };
    const uint32_t midnight = 0x1800B0;
    const Case cases[] = {
        {"sim", 100, 0, 18, 0},
        {"sim:crystal=10", 100, 0, 9, 1},
        {"sim:crystal=10", 100, 8, 17, 1},
        {"sim:crystal=10", 100, 7, 16, 1},
        {"sim:crystal=10", 100, 118, 127, 0},
        {"sim:crystal=10", 100, 119, 128, 1},  // low byte 0x80 reads as -128
        {"sim", 100, 237, 0xFF, 1},
        {"sim", 100, 238, 0x100, 1},  // low byte 0
        // The tick count restarts at midnight: the plain 16-bit difference.
        {"sim", midnight - 4, 0, static_cast<uint16_t>(14 - (midnight - 4)), 0},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(configure(c.setting));
        advance_to_tick(c.start_tick);
        bool moved = false;
        sim_set_access_hook([&](bool, uint16_t, uint8_t) {
            if (moved) return;
            moved = true;
            sim_advance_ns(static_cast<uint64_t>(static_cast<double>(c.extra_ticks) * TICK_NS));
        });
        address_block.fast_crystal = c.fast_crystal ? 0 : 1;  // must be overwritten
        const CrystalCount count = measure_crystal_ticks();
        EXPECT_EQ(count.ticks, c.expected) << c.setting << " +" << c.extra_ticks;
        EXPECT_EQ(count.outcome, DelayOutcome::answered) << c.setting;
        EXPECT_EQ(address_block.fast_crystal, c.fast_crystal) << c.setting << " +" << c.extra_ticks;
        sim_set_access_hook(nullptr);
    }
}

TEST_F(BoardTest, CrystalMeasurementLoadsFortyTimesFiveAndEndsOnAZeroCount) {
    measure_crystal_ticks();
    Lines expected = {"out 31D 05 x3"};
    for (int load = 0; load < 40; ++load)
        expected.insert(expected.end(), {"wait", "out 31D 05 x2"});
    expected.insert(expected.end(), {"out 31D FF x2", "wait"});
    EXPECT_EQ(accesses(), expected);
}

TEST_F(BoardTest, RegistersReadBackAsTheBoardAndItsFaultsMakeThem) {
    struct Write {
        uint16_t offset;
        uint8_t value;
    };
    struct Case {
        const char* setting;
        std::vector<Write> writes;
        uint16_t read;
        uint16_t expected;
    };
    const Case cases[] = {
        {"sim", {{0, 0}}, 0, 0},
        {"sim", {{0, 1}}, 0, 1},
        {"sim", {{0, 3}}, 0, 1},
        {"sim:stuck=0", {{0, 1}}, 0, 0},
        {"sim:open=0", {{0, 0}}, 0, 1},
        {"sim", {{5, 0}}, 5, 0},
        {"sim", {{5, 1}}, 5, 1},
        {"sim", {{5, 2}}, 5, 1},
        {"sim", {{5, 3}}, 5, 1},
        {"sim:stuck=5", {{5, 1}}, 5, 0},
        {"sim:open=7", {{7, 0}}, 7, 1},
        {"sim:short=5-9", {{5, 0}, {9, 1}}, 9, 0},
        {"sim:short=5-9", {{9, 0}, {5, 1}}, 5, 0},
        {"sim:short=5-9", {{9, 1}, {5, 1}}, 5, 1},
        {"sim:short=5-9", {{5, 0}, {12, 1}}, 12, 1},
        {"sim:short=5-9,short=9-12", {{5, 0}, {9, 1}, {12, 1}}, 12, 0},
        {"sim:stuck=5,short=5-9", {{5, 1}, {9, 1}}, 9, 0},
        {"sim:open=5,short=5-9", {{5, 0}, {9, 1}}, 9, 1},
        {"sim:stuck=3,stuck=20", {{20, 1}}, 20, 0},
        {"sim:pod=2", {{0, 1}, {14, 1}}, 14, 0},
        {"sim:pod=1", {{0, 1}, {14, 1}}, 14, 1},
        {"sim:at=0x310", {{5, 0}}, 5, 1},  // nothing answers at 0x300 any more
        {"none", {{0, 0}}, 0, 1},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(configure(c.setting));
        for (const Write& w : c.writes)
            port_out(pin_register(w.offset), w.value);
        EXPECT_EQ(port_in_bit(pin_register(c.read)), c.expected)
            << c.setting << " register " << c.read;
    }
}

TEST_F(BoardTest, PinReadsLowWritesOneThenReads) {
    ASSERT_NO_FATAL_FAILURE(configure("sim:stuck=20"));
    EXPECT_EQ(pin_reads_low(pin_register(19)), 0);
    EXPECT_EQ(pin_reads_low(pin_register(20)), 1);
    EXPECT_EQ(accesses(), (Lines{"out 313 01", "in 313 01", "out 314 01", "in 314 00"}));
    // The board follows base_port: a rewritten address block moves every access.
    ASSERT_NO_FATAL_FAILURE(configure("sim:at=0x310"));
    address_block.base_port = 0x310;
    EXPECT_EQ(pin_reads_low(pin_register(19)), 0);
    EXPECT_EQ(accesses(), (Lines{"out 323 01", "in 323 01"}));
}

TEST_F(BoardTest, PinOneReadsWrongExactlyWhereConfigured) {
    struct Case {
        const char* setting;
        std::vector<int> wrong_reads;
    };
    const Case cases[] = {
        {"sim", {}},
        {"sim:pin1=flaky", {7919, 15838, 23757, 31676, 39595}},
        {"sim:pin1=wrong@2,pin1=wrong@40000", {2, 40000}},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(configure(c.setting));
        std::vector<int> wrong;
        // As the I/O function test reads it: low, then high, 20000 times.
        for (int read = 1; read <= 40000; ++read) {
            const uint8_t level = read % 2 == 1 ? 0 : 1;
            port_out(pin_register(1), level);
            if (port_in_bit(pin_register(1)) != level) wrong.push_back(read);
        }
        EXPECT_EQ(wrong, c.wrong_reads) << c.setting;
    }
}

TEST_F(BoardTest, WriteCycleCheckFailsOnFastComputersAndShortCycles) {
    struct Case {
        const char* setting;
        uint16_t expected;
    };
    const Case cases[] = {
        {"sim", 1},
        {"sim:io=5", 1},
        {"sim:io=4.9", 0},
        {"sim:io=1", 0},
        {"sim:io=0.8", 0},
        {"sim:cycle=short", 0},
        {"sim:cycle=short,io=100", 0},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(configure(c.setting));
        // Load 0xF5, one write to pin register 13, then the read of REG_DELAY.
        port_out(REG_DELAY, 0xF5);
        port_out(pin_register(13), 1);
        EXPECT_EQ(port_in_bit(REG_DELAY), c.expected) << c.setting;
        // The latched 0xF5 then counts its 10 clocks after the next load.
        port_out(REG_DELAY, 0xFF);
        const uint64_t start = sim_now_ns();
        EXPECT_EQ(wait_for_delay(), DelayOutcome::answered) << c.setting;
        EXPECT_NEAR(static_cast<double>(sim_now_ns() - start), 10.0 * SLOW_CLOCK_NS,
                    static_cast<double>(sim_io_ns()))
            << c.setting;
    }
}

// The longest wait the programs make, 256 clocks, is answered on every
// computer the simulated board can be, however fast its reads; a dead
// counter is given up on after the reads' bound and at least 3 BIOS ticks,
// and no later than the longer of the two (plus one tick).
TEST_F(BoardTest, DelayWaitBoundHoldsForEveryIoSpeed) {
    struct Case {
        const char* setting;
        uint64_t io_ns;
    };
    const Case cases[] = {
        {"sim:io=0.01", 10}, {"sim:io=0.05", 50},  {"sim:io=0.1", 100},
        {"sim:io=0.5", 500}, {"sim:io=5.5", 5500}, {"sim:io=1000", 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        ASSERT_NO_FATAL_FAILURE(configure(c.setting));
        port_out(REG_DELAY, 0);  // 256 clocks: 25.6 ms on the slow crystal
        port_out(REG_DELAY, 0xFF);
        EXPECT_EQ(wait_for_delay(), DelayOutcome::answered);

        std::string dead = std::string(c.setting) + ",delay=dead";
        ASSERT_NO_FATAL_FAILURE(configure(dead.c_str()));
        uint32_t reads = 0;
        sim_set_access_hook([&reads](bool is_out, uint16_t, uint8_t) { reads += is_out ? 0 : 1; });
        const uint64_t start = sim_now_ns();
        EXPECT_EQ(wait_for_delay(), DelayOutcome::timed_out);
        const double waited = static_cast<double>(sim_now_ns() - start);
        const double reads_time = static_cast<double>(DELAY_WAIT_BOUND * c.io_ns);
        EXPECT_GE(reads, DELAY_WAIT_BOUND);
        EXPECT_GE(waited, 2 * TICK_NS);
        EXPECT_LE(waited, std::max(reads_time, (DELAY_WAIT_TICKS + 1) * TICK_NS) +
                              static_cast<double>(c.io_ns));
        // Where the reads alone last the 3 ticks, the wait is exactly the reads.
        if (reads_time >= (DELAY_WAIT_TICKS + 1) * TICK_NS) {
            EXPECT_EQ(reads, DELAY_WAIT_BOUND);
        }
        sim_set_access_hook(nullptr);
    }
}

// A wait that spans midnight, when the BIOS count starts again at 0, still
// gives up after its ticks and not at once.
TEST_F(BoardTest, DelayWaitAcrossMidnightKeepsItsBound) {
    ASSERT_NO_FATAL_FAILURE(configure("sim:io=0.05,delay=dead"));
    // One tick before midnight of the virtual day.
    sim_advance_ns(static_cast<uint64_t>((0x1800B0 - 1) * TICK_NS) + 1000);
    const uint32_t before = sim_bios_ticks();
    ASSERT_EQ(before, 0x1800AFu);
    const uint64_t start = sim_now_ns();
    EXPECT_EQ(wait_for_delay(), DelayOutcome::timed_out);
    const double waited = static_cast<double>(sim_now_ns() - start);
    EXPECT_GE(waited, 2 * TICK_NS);
    EXPECT_LE(waited, (DELAY_WAIT_TICKS + 1) * TICK_NS);
}

// The identification of the POD type in the socket, as start-up runs it
// after the presence test.
TEST_F(BoardTest, PodDetectionFindsTheConfiguredTypeAndLeavesItsRegisters) {
    struct Case {
        const char* setting;
        uint8_t fail_flag;
        uint16_t type;
        uint8_t reg0, reg1, reg2;
    };
    const Case cases[] = {
        {"sim:pod=1", 0, 1, 0, 0, 0},
        {"sim:pod=2", 0, 2, 1, 0, 1},  // decided at the register-2 step
        {"sim:pod=3", 0, 3, 1, 1, 0},
        {"sim:pod=4", 0, 4, 1, 0, 1},
        {"sim:pod=5", 0, 5, 0, 0, 0},
        {"sim:stuck=14", 0, 2, 1, 0, 0},  // pin 14 low throughout: decided at once
        {"sim:pod=1", 1, 2, 1, 0, 0},     // board did not answer: no pulse test
        {"sim:pod=2,sense=high", 0, 2, 1, 0, 1},
        {"sim:pod=2,sense=low", 0, 2, 1, 0, 1},
        {"sim:pod=5,sense=high", 0, 5, 0, 0, 0},
        {"sim:pod=5,sense=low", 0, 5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(configure(c.setting));
        port_out(REG_ZERO, PIN_LOW);
        port_out(REG_ZERO, PIN_HIGH);
        detect_pod_type(found_, c.fail_flag != 0);
        EXPECT_EQ(found_.pod_type, c.type) << c.setting;
        EXPECT_EQ(sim_register(0), c.reg0) << c.setting;
        EXPECT_EQ(sim_register(1), c.reg1) << c.setting;
        EXPECT_EQ(sim_register(2), c.reg2) << c.setting;
        EXPECT_EQ(sim_register(14), 1) << c.setting;
    }
}

// The sense pins of type-2 and type-5 PODs, read as the POD function test
// reads them: F floating, G grounded; a swap of register 0 between.
std::string sense_states(uint16_t type) {
    std::string states;
    auto read = [&](uint16_t pin) {
        if (pin == 14) port_out(pin_register(14), 1);
        states += std::to_string(pin) + (pin_reads_low(pin_register(pin)) ? "G " : "F ");
    };
    read(8), read(21), read(14);
    states += "| ";
    timed_pulse(1000, pin_register(0), type == 2 ? 0 : 1, type == 2 ? 0 : 1);
    read(8), read(21), read(14);
    return states;
}

TEST_F(BoardTest, SensePinsSwapWithRegisterZeroUnlessFaulty) {
    struct Case {
        const char* setting;
        const char* expected;
    };
    const Case cases[] = {
        {"sim:pod=2", "8F 21F 14G | 8G 21G 14F "},
        {"sim:pod=5", "8F 21F 14G | 8G 21G 14F "},
        {"sim:pod=2,sense=high", "8F 21F 14F | 8F 21F 14F "},
        {"sim:pod=5,sense=high", "8F 21F 14F | 8F 21F 14F "},
        {"sim:pod=2,sense=low", "8G 21G 14G | 8G 21G 14G "},
        {"sim:pod=5,sense=low", "8G 21G 14G | 8G 21G 14G "},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(configure(c.setting));
        port_out(REG_ZERO, PIN_LOW);
        port_out(REG_ZERO, PIN_HIGH);
        detect_pod_type(found_, false);
        EXPECT_EQ(sense_states(found_.pod_type), c.expected) << c.setting;
    }
}

TEST_F(BoardTest, TypeFivePodIsSwappedWhileRegisterZeroHoldsOne) {
    // After the pin test, which leaves register 0 at 1, the first sense
    // group of a type-5 POD sees the swapped state.
    ASSERT_NO_FATAL_FAILURE(configure("sim:pod=5"));
    port_out(REG_ZERO, PIN_HIGH);
    EXPECT_EQ(pin_reads_low(pin_register(8)), 1);
    EXPECT_EQ(pin_reads_low(pin_register(21)), 1);
    EXPECT_EQ(pin_reads_low(pin_register(14)), 0);
}

}  // namespace
