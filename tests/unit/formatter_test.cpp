// The formatter against the host C library's printf.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "formatter.h"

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

TEST(Formatter, FixedPointMatchesPrintf) {
    const double values[] = {0.0,     0.5,       0.78,      1.0,         1.005,   1.125,  1.135,
                             7.0 / 9, 9.0 / 9,   100.0 / 9, 99.994,      99.995,  99.996, 100.0,
                             123.456, 900.0 / 9, 7281.67,   65535.0 / 9, -1.5,    -0.001, -99.999,
                             0.125,   0.375,     2.675,     1e6 / 3,     0.004999};
    for (double value : values) {
        EXPECT_EQ(ours("%5.2f", value), libc("%5.2f", value)) << value;
    }
    // Single-precision figures widened to double, as the I/O speed panel prints them.
    for (int count = 0; count <= 1200; ++count) {
        const double speed = static_cast<double>(static_cast<float>(count / 9.0));
        ASSERT_EQ(ours("%5.2f", speed), libc("%5.2f", speed)) << count;
    }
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

}  // namespace
