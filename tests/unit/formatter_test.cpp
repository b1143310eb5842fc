// The formatter against the host C library's printf.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "formatter.h"
#include "host_testing.h"

namespace {

std::string ours(const char* format, auto... arguments) {
    char buffer[128];
    format_text(buffer, sizeof buffer, format, arguments...);
    return buffer;
}

std::string libc(const char* format, auto... arguments) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, arguments...);
    return buffer;
}

TEST(Formatter, SignedDecimalIsSixteenBits) {
    for (int value : {0, 1, -1, 9, 10, 27, 255, 1000, 32767, -32768, -12345}) {
        EXPECT_EQ(ours("%d", value), libc("%d", value)) << value;
    }
    // Wider values are taken as their low 16 bits, as the 16-bit program does.
    EXPECT_EQ(ours("%d", 0x8000), "-32768");
    EXPECT_EQ(ours("%d", 0xFFFF), "-1");
}

TEST(Formatter, HexIsUnsignedUpperCaseWithoutLeadingZeros) {
    for (int value : {0, 1, 0xF, 0x10, 0x2E0, 0xF14, 0x8000, 0xFFFF, 0xABCD}) {
        EXPECT_EQ(ours("%X", value), libc("%X", value)) << value;
    }
    EXPECT_EQ(ours("%X", -1), "FFFF");
}

uint32_t single_bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

// Whether printf's figure of value with this precision is one the formatter
// prints (below 2^32 once scaled), and not an infinity or NaN.
bool within_limit(float value, int precision) {
    return std::isfinite(value) &&
           std::fabs(static_cast<double>(value)) * std::pow(10.0, precision) < 4294967295.5;
}

TEST(Formatter, FixedPointMatchesPrintf) {
    const double values[] = {0.0,     0.5,       0.78,      1.0,         1.005,    1.125,  1.135,
                             7.0 / 9, 9.0 / 9,   100.0 / 9, 99.994,      99.995,   99.996, 100.0,
                             123.456, 900.0 / 9, 7281.67,   65535.0 / 9, -1.5,     -0.001, -99.999,
                             0.125,   0.375,     2.675,     1e6 / 3,     0.004999, -0.0,   1e-40};
    for (double value : values) {
        const float single = static_cast<float>(value);
        EXPECT_EQ(ours("%5.2f", single_bits(single)), libc("%5.2f", static_cast<double>(single)))
            << value;
    }
}

TEST(Formatter, FixedPointMatchesPrintfAcrossTheSingles) {
    // Every precision and the default one, for a spread of bit patterns of
    // every sign and exponent, and for every multiple of 1/256 below 256,
    // where the exact ties that round to even lie.
    const char* formats[] = {"%.0f", "%.1f", "%5.2f", "%.3f", "%.4f", "%f"};
    const int precisions[] = {0, 1, 2, 3, 4, 6};
    for (int f = 0; f < 6; ++f) {
        for (uint64_t pattern = 0; pattern <= 0xFFFFFFFFu; pattern += 65521) {
            const float value = std::bit_cast<float>(static_cast<uint32_t>(pattern));
            if (!within_limit(value, precisions[f])) continue;
            ASSERT_EQ(ours(formats[f], static_cast<uint32_t>(pattern)),
                      libc(formats[f], static_cast<double>(value)))
                << std::hex << pattern;
        }
        for (int k = 0; k < 65536; ++k) {
            const float value = static_cast<float>(k) / 256.0f;
            ASSERT_EQ(ours(formats[f], single_bits(value)),
                      libc(formats[f], static_cast<double>(value)))
                << k;
        }
    }
}

TEST(Formatter, FixedPointPastItsLimitPrintsTheLimit) {
    EXPECT_EQ(ours("%5.2f", single_bits(42949672.0f)), "42949672.00");
    EXPECT_EQ(ours("%5.2f", single_bits(1e30f)), "42949672.95");
    EXPECT_EQ(ours("%.0f", single_bits(-INFINITY)), "-4294967295");
    EXPECT_EQ(ours("%5.2f", single_bits(NAN)), "42949672.95");
}

TEST(Formatter, StringsAndLiteralText) {
    EXPECT_EQ(ours("\n Changing file %s ", "wim .exe"), "\n Changing file wim .exe ");
    EXPECT_EQ(ours("\n pin %d shorted to pin %d", 9, 5), "\n pin 9 shorted to pin 5");
    EXPECT_EQ(ours("100%%"), "100%");
}

TEST(Formatter, OutputIsCutToTheBuffer) {
    char buffer[6];
    EXPECT_EQ(format_text(buffer, sizeof buffer, "%s", "abcdefgh"), 5);
    EXPECT_STREQ(buffer, "abcde");
}

// Console output goes out in runs through a buffer of its own: a line end
// (sent as CR LF) or a conversion at any place relative to the buffer's
// end, and text longer than the buffer, come out as the characters one by
// one would.
TEST(Formatter, ConsoleTextComesOutWhateverItsPlaceInTheBuffer) {
    for (size_t before = 0; before < 140; ++before) {
        for (const char* tail : {"\n", "x\n\ny", "\n%d\n%s", "%d%s\n"}) {
            ASSERT_TRUE(host_reset("sim", ""));
            const std::string format = std::string(before, 'a') + tail;
            console_print(format.c_str(), 7, "s");
            std::string expected;
            for (size_t at = 0; at < format.size(); ++at) {
                if (format[at] == '%') {
                    expected += format[++at] == 'd' ? "7" : "s";
                    continue;
                }
                if (format[at] == '\n') expected += '\r';
                expected += format[at];
            }
            EXPECT_EQ(host_console_output(), expected) << before << " " << tail;
        }
    }
}

}  // namespace
