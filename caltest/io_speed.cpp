// The I/O speed figure in integer arithmetic, with IEEE 754 results.
#include "io_speed.h"

namespace {

constexpr uint16_t SPEED_DIVISOR = 9;
// The display threshold 0.7 in double precision: the two halves of its bits.
constexpr uint32_t SPEED_THRESHOLD_HIGH = 0x3FE66666;
constexpr uint32_t SPEED_THRESHOLD_LOW = 0x66666666;

// Significand bits, the leading one included.
constexpr uint16_t SINGLE_BITS = 24;
constexpr uint16_t DOUBLE_BITS = 53;
// The bits of a double's significand below those a single keeps.
constexpr uint16_t TAIL_BITS = DOUBLE_BITS - SINGLE_BITS;
constexpr uint32_t SINGLE_FRACTION_MASK = (uint32_t{1} << (SINGLE_BITS - 1)) - 1;
constexpr uint32_t HEAD_LIMIT = uint32_t{1} << SINGLE_BITS;
constexpr uint32_t TAIL_LIMIT = uint32_t{1} << TAIL_BITS;
constexpr int16_t SINGLE_BIAS = 127;
constexpr int16_t DOUBLE_BIAS = 1023;

// Round to nearest, ties to even: whether the kept bits go up by one, where
// the part rounded off is twice_rest / (2 * unit) of the last kept bit.
bool rounds_up(uint32_t twice_rest, uint32_t unit, uint32_t kept) {
    return twice_rest > unit || (twice_rest == unit && (kept & 1u) != 0);
}

// A significand that rounded up to HEAD_LIMIT is the next power of two.
void renormalise(uint32_t& head, int16_t& exponent) {
    if (head == HEAD_LIMIT) {
        head >>= 1;
        ++exponent;
    }
}

}  // namespace

uint32_t io_speed_of_count(uint16_t speed_count) {
    if (speed_count == 0) return 0;
    // Binary long division, one quotient bit at a time from the count's top
    // bit down. The first 53 bits from the leading one are the double's
    // significand: head holds the 24 a single keeps, tail the 29 below them.
    // The remainder left after them is what the double rounds off.
    uint32_t remainder = 0;
    uint32_t head = 0;
    uint32_t tail = 0;
    uint16_t taken = 0;
    int16_t exponent = 0;  // the weight of the leading one: 2^exponent
    for (int16_t weight = 15; taken < DOUBLE_BITS; --weight) {
        const uint32_t count_bit = weight >= 0 ? (speed_count >> weight) & 1u : 0u;
        remainder = remainder * 2 + count_bit;
        const bool one = remainder >= SPEED_DIVISOR;
        if (one) remainder -= SPEED_DIVISOR;
        if (taken == 0) {
            if (!one) continue;
            exponent = weight;
        }
        if (taken < SINGLE_BITS) {
            head = head * 2 + one;
        } else {
            tail = tail * 2 + one;
        }
        ++taken;
    }

    // The double quotient, then that double rounded to single precision: two
    // roundings, as the computation in floating point makes them. (A tail
    // that the first rounding leaves exactly halfway is rounded to even by
    // the second.)
    if (rounds_up(remainder * 2, SPEED_DIVISOR, tail) && ++tail == TAIL_LIMIT) {
        tail = 0;
        ++head;
        renormalise(head, exponent);
    }
    if (rounds_up(tail * 2, TAIL_LIMIT, head)) {
        ++head;
        renormalise(head, exponent);
    }
    // A 16-bit count over 9 lies between 2^-4 and 2^13: always a normal single.
    return (static_cast<uint32_t>(exponent + SINGLE_BIAS) << (SINGLE_BITS - 1)) |
           (head & SINGLE_FRACTION_MASK);
}

bool io_speed_above_threshold(uint32_t io_speed) {
    const uint32_t biased = (io_speed >> (SINGLE_BITS - 1)) & 0xFFu;
    // Zero and the subnormals lie far below 0.7.
    if (biased == 0) return false;
    // Widened to double: the exponent rebiased, the single's 23 fraction bits
    // at the top of the double's 52.
    const uint32_t fraction = io_speed & SINGLE_FRACTION_MASK;
    const uint32_t high = ((biased - SINGLE_BIAS + DOUBLE_BIAS) << 20) | (fraction >> 3);
    const uint32_t low = fraction << 29;
    // Doubles that are not negative order as their bits do.
    return high > SPEED_THRESHOLD_HIGH ||
           (high == SPEED_THRESHOLD_HIGH && low > SPEED_THRESHOLD_LOW);
}
