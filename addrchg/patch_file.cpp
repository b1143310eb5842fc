// The executable patcher.
//
// A file that fits the array is read whole, searched, patched in the array
// and written back over itself. A longer file is searched window by window;
// when its word lies past the first window, the file is copied onto itself
// window by window up to the word (a reading and a writing stream open on it
// at once, the writer behind the reader), so every byte but the word's two
// is written back with the value just read and the rest is left alone.
#include "patch_file.h"

#include "console.h"
#include "pc_services.h"

namespace {

// A file offset. 64 bits, so that no file the system can hold makes it wrap
// and put the word anywhere but behind its marker.
using FileOffset = uint64_t;

constexpr uint16_t MARKER_LENGTH = 6;
// A marker may straddle two windows: the next window starts with the last
// five bytes of the one before.
constexpr uint16_t WINDOW_OVERLAP = MARKER_LENGTH - 1;

// The marker "300HEX" in the order the search compares it, last byte first.
// Kept reversed so that the program image carries no copy of the marker.
constexpr uint8_t MARKER_BACKWARD[MARKER_LENGTH] = {'X', 'E', 'H', '0', '0', '3'};

// The file image. Static storage, not the stack, and defined only here, so
// that a DOS build can give it a segment of its own.
uint8_t file_image[FILE_IMAGE_SIZE];

// Reads bytes into file_image from position `from` until position `limit`
// or the end of the stream (end of file or a read error); returns the new
// count.
uint16_t fill_image(int16_t handle, uint16_t from, uint16_t limit) {
    uint16_t count = from;
    while (count < limit) {
        const int16_t byte = pc_file_read_byte(handle);
        if (byte < 0) break;
        file_image[count++] = static_cast<uint8_t>(byte);
    }
    return count;
}

// The array position of the last byte of the first marker that ends at
// position 5 or later and before count; 0 when there is none.
uint16_t find_marker_end(uint16_t count) {
    for (uint16_t end = WINDOW_OVERLAP; end < count; ++end) {
        uint16_t matched = 0;
        while (matched < MARKER_LENGTH && file_image[end - matched] == MARKER_BACKWARD[matched]) {
            ++matched;
        }
        if (matched == MARKER_LENGTH) return end;
    }
    return 0;
}

// Writes the first count bytes of the array; 1 when every write succeeded.
uint16_t write_image(int16_t handle, uint16_t count) {
    for (uint16_t at = 0; at < count; ++at) {
        if (pc_file_write_byte(handle, file_image[at]) != 0) return 0;
    }
    return 1;
}

// The file offset of the word's low byte in upper-case hexadecimal without
// leading zeros, as the formatter's "%X" gives a 16-bit number, at whatever
// length the offset has.
void print_location(FileOffset offset) {
    char digits[2 * sizeof(FileOffset) + 1];
    uint16_t at = 2 * sizeof(FileOffset);
    digits[at] = '\0';
    do {
        digits[--at] = "0123456789ABCDEF"[offset & 0xFu];
        offset >>= 4;
    } while (offset != 0);
    console_print(" at location %s ", digits + at);
}

// Copies the file onto itself from offset 0 through the word's high byte,
// window by window, with the word's two bytes replaced on the way.
int16_t rewrite_through_word(const char* name, FileOffset word_offset, const uint8_t word[2]) {
    const int16_t reader = pc_file_open_read(name);
    if (reader < 0) {
        console_print("\nFile not found");
        return 1;
    }
    const int16_t writer = pc_file_open_write(name);
    if (writer < 0) {
        pc_file_close(reader);
        console_print("\n Cannot open file");
        return 1;
    }
    const FileOffset end = word_offset + 2;
    FileOffset written = 0;
    uint16_t wrote_all = 1;
    uint16_t read_all = 1;
    while (wrote_all && read_all && written < end) {
        const FileOffset left = end - written;
        const uint16_t limit =
            left < FILE_IMAGE_SIZE ? static_cast<uint16_t>(left) : FILE_IMAGE_SIZE;
        const uint16_t count = fill_image(reader, 0, limit);
        // A short read means the file now ends before the word's high byte:
        // the bytes read are written back as they were, the word left alone.
        if (count < limit) read_all = 0;
        for (uint16_t byte = 0; read_all && byte < 2; ++byte) {
            const FileOffset offset = word_offset + byte;
            if (offset >= written && offset < written + count) {
                file_image[offset - written] = word[byte];
            }
        }
        wrote_all = write_image(writer, count);
        written += count;
    }
    pc_file_close(reader);
    if (pc_file_close(writer) != 0) wrote_all = 0;
    if (!wrote_all) {
        console_print("\n Cannot write file");
        return 1;
    }
    if (!read_all) {
        // The file got shorter since it was searched: what was written is
        // what had been read there, so the file is as it was.
        console_print("\n Cannot read file again");
        return 1;
    }
    return 0;
}

}  // namespace

int16_t patch_file(const char* name, uint16_t port) {
    console_print("\n Changing file %s ", name);
    const int16_t reader = pc_file_open_read(name);
    if (reader < 0) {
        console_print("\nFile not found");
        return 1;
    }

    // Search: the first window holds the file from offset 0; each further
    // one starts with the last five bytes of the window before.
    FileOffset window_start = 0;  // file offset of file_image[0]
    uint16_t count = fill_image(reader, 0, FILE_IMAGE_SIZE);
    uint16_t marker_end = find_marker_end(count);
    while (marker_end == 0 && count == FILE_IMAGE_SIZE) {
        for (uint16_t at = 0; at < WINDOW_OVERLAP; ++at) {
            file_image[at] = file_image[count - WINDOW_OVERLAP + at];
        }
        window_start += count - WINDOW_OVERLAP;
        count = fill_image(reader, WINDOW_OVERLAP, FILE_IMAGE_SIZE);
        marker_end = find_marker_end(count);
    }
    if (marker_end == 0) {
        pc_file_close(reader);
        console_print("\n address not found in file %s", name);
        return 1;
    }

    // Both bytes of the word must lie in the file, which never grows.
    const FileOffset word_offset = window_start + marker_end + 1;
    FileOffset length_seen = window_start + count;
    while (length_seen < word_offset + 2 && pc_file_read_byte(reader) >= 0)
        ++length_seen;
    pc_file_close(reader);
    if (length_seen < word_offset + 2) {
        console_print("\n no complete address block in file %s", name);
        return 1;
    }

    const uint8_t word[2] = {static_cast<uint8_t>(port & 0xFFu), static_cast<uint8_t>(port >> 8)};
    print_location(word_offset);
    if (window_start != 0 || word_offset + 2 > count) {
        return rewrite_through_word(name, word_offset, word);
    }

    // The word lies in the array, which holds the file from offset 0.
    file_image[word_offset] = word[0];
    file_image[word_offset + 1] = word[1];
    const int16_t writer = pc_file_open_write(name);
    if (writer < 0) {
        console_print("\n Cannot open file");
        return 1;
    }
    uint16_t wrote_all = write_image(writer, count);
    if (pc_file_close(writer) != 0) wrote_all = 0;
    if (!wrote_all) {
        console_print("\n Cannot write file");
        return 1;
    }
    return 0;
}
