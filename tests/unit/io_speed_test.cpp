// The I/O speed figure's integer arithmetic against the host's floating
// point, for every speed count.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "formatter.h"
#include "io_speed.h"

namespace {

// The figure as floating point forms it: the count as a double over 9.0,
// stored in single precision.
float float_figure(uint16_t count) {
    volatile float rounded = static_cast<float>(static_cast<double>(count) / 9.0);
    return rounded;
}

TEST(IoSpeed, EveryCountGivesTheFloatingPointFigureDecisionAndText) {
    for (uint32_t count = 0; count <= 0xFFFF; ++count) {
        const float expected = float_figure(static_cast<uint16_t>(count));
        const uint32_t figure = io_speed_of_count(static_cast<uint16_t>(count));
        ASSERT_EQ(figure, std::bit_cast<uint32_t>(expected)) << count;
        ASSERT_EQ(io_speed_above_threshold(figure), static_cast<double>(expected) > 0.7) << count;

        char ours[32];
        char theirs[32];
        format_text(ours, sizeof ours, "%5.2f", figure);
        std::snprintf(theirs, sizeof theirs, "%5.2f", static_cast<double>(expected));
        ASSERT_STREQ(ours, theirs) << count;
    }
    // The threshold falls between the counts 6 and 7.
    EXPECT_FALSE(io_speed_above_threshold(io_speed_of_count(6)));
    EXPECT_TRUE(io_speed_above_threshold(io_speed_of_count(7)));
}

TEST(IoSpeed, ThresholdComparesAnySingleWithTheDouble) {
    // The singles around 0.7, and a spread over every finite positive one.
    const uint32_t near = std::bit_cast<uint32_t>(0.7f);
    for (uint32_t bits = near - 5000; bits <= near + 5000; ++bits) {
        ASSERT_EQ(io_speed_above_threshold(bits),
                  static_cast<double>(std::bit_cast<float>(bits)) > 0.7)
            << std::hex << bits;
    }
    for (uint32_t bits = 0; bits < 0x7F800000u; bits += 4099) {
        ASSERT_EQ(io_speed_above_threshold(bits),
                  static_cast<double>(std::bit_cast<float>(bits)) > 0.7)
            << std::hex << bits;
    }
}

}  // namespace
