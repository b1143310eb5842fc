// The formatter: formatted console output and formatting into a buffer.
#include "formatter.h"

#include <stdarg.h>

#include "pc_services.h"

namespace {

// The largest figure times 10^precision that %f prints; larger values,
// infinities and NaNs print as this one.
constexpr uint32_t FIXED_LIMIT = 0xFFFFFFFFu;

// Where formatted characters go: a bounded text buffer, optionally flushed
// to the console with "\n" sent as CR LF.
struct Sink {
    char* buffer;
    uint16_t capacity;
    uint16_t length;
    bool to_console;
};

void sink_flush(Sink& sink) {
    if (sink.to_console && sink.length > 0) {
        pc_console_write(sink.buffer, sink.length);
        sink.length = 0;
    }
}

void sink_put(Sink& sink, char character) {
    if (sink.to_console) {
        if (character == '\n') {
            if (sink.length + 2 > sink.capacity) sink_flush(sink);
            sink.buffer[sink.length++] = '\r';
        } else if (sink.length + 1 > sink.capacity) {
            sink_flush(sink);
        }
        sink.buffer[sink.length++] = character;
        return;
    }
    if (sink.length + 1 < sink.capacity) sink.buffer[sink.length++] = character;
}

// The count characters of text, as sink_put puts them one by one, with the
// length kept in a local and the runs between line ends and flushes copied
// in a loop of their own, so that a character costs one store: a store
// through the char pointer might change sink.length, which the compiler
// would then write back after each character, and a busier loop spills its
// registers. (On the DOS build under dospc's emulator every store of the
// program takes the emulator's slow path.)
void sink_put_text(Sink& sink, const char* text, uint16_t count) {
    char* const buffer = sink.buffer;
    const uint16_t capacity = sink.capacity;
    const char* const end = text + count;
    uint16_t length = sink.length;
    if (!sink.to_console) {
        // Beyond capacity - 1 characters the rest is dropped.
        while (text != end && length + 1 < capacity)
            buffer[length++] = *text++;
        sink.length = length;
        return;
    }
    while (text != end) {
        const uint16_t needed = *text == '\n' ? 2 : 1;
        if (length + needed > capacity) {
            sink.length = length;
            sink_flush(sink);
            length = sink.length;
        }
        if (*text == '\n') {
            buffer[length++] = '\r';
            buffer[length++] = *text++;
            continue;
        }
        // Up to the next line end, or as far as the buffer has room.
        const uint16_t room = length < capacity ? static_cast<uint16_t>(capacity - length) : 1;
        const char* const stop = end - text < room ? end : text + room;
        do {
            buffer[length++] = *text++;
        } while (text != stop && *text != '\n');
    }
    sink.length = length;
}

void put_padded(Sink& sink, const char* digits, uint16_t count, int16_t width) {
    for (int16_t pad = static_cast<int16_t>(width - count); pad > 0; --pad)
        sink_put(sink, ' ');
    sink_put_text(sink, digits, count);
}

// Writes value in the given base into the end of a 12-character scratch and
// returns the first digit's index.
uint16_t unsigned_digits(char* scratch, uint32_t value, uint16_t base) {
    uint16_t at = 12;
    do {
        const uint16_t digit = static_cast<uint16_t>(value % base);
        scratch[--at] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
        value /= base;
    } while (value != 0);
    return at;
}

void put_integer(Sink& sink, int32_t value, uint16_t base, int16_t width) {
    char scratch[13];
    const bool negative = value < 0;
    const uint32_t magnitude =
        negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    uint16_t at = unsigned_digits(scratch, magnitude, base);
    if (negative) scratch[--at] = '-';
    put_padded(sink, scratch + at, static_cast<uint16_t>(12 - at), width);
}

// A single-precision value given as its IEEE 754 bits (sign aside), times
// scale, rounded to nearest with ties to even on the exact binary value, as
// the C library rounds it. The value is significand times 2^exponent; times
// a scale of at most 10^6 that is below 2^44 before the shift, so 64 bits
// hold it whole and the rounding sees every bit.
uint32_t scaled_figure(uint32_t single, uint32_t scale) {
    const uint16_t biased = static_cast<uint16_t>((single >> 23) & 0xFFu);
    if (biased == 0xFF) return FIXED_LIMIT;  // infinities and NaNs
    uint32_t significand = single & 0x7FFFFFu;
    int16_t exponent = -149;  // zero and the subnormals
    if (biased != 0) {
        significand |= 0x800000u;
        exponent = static_cast<int16_t>(biased - 150);
    }
    const uint64_t scaled = static_cast<uint64_t>(significand) * scale;
    if (exponent >= 0) {
        // From 2^9 on, a normal significand times the scale is past 2^32.
        if (exponent >= 9 || (scaled << exponent) > FIXED_LIMIT) return FIXED_LIMIT;
        return static_cast<uint32_t>(scaled << exponent);
    }
    // Shifted by 64 or more, a figure below 2^44 is less than half a digit.
    if (exponent <= -64) return 0;
    const uint16_t shift = static_cast<uint16_t>(-exponent);
    const uint64_t quotient = scaled >> shift;
    if (quotient >= FIXED_LIMIT) return FIXED_LIMIT;
    const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    const uint32_t whole = static_cast<uint32_t>(quotient);
    return rest > half || (rest == half && (whole & 1u) != 0) ? whole + 1 : whole;
}

// Fixed-point output of a single-precision value given as its IEEE 754
// bits, as the C library prints it widened to double.
void put_fixed(Sink& sink, uint32_t single, int16_t width, int16_t precision) {
    uint32_t scale = 1;
    for (int16_t i = 0; i < precision; ++i)
        scale *= 10;
    uint32_t whole = scaled_figure(single, scale);

    char scratch[16];
    uint16_t at = 15;
    for (int16_t i = 0; i < precision; ++i) {
        scratch[at--] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    }
    if (precision > 0) scratch[at--] = '.';
    do {
        scratch[at--] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if ((single >> 31) != 0) scratch[at--] = '-';
    put_padded(sink, scratch + at + 1, static_cast<uint16_t>(15 - at), width);
}

void format_into(Sink& sink, const char* format, va_list arguments) {
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            // The text up to the next conversion, at once.
            uint16_t run = 1;
            while (p[run] != '\0' && p[run] != '%')
                ++run;
            sink_put_text(sink, p, run);
            p += run - 1;
            continue;
        }
        ++p;
        int16_t width = 0;
        int16_t precision = 6;
        while (*p >= '0' && *p <= '9')
            width = static_cast<int16_t>(width * 10 + (*p++ - '0'));
        if (*p == '.') {
            ++p;
            precision = 0;
            while (*p >= '0' && *p <= '9')
                precision = static_cast<int16_t>(precision * 10 + (*p++ - '0'));
            if (precision > 4) precision = 4;
        }
        switch (*p) {
            case 'd':
                put_integer(sink, static_cast<int16_t>(va_arg(arguments, int)), 10, width);
                break;
            case 'X':
                put_integer(sink, static_cast<uint16_t>(va_arg(arguments, int)), 16, width);
                break;
            case 's': {
                const char* text = va_arg(arguments, const char*);
                uint16_t length = 0;
                while (text[length] != '\0')
                    ++length;
                put_padded(sink, text, length, width);
                break;
            }
            case 'f':
                put_fixed(sink, va_arg(arguments, uint32_t), width, precision);
                break;
            case '%':
                sink_put(sink, '%');
                break;
            case '\0':
                return;
            default:
                sink_put(sink, '%');
                sink_put(sink, *p);
                break;
        }
    }
}

}  // namespace

void console_print(const char* format, ...) {
    char buffer[64];
    Sink sink{buffer, sizeof buffer, 0, true};
    va_list arguments;
    va_start(arguments, format);
    format_into(sink, format, arguments);
    va_end(arguments);
    sink_flush(sink);
}

uint16_t format_text(char* buffer, uint16_t capacity, const char* format, ...) {
    Sink sink{buffer, capacity, 0, false};
    va_list arguments;
    va_start(arguments, format);
    format_into(sink, format, arguments);
    va_end(arguments);
    if (capacity > 0) buffer[sink.length] = '\0';
    return sink.length;
}
