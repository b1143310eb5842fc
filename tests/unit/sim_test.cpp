// The simulated machine on its own: TREVIK_BOARD options, the virtual
// clock, BIOS ticks and retrace, the empty bus, the trace writer, and the
// port layer's settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_ports.h"
#include "pc_ports.h"
#include "pc_services.h"
#include "sim.h"

namespace {

// Holds each test to one simulated machine shared by the whole process: SetUp gives it the plain
// "sim" setting and power-on state, so no test sees the clock, registers or options of the one
// before. A test that needs another machine calls configure again in its own body.
class SimTest : public ::testing::Test {
  protected:
    void SetUp() override { configure("sim"); }
    void TearDown() override {
        // The simulator has been given the address of a member of this fixture, which is destroyed
        // after TearDown, so the capture must end here or a later access would write into a dead
        // string.
        sim_trace_capture(nullptr);
        std::string error;
        sim_configure("sim", error);
    }
    // A setting alone does not restart the machine, so the reset that follows brings the clock to
    // 0 and the registers to power-on. The ASSERT here leaves only this helper, which is why tests
    // wrap the call in ASSERT_NO_FATAL_FAILURE: without it they would run on with the previous
    // machine.
    void configure(const char* setting) {
        std::string error;
        ASSERT_TRUE(sim_configure(setting, error)) << error;
        sim_reset();
    }
    // Returns the lines recorded so far and empties the string, with the capture still set on it:
    // a second call gives only what was added since the first.
    std::string trace() {
        sim_trace_capture(&trace_);
        std::string text = trace_;
        trace_.clear();
        return text;
    }
    // Starts from an empty string, so lines left by an earlier setting in the same test cannot mix
    // with the ones about to be compared.
    void capture() {
        trace_.clear();
        sim_trace_capture(&trace_);
    }
    std::string trace_;
};

// Checks how a setting is read through the one-line description it produces. The defaults stand
// for a null, an empty, a bare "sim" and an optionless "sim:" setting alike.
TEST_F(SimTest, SettingsDescribeTheMachine) {
    struct Case {
        const char* setting;
        const char* description;
    };
    // The rows also fix the normal form: at=2E0 is hexadecimal without its prefix, short=9-5 is
    // described as 5-9, and repeated stuck registers join as 3+20. With none, wherever it stands
    // in the list, the board options drop out of the description while io still counts.
    const Case cases[] = {
        {nullptr, "simulated board at 0x300: POD type 1, 5 MHz crystal, I/O 5.5 us"},
        {"", "simulated board at 0x300: POD type 1, 5 MHz crystal, I/O 5.5 us"},
        {"sim", "simulated board at 0x300: POD type 1, 5 MHz crystal, I/O 5.5 us"},
        {"sim:", "simulated board at 0x300: POD type 1, 5 MHz crystal, I/O 5.5 us"},
        {"sim:at=0x310,pod=4,crystal=10,io=0.8",
         "simulated board at 0x310: POD type 4, 10 MHz crystal, I/O 0.8 us"},
        {"sim:at=2E0,io=1", "simulated board at 0x2E0: POD type 1, 5 MHz crystal, I/O 1 us"},
        {"sim:io=1000", "simulated board at 0x300: POD type 1, 5 MHz crystal, I/O 1000 us"},
        {"sim:io=0.01", "simulated board at 0x300: POD type 1, 5 MHz crystal, I/O 0.01 us"},
        {"sim:stuck=3,stuck=20,open=7,short=9-5,short=5-12",
         "simulated board at 0x300: POD type 1, 5 MHz crystal, I/O 5.5 us, stuck low: 3+20, "
         "open: 7, short 5-9, short 5-12"},
        {"sim:stuck=0,open=28",
         "simulated board at 0x300: POD type 1, 5 MHz crystal, I/O 5.5 us, "
         "stuck low: 0, open: 28"},
        {"sim:pin1=flaky,pin1=wrong@39999,delay=dead,cycle=short,pod=2,sense=high",
         "simulated board at 0x300: POD type 2, 5 MHz crystal, I/O 5.5 us, pin 1 flaky, pin 1 "
         "wrong at read 39999, delay counter dead, I/O cycle too short, sense pins high"},
        {"sim:pod=5,sense=low",
         "simulated board at 0x300: POD type 5, 5 MHz crystal, I/O 5.5 us, sense pins low"},
        {"none", "no board (simulated empty bus), I/O 5.5 us"},
        {"sim:none,io=1", "no board (simulated empty bus), I/O 1 us"},
        {"sim:stuck=3,none,pod=4,pin1=flaky", "no board (simulated empty bus), I/O 5.5 us"},
        {"sim:pin1=wrong@7,pin1=wrong@3",
         "simulated board at 0x300: POD type 1, 5 MHz crystal, I/O 5.5 us, pin 1 wrong at read "
         "7, pin 1 wrong at read 3"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(sim_configure(c.setting, error)) << (c.setting ? c.setting : "null") << error;
        EXPECT_EQ(sim_describe(), c.description);
    }
}

TEST_F(SimTest, BadSettingsAreRefusedInOneShortLine) {
    struct Case {
        const char* setting;
        // This is compared as a prefix, so a row may stop after the quoted option and leave the
        // reason open.
        const char* named;  // what the line must say after "TREVIK_BOARD: "
    };
    // Many rows sit just outside a range: pod 0 and 6 around 1..5, register 29 after 28, pin 0
    // before 1. The two video rows follow from the board's 32 ports: 0x3C0 would reach 0x3DF and
    // 0x3D0 would reach 0x3EF, and both spans contain 0x3DA.
    const Case cases[] = {
        {"real", "'real': expected sim, sim:... or none"},
        {"sim:bogus", "unknown option 'bogus'"},
        {"sim:colour=red", "unknown option 'colour=red'"},
        {"sim:pod", "unknown option 'pod'"},
        {"sim:none=1", "unknown option 'none=1'"},
        {"sim:=5", "unknown option '=5'"},
        {"sim:pod=0", "'pod=0': expected 1..5"},
        {"sim:pod=6", "'pod=6': expected 1..5"},
        {"sim:pod=", "'pod=': expected 1..5"},
        {"sim:pod=1,pod=2", "'pod=2': pod given twice"},
        {"sim:none,none", "'none': none given twice"},
        {"sim:crystal=8", "'crystal=8': expected 5 or 10 (MHz)"},
        {"sim:io=0", "'io=0': expected 0.01..1000 (us)"},
        {"sim:io=-1", "'io=-1'"},
        {"sim:io=1001", "'io=1001'"},
        {"sim:io=5.", "'io=5.'"},
        {"sim:io=5.5us", "'io=5.5us'"},
        {"sim:io=0.0001", "'io=0.0001'"},
        {"sim:io=99999999999999", "'io=99999999999999'"},
        {"sim:at=0x305", "'at=0x305': expected 0x100..0x3E0 by 0x10"},
        {"sim:at=0x3C0", "'at=0x3C0': covers the video port 0x3DA"},
        {"sim:at=0x3D0", "'at=0x3D0': covers the video port 0x3DA"},
        {"sim:at=0x400", "'at=0x400': expected 0x100"},
        {"sim:at=0xF0", "'at=0xF0': expected 0x100"},
        {"sim:at=xyz", "'at=xyz': expected 0x100"},
        {"sim:stuck=29", "'stuck=29': expected a register 0..28"},
        {"sim:stuck=-1", "'stuck=-1'"},
        {"sim:open=abc", "'open=abc': expected a register 0..28"},
        {"sim:short=5", "'short=5': expected two pins A-B, 1..28"},
        {"sim:short=5-5", "'short=5-5'"},
        {"sim:short=0-5", "'short=0-5'"},
        {"sim:short=5-29", "'short=5-29'"},
        {"sim:pin1=sometimes", "'pin1=sometimes': expected flaky, wrong@N"},
        {"sim:pin1=wrong@0", "'pin1=wrong@0'"},
        {"sim:pin1=wrong@", "'pin1=wrong@'"},
        {"sim:delay=slow", "'delay=slow': expected dead"},
        {"sim:cycle=long", "'cycle=long': expected short"},
        {"sim:sense=floating", "'sense=floating': expected high or low"},
        {"sim:pod=2,,stuck=3", "empty option"},
        {"sim:pod=2,", "empty option"},
    };
    std::string error;
    // A machine unlike the default comes first, so that a refused setting which fell back to the
    // defaults, or applied its good options before meeting the bad one, as in
    // "sim:pod=2,,stuck=3", would show in the description.
    ASSERT_TRUE(sim_configure("sim:pod=3,io=2", error));
    const std::string before = sim_describe();
    for (const Case& c : cases) {
        // Cleared for each row, so a message left by the row before cannot pass for this one's.
        error.clear();
        EXPECT_FALSE(sim_configure(c.setting, error)) << c.setting;
        // A reverse search limited to position 0 finds the text only at the very start, which
        // makes this a starts-with test.
        EXPECT_EQ(error.rfind(std::string("TREVIK_BOARD: ") + c.named, 0), 0u)
            << c.setting << ": " << error;
        const std::string tail = "; see caltest(1)";
        // The size is compared first because the subtraction is unsigned: with a message shorter
        // than the tail it would wrap, and compare would throw instead of failing the check.
        EXPECT_TRUE(error.size() > tail.size() &&
                    error.compare(error.size() - tail.size(), tail.size(), tail) == 0)
            << error;
        EXPECT_LE(error.size(), 80u) << "wider than a terminal: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(sim_describe(), before) << "a refused setting changed the machine";
    }
}

// Time is counted per access, whoever answers: the board, the video status port, an empty address,
// or nothing at all under "none". Code that times itself by port accesses depends on this.
TEST_F(SimTest, EveryPortAccessCostsOneIoAccessTime) {
    for (const char* setting : {"sim", "sim:io=1", "sim:io=0.8", "none"}) {
        ASSERT_NO_FATAL_FAILURE(configure(setting));
        // Taken from the machine, so one pair of checks serves every setting: with io=0.8 it is
        // 800 ns, and the clock must read 800 after the first access and 3200 after the fourth.
        const uint64_t io = sim_io_ns();
        sim_port_out(0x300, 1);
        EXPECT_EQ(sim_now_ns(), io) << setting;
        (void)sim_port_in(0x3DA);
        (void)sim_port_in(0x200);
        sim_port_out(0x31D, 0xFF);
        EXPECT_EQ(sim_now_ns(), 4 * io) << setting;
        sim_interrupts_mask();
        sim_interrupts_unmask();
        (void)sim_bios_ticks();
        EXPECT_EQ(sim_now_ns(), 4 * io) << "masking and the tick count take no port access";
    }
    ASSERT_NO_FATAL_FAILURE(configure("sim"));
    // The checks above are relative to the machine's own figure; this one ties the default of 5.5
    // us to an absolute number.
    EXPECT_EQ(sim_io_ns(), 5500u);
}

// The tick count is derived from the virtual clock alone, so advancing the clock is enough to test
// it, days ahead included.
TEST_F(SimTest, BiosTicksRunAtTheTimerRateAndWrapAtMidnight) {
    struct Case {
        uint64_t ns;
        uint32_t ticks;
    };
    // One tick is 65536 timer clocks at 1193182 Hz, about 54925401.15 ns. That is why the count is
    // still 0 at 54925401 ns and 1 at 54925402.
    const double tick_ns = 65536e9 / 1193182;
    // A day is 0x1800B0 ticks. Rounding up gives the first whole nanosecond at which the last of
    // them is complete, where the count must be 0 again; rounding down could land just before the
    // wrap.
    const uint64_t day_ns = static_cast<uint64_t>(std::ceil(0x1800B0 * tick_ns));
    const Case cases[] = {
        {0, 0},
        {54925401, 0},
        {54925402, 1},
        {1000000000, 18},
        {10000000000, 182},
        {day_ns - 1000, 0x1800AF},
        {day_ns, 0},
        {day_ns + 1000000000, 18},
        {3 * day_ns + 1000000000, 18},
    };
    for (const Case& c : cases) {
        // The times in the table count from power-on, so the clock goes back to 0 for every row.
        ASSERT_NO_FATAL_FAILURE(configure("sim"));
        sim_advance_ns(c.ns);
        EXPECT_EQ(sim_bios_ticks(), c.ticks) << c.ns << " ns";
    }
}

TEST_F(SimTest, VideoStatusShowsRetraceAtSixtyHertzAndIsNotTraced) {
    capture();
    struct Case {
        uint64_t at_ns;  // time of the read
        bool retrace;
    };
    // Retrace opens each frame and lasts between 1.2 and 1.3 ms. The last row lies 1000 frames on,
    // where a small error in the period adds up: with exactly 60 Hz, 16.667 ms a frame, that
    // moment would fall about 16.4 ms into a frame, outside the retrace.
    const Case cases[] = {
        {5500, true},     {1200000, true},  {1300000, false},  {16000000, false},
        {16690000, true}, {17900000, true}, {18000000, false}, {1000 * 16683000ull + 100000, true},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(configure("sim"));
        capture();
        // The read itself takes one access time, so the clock stops that much short of the moment
        // wanted. The subtraction is unsigned, so no row may be earlier than one access; the
        // first, at 5500 ns, advances by 0.
        sim_advance_ns(c.at_ns - sim_io_ns());
        EXPECT_EQ((sim_port_in(0x3DA) & 0x08) != 0, c.retrace) << c.at_ns;
        EXPECT_EQ(trace(), "");
    }
}

// A read that nothing answers gives 0xFF, even straight after a 0 was written to the same port,
// and such accesses are still traced.
TEST_F(SimTest, EmptyBusReadsAllOnesAndIgnoresWrites) {
    for (const char* setting : {"sim", "none"}) {
        ASSERT_NO_FATAL_FAILURE(configure(setting));
        capture();
        sim_port_out(0x2E0, 0x00);
        EXPECT_EQ(sim_port_in(0x2E0), 0xFF) << setting;
        // 0x1D is a register's offset without the base, so the board must not answer to it. The
        // trace pads the port to three digits, 01D.
        EXPECT_EQ(sim_port_in(0x1D), 0xFF) << setting;
        EXPECT_EQ(trace(), "out 2E0 00\nin 2E0 FF\nin 01D FF\n") << setting;
    }
    ASSERT_NO_FATAL_FAILURE(configure("none"));
    sim_port_out(0x300, 0x00);
    // With no board, even the ports where it would stand by default behave as empty bus.
    EXPECT_EQ(sim_port_in(0x300), 0xFF);
    EXPECT_EQ(sim_port_in(0x31D), 0xFF);
    EXPECT_EQ(sim_meter(), "");
    // The board answers only at its own 32 ports.
    ASSERT_NO_FATAL_FAILURE(configure("sim:at=0x2E0"));
    // The board now spans 0x2E0 to 0x2FF. The reads below take both ends and the port just beyond
    // each, so a window one port too wide or too narrow fails.
    sim_port_out(0x2E0, 0);
    EXPECT_EQ(sim_port_in(0x2E0), 0x00);
    EXPECT_EQ(sim_port_in(0x300), 0xFF);
    EXPECT_EQ(sim_port_in(0x2FF), 0x00);  // REG_VPP_LEVEL reads back what it holds
    EXPECT_EQ(sim_port_in(0x2DF), 0xFF);
}

// Only neighbouring lines that are the same in kind, port and value fold into one with a count.
// The write of FE therefore starts a new line, and the two reads of 30E become x2.
TEST_F(SimTest, TraceLinesAndFolding) {
    capture();
    sim_port_out(0x31D, 0xFF);
    sim_port_out(0x31D, 0xFF);
    sim_port_out(0x31D, 0xFF);
    sim_port_out(0x31D, 0xFE);
    sim_interrupts_mask();
    sim_port_out(0x30E, 0x01);
    (void)sim_port_in(0x30E);
    (void)sim_port_in(0x3DA);  // not traced, and does not break the run below
    (void)sim_port_in(0x30E);
    sim_interrupts_unmask();
    sim_interrupts_unmask();
    sim_port_out(0x201, 0xA);
    // Masking and unmasking appear as cli and sti and fold like accesses. A value of one digit is
    // padded, so 0xA is written 0A.
    EXPECT_EQ(trace(),
              "out 31D FF x3\nout 31D FE\ncli\nout 30E 01\nin 30E 01 x2\nsti x2\nout 201 0A\n");
}

TEST_F(SimTest, TraceFileIsWrittenOnFlushAndClose) {
    // An array and not a pointer to a literal, because mkstemp writes the name it chose over the
    // X's.
    char path[] = "/tmp/sim_test_trace_XXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    std::string error;
    ASSERT_TRUE(sim_trace_open(path, error)) << error;
    // The delay counter is over at power-on, so each read gives 01 and the whole run must fold
    // into a single line, however long it is.
    for (int i = 0; i < 100000; ++i)
        (void)sim_port_in(0x31D);
    sim_port_out(0x301, 0);
    sim_trace_close(nullptr);
    // Closed: nothing more is written.
    sim_port_out(0x300, 1);
    std::ifstream file(path);
    std::stringstream contents;
    contents << file.rdbuf();
    // Both lines must be whole with nothing but the close before the reading, and the write to
    // 0x300 made after the close must be absent.
    EXPECT_EQ(contents.str(), "in 31D 01 x100000\nout 301 00\n");
    std::remove(path);
    EXPECT_FALSE(sim_trace_open("/nonexistent-directory/trace", error));
    EXPECT_EQ(error,
              "TREVIK_TRACE: cannot write the trace file '/nonexistent-directory/trace': No such "
              "file or directory");
}

// Reads the file in one piece, line ends included. A file that cannot be opened gives an empty
// string, which the searches for expected text then report.
std::string file_text(const char* path) {
    std::ifstream file(path);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// The dump's own rules, which every viewer relies on: the start values at
// #0 before $dumpvars, a line only for a real change (not for a rewrite, not
// for a level that comes back within the same microsecond), the delay
// counter's run-out at its own time, and a closing step after the last change.
TEST_F(SimTest, WaveformWritesOnlyRealChangesAndEndsAfterTheLast) {
    // At 0.25 us an access, four fit into one step of the dump's 1 us timescale, which is what
    // lets a pin fall and rise again within a step. Adding or removing a write here shifts every
    // later time.
    configure("sim:io=0.25");
    char path[] = "/tmp/sim_test_vcd_XXXXXX";
    ASSERT_GE(mkstemp(path), 0);
    std::string error;
    ASSERT_TRUE(sim_vcd_open(path, error)) << error;
    sim_advance_ns(10000);
    sim_port_out(0x301, 0);     // 10.25 us: pin 1 low
    sim_port_out(0x301, 0);     // a rewrite
    sim_port_out(0x302, 0);     // 10.75 us: pin 2 low
    sim_port_out(0x302, 1);     // 11.00 us: pin 2 high again
    sim_port_out(0x303, 0);     // 11.25 us: pin 3 low ...
    sim_port_out(0x303, 1);     // ... and high within the same microsecond
    sim_port_out(0x31F, 1);     // 11.75 us: Vpp on
    sim_port_out(0x31D, 0x05);  // 12.00 us: the counter starts on the latched 0xFF
    sim_advance_ns(20000);
    EXPECT_TRUE(sim_vcd_close(nullptr));
    const std::string text = file_text(path);
    std::remove(path);
    // The identifier codes matter because the change lines below use nothing else: quote, hash, at
    // sign and E stand for pin1, pin2, vpp_on and delay_run_out.
    EXPECT_NE(text.find("$timescale 1 us $end\n"), std::string::npos);
    EXPECT_NE(text.find("$var wire 1 \" pin1 $end\n"), std::string::npos);
    EXPECT_NE(text.find("$var wire 1 # pin2 $end\n"), std::string::npos);
    EXPECT_NE(text.find("$var wire 1 @ vpp_on $end\n"), std::string::npos);
    EXPECT_NE(text.find("$var wire 1 E delay_run_out $end\n"), std::string::npos);
    const size_t start = text.find("$enddefinitions $end\n#0\n$dumpvars\n");
    ASSERT_NE(start, std::string::npos) << text;
    // The start values end at the first $end line after $dumpvars; adding 5, the length of that
    // line with its newline, leaves the position of the first change.
    const size_t changes = text.find("$end\n", text.find("$dumpvars\n")) + 5;
    // The 19 characters are the 10 of the $dumpvars line and three start values of 3 each, all
    // high at power-on.
    EXPECT_EQ(text.substr(text.find("$dumpvars\n"), 19), "$dumpvars\n1!\n1\"\n1#\n");
    // pin 1 and pin 2 fall at 10; pin 2 rises and Vpp comes on at 11; the
    // counter runs from 12 to 22 (10 us for a count of 0); the dump ends at 32.
    EXPECT_EQ(text.substr(changes), "#10\n0\"\n0#\n#11\n1#\n1@\n#12\n0E\n#22\n1E\n#32\n");
}

// A dump opened while the delay counter runs shows it running out later.
TEST_F(SimTest, WaveformOpenedWhileTheCounterRunsShowsItsEnd) {
    sim_port_out(0x31D, 0x05);  // starts on the latched 0xFF: over 10 us later
    sim_port_out(0x31D, 0x05);  // 11 us: 250 clocks of 100 us, over at 25.011 ms
    char path[] = "/tmp/sim_test_vcd_XXXXXX";
    ASSERT_GE(mkstemp(path), 0);
    std::string error;
    ASSERT_TRUE(sim_vcd_open(path, error)) << error;
    sim_advance_ns(30000000);
    EXPECT_TRUE(sim_vcd_close(nullptr));
    const std::string text = file_text(path);
    std::remove(path);
    const size_t start = text.find("$dumpvars\n");
    const size_t changes = text.find("$end\n", start) + 5;
    // The newline before 0E makes the match a whole line and not the tail of another.
    EXPECT_NE(text.substr(start, changes - start).find("\n0E\n"), std::string::npos)
        << "running at the start";
    // The second write restarts the counter at 11 us, so 25000 us later gives 25011. The close
    // comes 30000 us after that same write, at 30011.
    EXPECT_EQ(text.substr(changes), "#25011\n1E\n#30011\n");
}

// The writes move a pin level, a supply level and the delay latch away from power-on, so a reset
// that missed any of the three would be seen.
TEST_F(SimTest, ResetGivesAFreshBoard) {
    ASSERT_NO_FATAL_FAILURE(configure("sim:pod=2"));
    sim_port_out(0x301, 0);
    sim_port_out(0x31E, 1);
    sim_port_out(0x31D, 0x10);
    sim_reset();
    EXPECT_EQ(sim_now_ns(), 0u);
    EXPECT_EQ(sim_register(0), 1);
    EXPECT_EQ(sim_register(1), 1);
    EXPECT_EQ(sim_register(0x1E), 0);
    // The register holds the latched count, while a read of its port tells whether the counter has
    // run out. The two differ here, 0xFF against 1.
    EXPECT_EQ(sim_register(0x1D), 0xFF);  // latch
    EXPECT_EQ(sim_port_in(0x31D), 1);     // the counter is over at power-on
    EXPECT_NE(sim_describe().find("POD type 2"), std::string::npos) << "the setting is kept";
}

// The port layer reads its settings from the environment.
class PortLayerTest : public ::testing::Test {
  protected:
    // Opening the ports once more with the default board, no trace file and pacing off undoes what
    // the test set up in the shared machine. TREVIK_PACE is removed only afterwards, because the
    // open reads it; the output files are closed last of the machine's parts.
    void TearDown() override {
        setenv("TREVIK_PACE", "0", 1);
        unsetenv("TREVIK_BOARD");
        unsetenv("TREVIK_TRACE");
        std::string error;
        host_ports_open(error);
        sim_trace_close(nullptr);
        sim_vcd_close(nullptr);
        unsetenv("TREVIK_PACE");
    }
};

// Goes through the port layer from settings to accesses, then tries one bad setting at a time and
// looks for its name in the message.
TEST_F(PortLayerTest, SettingsComeFromTheEnvironment) {
    std::string error;
    setenv("TREVIK_BOARD", "sim:pod=3,at=0x2E0", 1);
    setenv("TREVIK_PACE", "0", 1);
    ASSERT_TRUE(host_ports_open(error)) << error;
    EXPECT_EQ(host_ports_describe(),
              "simulated board at 0x2E0: POD type 3, 5 MHz crystal, I/O 5.5 us");
    // With the base at 0x2E0 these are offsets 0x1E, 1 and 0x1F: the Vcc level, pin 1 set to Vpp,
    // and the Vpp level.
    pc_port_out(0x2FE, 1);
    pc_port_out(0x2E1, 3);
    pc_port_out(0x2FF, 1);
    EXPECT_EQ(host_ports_meter(), "Vcc 6.4 V, Vpp 12.8 V on pin 1");
    EXPECT_EQ(pc_port_in(0x2E1), 1);
    // Three writes and one read at 5500 ns make 22000 ns, well short of the first BIOS tick.
    EXPECT_EQ(sim_now_ns(), 4 * 5500u);
    EXPECT_EQ(pc_bios_ticks(), 0u);
    // Unpaced, a key wait does not move the virtual clock.
    host_ports_key_wait_begin();
    host_ports_key_wait_end(3000000000);
    EXPECT_EQ(sim_now_ns(), 4 * 5500u);

    setenv("TREVIK_BOARD", "sim:pod=9", 1);
    EXPECT_FALSE(host_ports_open(error));
    EXPECT_NE(error.find("'pod=9'"), std::string::npos) << error;

    // The board setting is made good before the pace is made bad, so that the refusal can only
    // come from the pace. The same is done with the pace before the trace path is tried.
    setenv("TREVIK_BOARD", "sim", 1);
    setenv("TREVIK_PACE", "yes", 1);
    EXPECT_FALSE(host_ports_open(error));
    EXPECT_NE(error.find("TREVIK_PACE"), std::string::npos) << error;

    setenv("TREVIK_PACE", "0", 1);
    setenv("TREVIK_TRACE", "/nonexistent-directory/trace", 1);
    EXPECT_FALSE(host_ports_open(error));
    EXPECT_NE(error.find("/nonexistent-directory/trace"), std::string::npos) << error;
}

TEST_F(PortLayerTest, PacedClockCatchesUpWithTheWallClockAfterAKeyWait) {
    std::string error;
    setenv("TREVIK_BOARD", "sim", 1);
    setenv("TREVIK_PACE", "1", 1);
    ASSERT_TRUE(host_ports_open(error)) << error;
    host_ports_key_wait_begin();
    host_ports_key_wait_end(3000000000);
    // No access has been made since the open, so the clock holds exactly the 3 s of the wait. At
    // 54.925 ms a tick that is 54.6, counted as 54 whole ticks.
    EXPECT_EQ(sim_now_ns(), 3000000000u);
    EXPECT_EQ(pc_bios_ticks(), 54u);
}

// ---- the meter ----

// The board's registers as this test writes them: base 0x300 plus offset.
void board_out(uint16_t offset, uint8_t value) {
    // The sum of two 16-bit values is an int in C++, so it is cast back to the port type.
    sim_port_out(static_cast<uint16_t>(0x300 + offset), value);
}

// The LEDs follow from pin levels and supplies together, and a change is noted in the trace after
// the write that caused it.
TEST_F(SimTest, TypeOnePodLightsItsLedsInTheMeterAndTheTrace) {
    ASSERT_NO_FATAL_FAILURE(configure("sim:pod=1"));
    capture();
    EXPECT_EQ(sim_meter(), "");
    board_out(0x00, 0);
    EXPECT_EQ(sim_meter(), "POD LED: PASS");
    board_out(14, 0);
    EXPECT_EQ(sim_meter(), "POD LEDs: PASS, PROGRAM");
    board_out(14, 1);
    // Vpp must be on for FAIL: level 3 connects the pin to Vpp, and switching the supply off below
    // puts the LED out although register 0 still holds 3.
    board_out(0x1F, 0xCE);
    board_out(0x00, 3);
    EXPECT_EQ(sim_meter(), "Vpp 11.5 V, POD LED: FAIL");
    board_out(0x1F, 0);
    EXPECT_EQ(sim_meter(), "");
    // One write can change two LEDs, and then the one going out is listed before the one coming
    // on, as after out 300 03.
    EXPECT_EQ(trace(),
              "out 300 00\n# LED PASS on\nout 30E 00\n# LED PROGRAM on\nout 30E 01\n"
              "# LED PROGRAM off\nout 31F CE\nout 300 03\n# LED PASS off\n# LED FAIL on\n"
              "out 31F 00\n# LED FAIL off\n");
    // Other PODs have no LEDs.
    ASSERT_NO_FATAL_FAILURE(configure("sim:pod=3"));
    board_out(0x00, 0);
    EXPECT_EQ(sim_meter(), "");
}

// The meter names a supply that is on, the pins set to it, and pins whose level has changed
// lately. Pin levels are 0 for 0 V, 1 for 5 V, 2 for Vcc and 3 for Vpp.
TEST_F(SimTest, MeterShowsSuppliesAndPulsingPins) {
    struct Write {
        uint16_t offset;
        uint8_t value;
    };
    struct Case {
        std::vector<Write> writes;
        const char* expected;
    };
    // Offsets in decimal are pins, those in hexadecimal are supply levels. A supply that is on
    // without a pin at its level is still shown, but a pin set to a supply that is off is not.
    const Case cases[] = {
        {{}, ""},
        {{{26, 2}, {0x1E, 1}}, "Vcc 6.4 V on pin 26"},
        {{{1, 3}, {0x1F, 1}}, "Vpp 12.8 V on pin 1"},
        {{{0x1F, 0xCE}, {0x1E, 0x9E}, {24, 2}}, "Vcc 6.0 V on pin 24, Vpp 11.5 V"},
        {{{26, 2}, {0x1E, 1}, {0x1E, 0}}, ""},  // pin at Vcc level, supply off
        {{{24, 2}, {26, 2}, {0x1E, 0x9E}}, "Vcc 6.0 V on pins 24, 26"},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(configure("sim:pod=2"));
        for (const Write& w : c.writes)
            board_out(w.offset, w.value);
        EXPECT_EQ(sim_meter(), c.expected);
    }

    ASSERT_NO_FATAL_FAILURE(configure("sim:pod=2"));
    board_out(0x1F, 0xCE);
    // Each pin steps through 5 V, Vpp, 5 V and 0 V, 108 writes in about 0.6 ms, so the meter must
    // sum up the pattern instead of naming the pins.
    for (uint16_t pin = 1; pin <= 27; ++pin) {
        for (uint8_t level : {uint8_t{1}, uint8_t{3}, uint8_t{1}, uint8_t{0}})
            board_out(pin, level);
    }
    EXPECT_EQ(sim_meter(), "Vpp 11.5 V, pins pulsing 5/11.5/5/0 V");
    // Looked at in the middle of a pin's four levels, the pattern is the same.
    board_out(1, 1);
    board_out(1, 3);
    EXPECT_EQ(sim_meter(), "Vpp 11.5 V, pins pulsing 5/11.5/5/0 V");
    // After 200 ms without a write the pulses are too old to count, and pin 1, left at level 3, is
    // shown as steady.
    sim_advance_ns(200000000);
    EXPECT_EQ(sim_meter(), "Vpp 11.5 V on pin 1");

    // Short pulses on pin 1, 10 ms apart, as the delay test makes them.
    ASSERT_NO_FATAL_FAILURE(configure("sim:pod=2"));
    // Each pulse is over in 11 us and the pin then rests at 0 V for 10 ms. The meter is read at
    // the end of such a rest, so it has to remember pulses for longer than the gap between them.
    for (int pulse = 0; pulse < 20; ++pulse) {
        board_out(1, 1);
        board_out(1, 0);
        sim_advance_ns(10000000);
    }
    EXPECT_EQ(sim_meter(), "pin 1 pulsing 5/0 V");
    // While a key is awaited, recent pulses are left out and only steady levels count; pin 1 rests
    // at 0 V and no supply is on, so nothing is shown.
    sim_set_waiting_for_key(true);
    EXPECT_EQ(sim_meter(), "");
    sim_set_waiting_for_key(false);
}

}  // namespace
