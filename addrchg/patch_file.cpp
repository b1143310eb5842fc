// The executable patcher.
//
// The file is searched window by window through the array (a file that fits
// is one window). Once the word behind the first marker is known, the search's
// handle is closed and the file opened again for reading and writing; through
// that one handle the marker and the word are read again at their offset, and
// only when the marker still stands there are the word's two bytes written,
// at their offset and nowhere else. No other byte of the file is written, so
// a full disk, a file size limit or another process writing the file cannot
// lose any of them. After a failed write the word is read back, so that the
// message says what the file now holds. The file is never open twice at once:
// under DOS every handle counts against the process's and the system's limit.
#include "patch_file.h"

#include "formatter.h"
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

// Reads length bytes from offset on into bytes; false when the offset is
// not reached or fewer bytes are read.
bool read_at(int16_t handle, FileOffset offset, uint8_t* bytes, uint16_t length) {
    bool read_all = pc_file_seek(handle, offset) == 0;
    for (uint16_t at = 0; read_all && at < length; ++at) {
        const int16_t byte = pc_file_read_byte(handle);
        if (byte < 0) read_all = false;
        bytes[at] = static_cast<uint8_t>(byte);
    }
    return read_all;
}

// The marker and the word behind it, as read again.
constexpr uint16_t BLOCK_LENGTH = MARKER_LENGTH + 2;

bool marker_stands(const uint8_t block[BLOCK_LENGTH]) {
    for (uint16_t at = 0; at < MARKER_LENGTH; ++at) {
        if (block[at] != MARKER_BACKWARD[MARKER_LENGTH - 1 - at]) return false;
    }
    return true;
}

// Writes the word's two bytes at their offset; false when a seek or a write
// failed. The second seek writes out what the handle buffered and leaves the
// position at the word, ready to read it back.
bool write_word(int16_t handle, FileOffset word_offset, const uint8_t word[2]) {
    bool wrote = pc_file_seek(handle, word_offset) == 0;
    for (uint16_t at = 0; wrote && at < 2; ++at)
        wrote = pc_file_write_byte(handle, word[at]) == 0;
    return pc_file_seek(handle, word_offset) == 0 && wrote;
}

// After a failed write: what the word holds now decides what is reported.
PatchResult report_failed_write(int16_t handle, FileOffset word_offset, const uint8_t old[2],
                                const uint8_t word[2]) {
    uint8_t now[2];
    if (handle < 0 || !read_at(handle, word_offset, now, 2)) {
        console_print("\n Cannot write file, and the address in it may be half written");
        return PatchResult::may_be_half_written;
    }
    if (now[0] == old[0] && now[1] == old[1]) {
        console_print("\n Cannot write file");
        return PatchResult::not_written;
    }
    // Both bytes reached the file, though the system reported a failure.
    if (now[0] == word[0] && now[1] == word[1]) return PatchResult::changed;
    console_print("\n Cannot write file: only one byte of the address was written");
    return PatchResult::half_written;
}

}  // namespace

PatchResult patch_file(const char* name, uint16_t port) {
    console_print("\n Changing file %s ", name);
    const int16_t reader = pc_file_open_read(name);
    if (reader < 0) {
        console_print("\nFile not found");
        return PatchResult::not_found;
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
        return PatchResult::no_address;
    }

    // Both bytes of the word must lie in the file, which never grows.
    const FileOffset word_offset = window_start + marker_end + 1;
    FileOffset length_seen = window_start + count;
    while (length_seen < word_offset + 2 && pc_file_read_byte(reader) >= 0)
        ++length_seen;
    pc_file_close(reader);
    if (length_seen < word_offset + 2) {
        console_print("\n no complete address block in file %s", name);
        return PatchResult::no_address;
    }

    const uint8_t word[2] = {static_cast<uint8_t>(port & 0xFFu), static_cast<uint8_t>(port >> 8)};
    print_location(word_offset);
    // One handle, for reading and writing, from here to the end: the file
    // is never open twice at once.
    const int16_t file = pc_file_open_read_write(name);
    if (file < 0) {
        console_print("\n Cannot open file");
        return PatchResult::not_writable;
    }
    // Right before the write: the marker must still stand in front of the
    // word. The file may have been changed since it was searched.
    uint8_t block[BLOCK_LENGTH];
    if (!read_at(file, word_offset - MARKER_LENGTH, block, BLOCK_LENGTH)) {
        pc_file_close(file);
        console_print("\n Cannot read file again");
        return PatchResult::recheck_failed;
    }
    if (!marker_stands(block)) {
        pc_file_close(file);
        console_print("\n address not found in file %s", name);
        return PatchResult::recheck_failed;
    }
    if (write_word(file, word_offset, word)) {
        if (pc_file_close(file) == 0) return PatchResult::changed;
        // A close can report a write that failed late (a network file
        // system); the handle is gone, so the word is read back through a
        // new one, still the only one open.
        const int16_t read_back = pc_file_open_read(name);
        const PatchResult result =
            report_failed_write(read_back, word_offset, block + MARKER_LENGTH, word);
        if (read_back >= 0) pc_file_close(read_back);
        return result;
    }
    const PatchResult result = report_failed_write(file, word_offset, block + MARKER_LENGTH, word);
    pc_file_close(file);
    return result;
}
