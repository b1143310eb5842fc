// caltest's start-up, command loop, identification panels and text screen,
// run in-process on the virtual PC with the simulated board.
#include <gtest/gtest.h>

#include <string>

#include "board.h"
#include "command_loop.h"
#include "host_testing.h"
#include "identify.h"
#include "screen.h"
#include "sim.h"

namespace {

// The run state the tests pass to start-up, the panels and the passes.
RunState state;

// A fresh machine, and caltest's own state as the program starts with it.
void fresh_machine(const char* board, const char* keys) {
    // A fatal assertion leaves just this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE or test HasFatalFailure. The globals below outlive a test in the
    // same process and would otherwise carry over into the next one.
    ASSERT_TRUE(host_reset(board, keys)) << board;
    address_block.fast_crystal = 0;
    address_block.poll_count = 0;
    video_segment = 0;
    reset_run_state(state);
}

// Text of a 1-based row from a 1-based column, as code page 437 bytes.
std::string cells(int row, int column, int count) {
    // A cell that was never written reads as a zero byte, not a space, so the result can hold
    // embedded NULs. Blank cells are therefore compared with std::string(1, '\0').
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += static_cast<char>(host_screen_char(row - 1, column - 1 + i));
    }
    return text;
}

// Takes 1-based positions as cells() does, while the host_ functions are 0-based:
// host_screen_char(3, 0) is row 4, column 1.
uint8_t attribute(int row, int column) {
    return host_screen_attribute(row - 1, column - 1);
}

// Runs the whole program to its end; returns the exit status.
int run_program(const char* board, const char* keys) {
    fresh_machine(board, keys);
    // Without this check a failed reset would still run the program. The result -1 stands both for
    // that case and for run_caltest returning without throwing HostExit.
    if (::testing::Test::HasFatalFailure()) return -1;
    try {
        run_caltest();
    } catch (const HostExit& exit) {
        return exit.status;
    }
    return -1;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

const char* const WARNING = "\r\n Warning: Programming board not installed. Type any key";

// ---- text screen ----

class TextScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here skips both video_init and the test body, so no test runs on a
        // machine that was not reset.
        ASSERT_NO_FATAL_FAILURE(fresh_machine("sim", ""));
        video_init();
    }
};

TEST_F(TextScreen, VideoInitChoosesColourMemoryAndClears) {
    EXPECT_EQ(video_segment, 0xB800);
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(host_screen_char(row - 1, column - 1), 0);
            ASSERT_EQ(attribute(row, column), 0x07);
        }
    }
    EXPECT_EQ(host_cursor_row(), 0);
    EXPECT_EQ(host_cursor_column(), 0);
}

// Row or column 0 is taken as 1. Text is cut at column 80: from column 75 six of the ten
// characters fit, and from column 80 just the "X".
TEST_F(TextScreen, PrintAtPlacesAndCutsText) {
    print_at(0, 0, "A");
    EXPECT_EQ(cells(1, 1, 1), "A");
    print_at(3, 75, "0123456789");
    EXPECT_EQ(cells(3, 75, 6), "012345");
    EXPECT_EQ(host_screen_char(3, 0), 0) << "nothing wraps onto the next row";
    print_at(5, 80, "XYZ");
    EXPECT_EQ(cells(5, 80, 1), "X");
    EXPECT_EQ(host_screen_char(5, 0), 0);
    EXPECT_EQ(attribute(3, 75), 0x0E);
}

TEST_F(TextScreen, PrintAtLeavesTheCursorWhereItWas) {
    // set_cursor takes the same 0-based numbers that the host reports back, unlike print_at, which
    // counts from 1.
    set_cursor(17, 16);
    print_at(2, 6, "title");
    EXPECT_EQ(host_cursor_row(), 17);
    EXPECT_EQ(host_cursor_column(), 16);
}

// The first four fields are the arguments of draw_box, the last four the 1-based edges expected on
// the screen.
struct BoxCase {
    int width, height, row, column;
    int top, bottom, left, right;
};

TEST_F(TextScreen, DrawBoxCoversItsRowsAndColumns) {
    // The right edge is column + width - 1, but the bottom is row + height, so a box covers height
    // + 1 rows: 8 by 2 at (20, 59) reaches column 66 and row 22. Row and column 0 count as 1,
    // which puts the second box at rows 1 to 17 and columns 1 to 51.
    const BoxCase cases[] = {
        {8, 2, 20, 59, 20, 22, 59, 66},
        {51, 16, 0, 0, 1, 17, 1, 51},
        {11, 3, 15, 58, 15, 18, 58, 68},
        {2, 2, 3, 3, 3, 5, 3, 5},  // width 2 draws the frame of width 3
    };
    for (const BoxCase& box : cases) {
        // The checks outside the frame and in its interior expect zero cells, so the previous
        // case's box has to go first.
        clear_screen();
        draw_box(static_cast<int16_t>(box.width), static_cast<int16_t>(box.height),
                 static_cast<int16_t>(box.row), static_cast<int16_t>(box.column));
        SCOPED_TRACE(box.width * 1000 + box.height);
        // The bar is what lies between the two corners: 66 - 59 - 1 = 6 characters for the first
        // case.
        const std::string bar(static_cast<size_t>(box.right - box.left - 1), '\xCD');
        EXPECT_EQ(cells(box.top, box.left, box.right - box.left + 1), "\xC9" + bar + "\xBB");
        EXPECT_EQ(cells(box.bottom, box.left, box.right - box.left + 1), "\xC8" + bar + "\xBC");
        for (int row = box.top + 1; row < box.bottom; ++row) {
            EXPECT_EQ(cells(row, box.left, 1), "\xBA");
            EXPECT_EQ(cells(row, box.right, 1), "\xBA");
            EXPECT_EQ(cells(row, box.left + 1, 1), std::string(1, '\0')) << "interior untouched";
        }
        EXPECT_EQ(cells(box.top, box.right + 1, 1), std::string(1, '\0'));
        EXPECT_EQ(cells(box.bottom + 1, box.left, 1), std::string(1, '\0'));
        EXPECT_EQ(attribute(box.top, box.left), 0x04);
    }
}

TEST_F(TextScreen, FrameAroundTextLeavesTheText) {
    print_at(21, 60, " PASS ");
    // This box spans columns 59 to 66, so its interior on row 21 is columns 60 to 65, exactly the
    // six characters of " PASS ".
    draw_box(8, 2, 20, 59);
    EXPECT_EQ(cells(21, 59, 8), "\xBA PASS \xBA");
    EXPECT_EQ(attribute(21, 61), 0x0E);
}

TEST_F(TextScreen, MonochromePathUsesPlainAttribute) {
    // Overrides what video_init chose in SetUp. The drawing functions must pick the attribute from
    // this variable when they are called.
    video_segment = 0xB000;
    print_at(1, 1, "mono");
    draw_box(3, 2, 2, 1);
    EXPECT_EQ(attribute(1, 1), 0x07);
    EXPECT_EQ(attribute(2, 1), 0x07);
}

TEST_F(TextScreen, ClearScreenBlanksEveryCell) {
    print_at(10, 10, "text");
    set_cursor(5, 5);
    clear_screen();
    EXPECT_EQ(host_screen_char(9, 9), 0);
    EXPECT_EQ(attribute(10, 10), 0x07);
    EXPECT_EQ(host_cursor_row(), 0);
    EXPECT_EQ(host_cursor_column(), 0);
}

// ---- identification and panels ----

TEST(Identification, CrystalPanelNamesTheCrystal) {
    struct {
        const char* board;
        int16_t ticks_low, ticks_high;
        const char* text;
        uint8_t fast;
    } cases[] = {
        {"sim", 17, 19, " 5 MHz", 0},
        {"sim:crystal=10", 8, 10, "10 Mhz", 1},
        // No board answered: nothing is measured, the board's own crystal shows.
        {"none", 18, 18, " 5 MHz", 0},
    };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(fresh_machine(c.board, ""));
        start_up(state);
        EXPECT_GE(state.identification.crystal_ticks, c.ticks_low) << c.board;
        EXPECT_LE(state.identification.crystal_ticks, c.ticks_high) << c.board;
        EXPECT_EQ(static_cast<uint8_t>(address_block.fast_crystal), c.fast) << c.board;
        draw_crystal_panel(state.identification);
        EXPECT_EQ(cells(11, 60, 6), c.text) << c.board;
        EXPECT_EQ(cells(9, 58, 10), "  Crystal ");
    }
}

TEST(Identification, CrystalMeasurementCoversItsFullCountAndEndsOnTheClosingLoads) {
    // Whatever an earlier command's waits came to (their outcome is theirs
    // alone), the measurement covers its full 10000 clocks.
    ASSERT_NO_FATAL_FAILURE(fresh_machine("sim", ""));
    std::string trace;
    // The capture writes into a local string, so it must be detached before that string goes out
    // of scope. Nothing in between can leave the test early, since the checks there are EXPECTs.
    sim_trace_capture(&trace);
    const CrystalCount count = measure_crystal_ticks();
    EXPECT_EQ(count.ticks, 18);
    EXPECT_EQ(count.outcome, DelayOutcome::answered);
    sim_trace_capture(nullptr);
    EXPECT_EQ(static_cast<uint8_t>(address_block.fast_crystal), 0);
    // It ends with the two closing loads, so the counter is left run out.
    EXPECT_NE(trace.find("out 31D FF x2\n"), std::string::npos) << trace;
}

TEST(Identification, DeadDelayCounterMeasuresNoCrystal) {
    // On a fast computer the bounded waits run out within a tick; the figure
    // would otherwise name the 10 MHz crystal and double every delay.
    for (const char* board : {"sim:delay=dead", "sim:delay=dead,io=0.1"}) {
        ASSERT_NO_FATAL_FAILURE(fresh_machine(board, ""));
        start_up(state);
        EXPECT_EQ(static_cast<uint8_t>(address_block.fast_crystal), 0) << board;
        draw_crystal_panel(state.identification);
        EXPECT_EQ(cells(11, 60, 6), " 5 MHz") << board;
    }
}

// Sets the tick count by hand to test the panel's text alone. The -1 case shows that the
// comparison is signed: read as unsigned it would be 65535 and name the 5 MHz crystal.
TEST(Identification, CrystalThresholdIsSeventeenTicks) {
    ASSERT_NO_FATAL_FAILURE(fresh_machine("sim", ""));
    video_init();
    const struct {
        int16_t ticks;
        const char* text;
    } cases[] = {{16, "10 Mhz"}, {17, " 5 MHz"}, {18, " 5 MHz"}, {-1, "10 Mhz"}};
    for (const auto& c : cases) {
        state.identification.crystal_ticks = c.ticks;
        draw_crystal_panel(state.identification);
        EXPECT_EQ(cells(11, 60, 6), c.text) << c.ticks;
    }
}

TEST(Identification, IoSpeedPanelShowsTheCountOverNine) {
    // The figure is count / 9 to two decimals: 7 / 9 gives 0.78 and 100 / 9 gives 11.11. Counts up
    // to 6 show the failure text, and 7 is the lowest that shows a number.
    const struct {
        uint16_t count;
        const char* value;  // row 6 from column 60, or empty for "Timer failure"
    } cases[] = {{0, ""}, {6, ""}, {7, "  0.78"}, {9, "  1.00"}, {100, " 11.11"}, {900, " 100.00"}};
    for (const auto& c : cases) {
        // A dead delay counter leaves the count as it was: the panel shows it.
        ASSERT_NO_FATAL_FAILURE(fresh_machine("sim:delay=dead", ""));
        video_init();
        // Has to come after fresh_machine, which resets the run state and would wipe the count.
        state.identification.speed_count = c.count;
        measure_io_speed(state.identification);
        draw_io_speed_panel(state.identification);
        if (c.value[0] == '\0') {
            EXPECT_EQ(cells(6, 63, 13), "Timer failure") << c.count;
            EXPECT_EQ(cells(3, 59, 1), std::string(1, '\0')) << "no Computer label";
        } else {
            // The first character of the table's value stands for column 60, which the panel
            // leaves unwritten. It is dropped here, and the cell is checked for zero below.
            const std::string value = std::string(c.value).substr(1);
            EXPECT_EQ(cells(6, 61, static_cast<int>(value.size())), value) << c.count;
            EXPECT_EQ(cells(6, 60, 1), std::string(1, '\0')) << c.count;
            EXPECT_EQ(cells(3, 59, 8), "Computer");
            EXPECT_EQ(cells(4, 58, 10), "I/O  Speed");
            EXPECT_EQ(cells(5, 59, 1), "\xC9");
        }
    }
}

// The poll count is the loop's passes over 8 to the nearest whole number:
// on a classic PC 9 (1.00); a slow but sound computer must not be told its
// timer failed because the count was cut down instead of rounded.
TEST(Identification, IoSpeedIsTheRoundedPollCountOverNine) {
    const struct {
        const char* board;
        uint16_t count;
        const char* text;  // row 5 from column 61
    } cases[] = {{"sim:io=5.5", 9, " 1.00"},
                 {"sim:io=3", 17, " 1.89"},
                 {"sim:io=4", 13, " 1.44"},
                 {"sim:io=7.5", 7, " 0.78"}};
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(fresh_machine(c.board, ""));
        start_up(state);
        std::string trace;
        sim_trace_capture(&trace);
        measure_io_speed(state.identification);
        sim_trace_capture(nullptr);
        EXPECT_EQ(state.identification.reference_count, c.count) << c.board;
        EXPECT_EQ(state.identification.speed_count, c.count) << c.board;
        EXPECT_EQ(static_cast<uint16_t>(address_block.poll_count), c.count) << c.board;
        // Eleven measurements: the reference count and ten more, each with
        // its poll loop masked.
        EXPECT_EQ(count_of(trace, "cli\n"), 11u) << c.board;
        EXPECT_EQ(count_of(trace, "sti\n"), 11u) << c.board;
        draw_io_speed_panel(state.identification);
        EXPECT_EQ(cells(6, 61, 5), c.text) << c.board;
    }
}

TEST(Identification, PodTypeIsDetectedAtStartUp) {
    // With no board at all, detection still settles on type 2.
    const struct {
        const char* board;
        uint16_t type;
    } cases[] = {{"sim:pod=1", 1}, {"sim:pod=2", 2}, {"sim:pod=3", 3},
                 {"sim:pod=4", 4}, {"sim:pod=5", 5}, {"none", 2}};
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(fresh_machine(c.board, ""));
        start_up(state);
        EXPECT_EQ(state.identification.pod_type, c.type) << c.board;
        draw_pod_type_digit(state.identification);
        // Adding the type to '0' gives the right character just for single digits, which covers
        // types 1 to 5.
        EXPECT_EQ(cells(11, 32, 1), std::string(1, static_cast<char>('0' + c.type))) << c.board;
    }
}

// ---- start-up and the command loop ----

TEST(StartUp, BoardWarningOncePerFailingCheck) {
    const struct {
        const char* board;
        size_t warnings;
    } cases[] = {
        {"sim", 0},
        {"none", 1},         // every bit reads 1: only the check with 0 fails
        {"sim:stuck=0", 1},  // register 0 reads 0: only the check with 1 fails
    };
    for (const auto& c : cases) {
        // Two keys are queued so that the number left over tells how many warnings waited for one:
        // a single warning leaves 1 of 2.
        ASSERT_NO_FATAL_FAILURE(fresh_machine(c.board, "xy"));
        start_up(state);
        EXPECT_EQ(count_of(host_console_output(), WARNING), c.warnings) << c.board;
        EXPECT_EQ(host_keys_remaining(), 2 - c.warnings) << "one key per warning";
        EXPECT_TRUE(state.fail) << "the first screen never shows the PASS box";
    }
}

// With no board the start-up makes its two checks of register 0 and the
// POD probe that needs no board, and nothing else: no crystal measurement
// after the failed check.
TEST(StartUp, NoBoardGetsOnlyTheChecksAndThePodProbe) {
    ASSERT_NO_FATAL_FAILURE(fresh_machine("none", "x"));
    std::string trace;
    sim_trace_capture(&trace);
    start_up(state);
    sim_trace_capture(nullptr);
    EXPECT_EQ(trace,
              "out 300 01\nout 31D FF\nout 300 01\nin 31D FF\n"  // the bounded wait
              "out 300 00\nin 300 FF\nout 300 01\nin 300 FF\n"   // the two checks
              "out 301 00\nout 302 00\nout 30E 01\nin 30E FF\n"  // the POD type probe
    );
    EXPECT_EQ(static_cast<uint8_t>(address_block.fast_crystal), 0);
}

TEST(CommandLoop, MenuScreenHasEveryElement) {
    // No key is queued, so the prompt meets end of input. The pass still returns and leaves its
    // screen up for the checks below.
    ASSERT_NO_FATAL_FAILURE(fresh_machine("sim", ""));
    start_up(state);
    command_pass(state);
    EXPECT_EQ(cells(2, 6, 43), "ZOR TREVIK  Calibration/test utility   V2.3");
    EXPECT_EQ(cells(5, 3, 45), "1 = test all inputs for shorts, functionality");
    EXPECT_EQ(cells(11, 3, 30), "7 = test POD functions, type 1");
    EXPECT_EQ(cells(12, 3, 15), "q = exit to DOS");
    EXPECT_EQ(cells(1, 1, 1), "\xC9");
    EXPECT_EQ(cells(17, 51, 1), "\xBC");
    EXPECT_EQ(cells(13, 60, 6), "Filter");
    EXPECT_EQ(cells(14, 59, 9), "1 2 3 4 5");
    EXPECT_EQ(cells(16, 56, 2), "on");
    EXPECT_EQ(cells(17, 55, 3), "off");
    // The explicit length is needed because the literal starts with zero bytes, where a plain C
    // string would end. The block is in column 67, under the digit 5 of row 14, so filter 5 is on.
    // The blocks at columns 59 to 65 on the next row put filters 1 to 4 at off.
    EXPECT_EQ(cells(16, 59, 9), std::string("\0\0\0\0\0\0\0\0\xDB", 9));
    EXPECT_EQ(cells(17, 59, 7), "\xDB \xDB \xDB \xDB");
    EXPECT_EQ(cells(15, 58, 1), "\xC9");
    EXPECT_EQ(cells(18, 68, 1), "\xBC");
    EXPECT_EQ(cells(6, 61, 5), " 1.00");
    EXPECT_EQ(cells(11, 60, 6), " 5 MHz");
    EXPECT_EQ(cells(18, 2, 14), "Enter command ");
    EXPECT_EQ(cells(20, 59, 1), std::string(1, '\0')) << "no PASS box on the first screen";
}

TEST(CommandLoop, PassBoxFollowsACommandThatLeftTheFlagClear) {
    ASSERT_NO_FATAL_FAILURE(fresh_machine("sim", "xz"));
    start_up(state);
    command_pass(state);  // first screen, reads "x": no command runs
    EXPECT_EQ(cells(21, 60, 6), "      ") << "the PASS text is erased after every key";
    // start_up leaves the fail flag set, which keeps the box off the first screen; this second
    // pass finds it clear. Its own key has already erased the PASS text when the checks run, so
    // they look at the frame.
    command_pass(state);  // second screen
    EXPECT_EQ(cells(20, 59, 8), "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
    EXPECT_EQ(cells(21, 59, 1), "\xBA");
    EXPECT_EQ(host_cursor_row(), 17);
    EXPECT_EQ(host_cursor_column(), 16);
}

// "Q" and "x" must each be read and passed over before "q" ends the run, hence no keys left. The
// cell at 0-based (17, 1) is where the "E" of "Enter command" stood, so a zero there shows that
// the screen was cleared.
TEST(CommandLoop, EndsOnLowerCaseQOnlyWithStatusOne) {
    EXPECT_EQ(run_program("sim", "Qxq"), 1);
    EXPECT_EQ(host_keys_remaining(), 0u);
    // The last thing done is clear_screen.
    EXPECT_EQ(host_screen_char(17, 1), 0);
    EXPECT_EQ(host_cursor_row(), 0);
}

TEST(CommandLoop, EndOfInputEndsTheRunAsQDoes) {
    EXPECT_EQ(run_program("sim", "x"), 1);
    // As on "q", the way out writes nothing after the pass's supplies off.
    for (const char* keys : {"q", ""}) {
        std::string trace;
        sim_trace_capture(&trace);
        EXPECT_EQ(run_program("sim", keys), 1) << keys;
        // Detached before the ASSERT below, which could leave the test and destroy the string
        // while the simulator still wrote to it.
        sim_trace_capture(nullptr);
        const std::string tail = "out 31E 00\nout 31F 00\n";
        ASSERT_GE(trace.size(), tail.size());
        EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail) << "[" << keys << "]";
        // A single supplies-off write in the whole trace shows that the run made one pass and did
        // not repeat it on the way out.
        EXPECT_EQ(count_of(trace, "out 31E 00\n"), 1u) << "[" << keys << "]";
    }
    EXPECT_EQ(run_program("sim:delay=dead", ""), 1) << "a dead delay counter cannot hang it";
}

TEST(CommandLoop, QAtThePausePromptDoesNotEndTheRun) {
    // A stuck pin fails command 1; the pause takes "q"; the run goes on
    // until the "q" at the next prompt.
    EXPECT_EQ(run_program("sim:stuck=20", "1qq"), 1);
    // The output of the finished run is still there, because the console is reset when the next
    // machine is set up. Had the first "q" ended the run, one key would remain.
    const std::string& out = host_console_output();
    EXPECT_EQ(count_of(out, "\r\n Enter CR when Ready"), 1u);
    EXPECT_EQ(host_keys_remaining(), 0u);
}

// IoSpeedPanelShowsTheCountOverNine sets the count by hand; here the same failure text must come
// out of the real start-up and a full pass.
TEST(CommandLoop, DeadDelayCounterShowsTimerFailure) {
    ASSERT_NO_FATAL_FAILURE(fresh_machine("sim:delay=dead", ""));
    start_up(state);
    command_pass(state);
    EXPECT_EQ(cells(6, 63, 13), "Timer failure");
}

}  // namespace
