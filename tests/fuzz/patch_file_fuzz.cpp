// libFuzzer target: patch_file on arbitrary file contents, against an
// in-memory file and console of this file's own, linked instead of the host
// platform.
//
// Input: a flags byte, the port (2 bytes, low first), a 16-bit number
// (2 bytes, low first) that sets the front padding and the write failure,
// then the file's contents. With the flags' bits 4 and 5 set, a padding
// (repeats of "300HE", which hold no marker but complete one with a leading
// 'X') puts the contents across the first (bit 0) or second (bit 1) window
// boundary of patch_file's array. Built with a small array
// (-DTREVIK_FILE_IMAGE_SIZE=64), short contents span many windows anyway.
//
// Whatever patch_file does must match what the file holds: the first
// complete marker gets the port behind it, low byte first, and nothing
// else changes; no marker or no room for the word leaves the file unopened
// for writing; no byte but the word's two is ever written; a failed write or
// close is reported by what the word then holds (unchanged, half written, or
// written after all). The file never changes length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "patch_file.h"
#include "pc_services.h"

namespace {

const char* const FILE_NAME = "f.exe";
constexpr int HANDLES = 4;

struct Handle {
    bool open = false;
    bool reading = false;
    bool writing = false;
    size_t position = 0;
};

std::vector<uint8_t> file;
Handle handles[HANDLES];
int open_count = 0;
int most_open = 0;
int write_opens = 0;
long write_budget = -1;  // bytes written before writes fail; negative: never
bool close_fails = false;
bool write_failed = false;
size_t bytes_written = 0;
std::string console;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "patch_file fuzz: %s\n", what);
        std::abort();
    }
}

Handle* handle_of(int16_t handle) {
    check(handle >= 0 && handle < HANDLES && handles[handle].open, "bad file handle used");
    return &handles[handle];
}

int16_t open_handle(const char* name, bool reading, bool writing) {
    if (std::string(name) != FILE_NAME) return -1;
    for (int16_t handle = 0; handle < HANDLES; ++handle) {
        if (handles[handle].open) continue;
        handles[handle] = {true, reading, writing, 0};
        most_open = std::max(most_open, ++open_count);
        if (writing) ++write_opens;
        return handle;
    }
    return -1;
}

}  // namespace

int16_t pc_file_open_read(const char* name) {
    return open_handle(name, true, false);
}

int16_t pc_file_open_write(const char* name) {
    return open_handle(name, false, true);
}

int16_t pc_file_open_read_write(const char* name) {
    return open_handle(name, true, true);
}

int16_t pc_file_read_byte(int16_t handle) {
    Handle* open = handle_of(handle);
    check(open->reading, "read from a file opened for writing only");
    if (open->position >= file.size()) return -1;
    return file[open->position++];
}

int16_t pc_file_write_byte(int16_t handle, uint8_t byte) {
    Handle* open = handle_of(handle);
    check(open->writing, "write to a file opened for reading only");
    check(open->position < file.size(), "write past the end of the file");
    ++bytes_written;
    if (write_budget == 0) {
        write_failed = true;
        return -1;
    }
    if (write_budget > 0) --write_budget;
    file[open->position++] = byte;
    return 0;
}

int16_t pc_file_seek(int16_t handle, uint64_t offset) {
    Handle* open = handle_of(handle);
    if (offset > file.size()) return -1;
    open->position = static_cast<size_t>(offset);
    return 0;
}

int16_t pc_file_close(int16_t handle) {
    Handle* open = handle_of(handle);
    const bool fails = open->writing && close_fails;
    open->open = false;
    --open_count;
    if (fails) write_failed = true;
    return fails ? -1 : 0;
}

void pc_console_write(const char* bytes, uint16_t length) {
    console.append(bytes, length);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint8_t flags = data[0];
    const uint16_t port = static_cast<uint16_t>(data[1] | data[2] << 8);
    const uint16_t number = static_cast<uint16_t>(data[3] | data[4] << 8);

    // A window after the first starts with the five bytes before it.
    size_t padding = 0;
    if ((flags & 0x33) == 0x31) padding = FILE_IMAGE_SIZE - 30 + number % 40;
    if ((flags & 0x33) == 0x32) padding = 2 * FILE_IMAGE_SIZE - 5 - 30 + number % 40;
    std::vector<uint8_t> original(padding);
    for (size_t at = 0; at < padding; ++at)
        original[at] = "300HE"[at % 5];
    original.insert(original.end(), data + 5, data + size);

    file = original;
    for (Handle& handle : handles)
        handle = {};
    open_count = most_open = write_opens = 0;
    write_budget = (flags & 4) ? static_cast<long>(number) * 3 : -1;
    close_fails = (flags & 8) != 0;
    write_failed = false;
    bytes_written = 0;
    console.clear();

    const PatchResult result = patch_file(FILE_NAME, port);

    check(open_count == 0, "a file was left open");
    check(most_open <= 1, "the file open twice at once");
    check(file.size() == original.size(), "the file changed its length");

    static const uint8_t MARKER[] = {'3', '0', '0', 'H', 'E', 'X'};
    const auto found = std::search(original.begin(), original.end(), MARKER, MARKER + 6);
    const size_t word = static_cast<size_t>(found - original.begin()) + 6;
    std::string expected = "\r\n Changing file f.exe ";
    if (found == original.end() || word + 2 > original.size()) {
        expected += found == original.end() ? "\r\n address not found in file f.exe"
                                            : "\r\n no complete address block in file f.exe";
        check(result == PatchResult::no_address, "no complete block, yet another result");
        check(write_opens == 0, "opened for writing without a complete block");
        check(file == original, "a file without a complete block changed");
        check(console == expected, "console text for a file without a complete block");
        return 0;
    }

    char location[32];
    std::snprintf(location, sizeof location, " at location %zX ", word);
    expected += location;
    for (size_t at = 0; at < original.size(); ++at) {
        if (at == word || at == word + 1) continue;
        check(file[at] == original[at], "a byte other than the word changed");
    }
    check(bytes_written <= 2, "more than the word's two bytes written");
    const bool low_new = file[word] == (port & 0xFF);
    const bool high_new = file[word + 1] == port >> 8;
    const bool low_old = file[word] == original[word];
    const bool high_old = file[word + 1] == original[word + 1];
    if (write_failed && low_old && high_old) {
        expected += "\r\n Cannot write file";
        check(result == PatchResult::not_written, "a failed write reported as done");
        check(console == expected, "console text for a failed write");
        return 0;
    }
    if (write_failed && !(low_new && high_new)) {
        expected += "\r\n Cannot write file: only one byte of the address was written";
        check(result == PatchResult::half_written, "a half-written word not reported");
        check(low_new && high_old, "a half-written word is not its low byte");
        check(console == expected, "console text for a half-written word");
        return 0;
    }
    check(result == PatchResult::changed, "a complete block not patched");
    check(low_new && high_new, "the word is wrong");
    check(console == expected, "console text for a patched file");
    return 0;
}
