// The DOS services our programs call, answered with DOS semantics (carry
// flag and AX error codes, 3Fh reading 0 bytes at the end of the data, IOCTL
// device bits telling the console from a file) on the host platform's keys,
// console and files. Anything else stops the run.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "cpu.h"
#include "dos_break.h"
#include "dos_calls.h"
#include "exe_loader.h"
#include "host_files.h"
#include "host_input.h"
#include "pc_services.h"

namespace {

// DOS error codes in AX.
constexpr uint16_t ERROR_INVALID_FUNCTION = 0x01;
constexpr uint16_t ERROR_FILE_NOT_FOUND = 0x02;
constexpr uint16_t ERROR_PATH_NOT_FOUND = 0x03;
constexpr uint16_t ERROR_TOO_MANY_OPEN_FILES = 0x04;
constexpr uint16_t ERROR_ACCESS_DENIED = 0x05;
constexpr uint16_t ERROR_INVALID_HANDLE = 0x06;
constexpr uint16_t ERROR_INVALID_ACCESS = 0x0C;
constexpr uint16_t ERROR_WRITE_FAULT = 0x1D;

// IOCTL device information: a character device that is the console's input
// and output; a file on drive C.
constexpr uint16_t DEVICE_CONSOLE = 0x80D3;
constexpr uint16_t DEVICE_FILE_ON_C = 0x0002;

constexpr uint16_t STDIN = 0;
constexpr uint16_t STDOUT = 1;
constexpr uint16_t STDERR = 2;
constexpr uint16_t STANDARD_HANDLES = 5;  // 0 to 4: CON, CON, CON, AUX, PRN
constexpr uint8_t CTRL_Z = 0x1A;
constexpr uint8_t LINE_FEED = 0x0A;

struct DosState {
    bool stdin_is_terminal = false;
    bool stdout_is_terminal = false;
    bool file_open[HOST_FILE_HANDLES] = {};
    // A 3Fh read of standard input that came right after one that returned
    // a byte other than a line feed continues the line being read: the
    // screen is dumped once per line, as for the host build's line input.
    bool line_in_progress = false;
};
DosState dos;

// What answering a DOS call came to.
enum class Answer : uint8_t {
    answered,
    cut,        // a wait for a key gave way to a Ctrl-C: the break handler runs
    unhandled,  // a subfunction the virtual PC does not offer
};

void set_low(Register which, uint8_t value) {
    cpu_set(which, static_cast<uint16_t>((cpu_get(which) & 0xFF00) | value));
}

void succeed() {
    cpu_set_carry(false);
}

void refuse_call(uint16_t error_code) {
    cpu_set(Register::ax, error_code);
    cpu_set_carry(true);
}

// DOS's host handle for a DOS file handle: 5 and up are the open files.
// Any other handle refuses the call (invalid handle) and gives -1.
int16_t host_handle(uint16_t dos_handle) {
    if (dos_handle >= STANDARD_HANDLES && dos_handle < STANDARD_HANDLES + HOST_FILE_HANDLES) {
        const int16_t handle = static_cast<int16_t>(dos_handle - STANDARD_HANDLES);
        if (dos.file_open[handle]) return handle;
    }
    refuse_call(ERROR_INVALID_HANDLE);
    return -1;
}

// ---- Console and keys -------------------------------------------------------

// Standard input, one byte (3Fh): -1 at the end of the data; false when
// Ctrl-C cut the wait short.
bool read_stdin_byte(int16_t& byte) {
    const bool read = dos.line_in_progress ? input_next_byte_of_line_unless_cut(byte)
                                           : input_get_key_unless_cut(byte);
    if (!read) {
        dos.line_in_progress = false;
        return false;
    }
    dos.line_in_progress = byte >= 0 && byte != LINE_FEED;
    return true;
}

void write_console(uint16_t segment, uint16_t offset, uint16_t length) {
    char chunk[256];
    uint16_t done = 0;
    while (done < length) {
        uint16_t count = 0;
        while (count < sizeof chunk && done < length) {
            chunk[count++] =
                static_cast<char>(guest_byte(segment, static_cast<uint16_t>(offset + done)));
            ++done;
        }
        pc_console_write(chunk, count);
    }
}

// 0Ah: buffered line input at DS:DX (maximum with the CR, count, text, CR).
// End of input is a line holding Ctrl-Z, as the console gives it.
Answer read_console_line(uint16_t) {
    const uint16_t segment = cpu_get(Register::ds);
    const uint16_t offset = cpu_get(Register::dx);
    const uint8_t maximum = guest_byte(segment, offset);
    if (maximum == 0) return Answer::answered;
    char line[256];
    uint8_t count;
    int16_t got = -1;
    if (!input_read_line_unless_cut(line, maximum, got)) return Answer::cut;
    if (got < 0) {
        line[0] = static_cast<char>(CTRL_Z);
        count = 1;
    } else {
        count = static_cast<uint8_t>(std::strlen(line));
    }
    guest_byte(segment, static_cast<uint16_t>(offset + 1)) = count;
    for (uint8_t i = 0; i < count; ++i)
        guest_byte(segment, static_cast<uint16_t>(offset + 2 + i)) = static_cast<uint8_t>(line[i]);
    guest_byte(segment, static_cast<uint16_t>(offset + 2 + count)) = '\r';
    cpu_memory_written(segment, static_cast<uint16_t>(offset + 1), count + 2u);
    return Answer::answered;
}

// ---- DOS --------------------------------------------------------------------

// 3Dh: AL 0 read only, 1 write only, 2 read and write; no sharing modes.
Answer dos_open(uint16_t ax) {
    const uint8_t mode = low_byte(ax);
    if (mode > 2) {
        refuse_call(ERROR_INVALID_ACCESS);
        return Answer::answered;
    }
    std::string name;
    const uint16_t segment = cpu_get(Register::ds);
    for (uint16_t offset = cpu_get(Register::dx); name.size() < 128; ++offset) {
        const char c = static_cast<char>(guest_byte(segment, offset));
        if (c == '\0') break;
        name += c;
    }
    // A name two files of the folder answer to, and the run's own output
    // files, exist but are not the program's to open.
    constexpr FileAccess ACCESS[] = {FileAccess::read, FileAccess::write, FileAccess::read_write};
    int16_t handle = -1;
    switch (files_open(name.c_str(), ACCESS[mode], handle)) {
        case FileOpen::opened:
            break;
        case FileOpen::not_found:
            refuse_call(ERROR_FILE_NOT_FOUND);
            return Answer::answered;
        case FileOpen::path_not_found:
            refuse_call(ERROR_PATH_NOT_FOUND);
            return Answer::answered;
        case FileOpen::ambiguous:
        case FileOpen::output_file:
            refuse_call(ERROR_ACCESS_DENIED);
            return Answer::answered;
        case FileOpen::no_handle:
            refuse_call(ERROR_TOO_MANY_OPEN_FILES);
            return Answer::answered;
    }
    dos.file_open[handle] = true;
    cpu_set(Register::ax, static_cast<uint16_t>(handle + STANDARD_HANDLES));
    succeed();
    return Answer::answered;
}

// 3Fh: from standard input a byte a key (0 at the end of the data), from a
// file as many as it holds.
Answer dos_read(uint16_t) {
    const uint16_t dos_handle = cpu_get(Register::bx);
    const uint16_t count = cpu_get(Register::cx);
    const uint16_t segment = cpu_get(Register::ds);
    const uint16_t offset = cpu_get(Register::dx);
    uint16_t done = 0;
    bool cut = false;
    if (dos_handle == STDIN) {
        while (done < count) {
            int16_t byte = -1;
            cut = !read_stdin_byte(byte);
            if (cut || byte < 0) break;
            guest_byte(segment, static_cast<uint16_t>(offset + done++)) =
                static_cast<uint8_t>(byte);
            if (byte == LINE_FEED) break;  // a device read ends at the line's end
        }
    } else {
        const int16_t handle = host_handle(dos_handle);
        if (handle < 0) return Answer::answered;
        while (done < count) {
            const int16_t byte = pc_file_read_byte(handle);
            if (byte < 0) break;
            guest_byte(segment, static_cast<uint16_t>(offset + done++)) =
                static_cast<uint8_t>(byte);
        }
    }
    cpu_memory_written(segment, offset, done);
    if (cut) return Answer::cut;
    cpu_set(Register::ax, done);
    succeed();
    return Answer::answered;
}

// 40h: to the console, or to a file.
Answer dos_write(uint16_t) {
    const uint16_t dos_handle = cpu_get(Register::bx);
    const uint16_t count = cpu_get(Register::cx);
    const uint16_t segment = cpu_get(Register::ds);
    const uint16_t offset = cpu_get(Register::dx);
    if (dos_handle == STDOUT || dos_handle == STDERR) {
        write_console(segment, offset, count);
        cpu_set(Register::ax, count);
        succeed();
        return Answer::answered;
    }
    const int16_t handle = host_handle(dos_handle);
    if (handle < 0) return Answer::answered;
    // Straight to the file: the count returned is what reached it, and a
    // full disk gives a short count at once, as DOS reports it.
    static uint8_t bytes[0x10000];
    for (uint16_t i = 0; i < count; ++i)
        bytes[i] = guest_byte(segment, static_cast<uint16_t>(offset + i));
    const int32_t written = files_write(handle, bytes, count);
    if (written < 0) {
        refuse_call(ERROR_ACCESS_DENIED);  // a handle opened for reading only
        return Answer::answered;
    }
    cpu_set(Register::ax, static_cast<uint16_t>(written));
    succeed();
    return Answer::answered;
}

// 3Eh.
Answer dos_close(uint16_t) {
    const uint16_t dos_handle = cpu_get(Register::bx);
    if (dos_handle < STANDARD_HANDLES) {
        succeed();
        return Answer::answered;
    }
    const int16_t handle = host_handle(dos_handle);
    if (handle < 0) return Answer::answered;
    dos.file_open[handle] = false;
    if (pc_file_close(handle) != 0) {
        refuse_call(ERROR_WRITE_FAULT);  // what the buffer still held could not be written
        return Answer::answered;
    }
    succeed();
    return Answer::answered;
}

// Function 42h: only method 0 (from the start of the file), the one the
// programs use; the new position, CX:DX, comes back in DX:AX.
Answer dos_seek(uint16_t ax) {
    const int16_t handle = host_handle(cpu_get(Register::bx));
    if (handle < 0) return Answer::answered;
    if (low_byte(ax) != 0) {
        refuse_call(ERROR_INVALID_FUNCTION);
        return Answer::answered;
    }
    const uint16_t high_word = cpu_get(Register::cx);
    const uint16_t low_word = cpu_get(Register::dx);
    if (pc_file_seek(handle, static_cast<uint64_t>(high_word) << 16 | low_word) != 0) {
        refuse_call(ERROR_WRITE_FAULT);  // what the buffer still held could not be written
        return Answer::answered;
    }
    cpu_set(Register::ax, low_word);
    cpu_set(Register::dx, high_word);
    succeed();
    return Answer::answered;
}

// 4400h: the device information of a handle; no other IOCTL subfunction.
Answer dos_device_information(uint16_t ax) {
    if (low_byte(ax) != 0x00) return Answer::unhandled;
    const uint16_t dos_handle = cpu_get(Register::bx);
    uint16_t information;
    if (dos_handle == STDIN) {
        information = dos.stdin_is_terminal ? DEVICE_CONSOLE : DEVICE_FILE_ON_C;
    } else if (dos_handle == STDOUT || dos_handle == STDERR) {
        information = dos.stdout_is_terminal ? DEVICE_CONSOLE : DEVICE_FILE_ON_C;
    } else {
        if (host_handle(dos_handle) < 0) return Answer::answered;
        information = DEVICE_FILE_ON_C;
    }
    cpu_set(Register::dx, information);
    cpu_set(Register::ax, information);
    succeed();
    return Answer::answered;
}

// 08h: a key, no echo; Ctrl-Z at the end of the data.
Answer read_key(uint16_t) {
    int16_t key = -1;
    if (!input_get_key_unless_cut(key)) return Answer::cut;
    set_low(Register::ax, key < 0 ? CTRL_Z : static_cast<uint8_t>(key));
    return Answer::answered;
}

// 09h: the string at DS:DX up to its '$'.
Answer write_string(uint16_t) {
    const uint16_t segment = cpu_get(Register::ds);
    const uint16_t begin = cpu_get(Register::dx);
    uint16_t length = 0;
    while (length < 0xFFFF && guest_byte(segment, static_cast<uint16_t>(begin + length)) != '$')
        ++length;
    write_console(segment, begin, length);
    set_low(Register::ax, '$');
    return Answer::answered;
}

// 25h: interrupt vector AL becomes DS:DX.
Answer set_vector(uint16_t ax) {
    const uint16_t at = static_cast<uint16_t>(low_byte(ax) * 4);
    const uint16_t offset = cpu_get(Register::dx);
    const uint16_t segment = cpu_get(Register::ds);
    guest_byte(0, at) = low_byte(offset);
    guest_byte(0, static_cast<uint16_t>(at + 1)) = high_byte(offset);
    guest_byte(0, static_cast<uint16_t>(at + 2)) = low_byte(segment);
    guest_byte(0, static_cast<uint16_t>(at + 3)) = high_byte(segment);
    cpu_memory_written(0, at, 4);
    return Answer::answered;
}

// 4Ch: the program's end with status AL.
Answer exit_program(uint16_t ax) {
    pc_exit(low_byte(ax));
}

// The DOS functions the virtual PC offers, one row each: a call that may
// wait for a key gives way to a Ctrl-C, and is made again from the
// registers it was called with should the program's break handler return.
struct DosFunction {
    uint8_t function;  // AH
    Answer (*answer)(uint16_t ax);
    bool reads_keys;
};
constexpr DosFunction DOS_FUNCTIONS[] = {
    {0x08, read_key, true},          {0x09, write_string, false},
    {0x0A, read_console_line, true}, {0x25, set_vector, false},
    {0x3D, dos_open, false},         {0x3E, dos_close, false},
    {0x3F, dos_read, true},          {0x40, dos_write, false},
    {0x42, dos_seek, false},         {0x44, dos_device_information, false},
    {0x4C, exit_program, false},
};

const DosFunction* dos_function(uint8_t function) {
    for (const DosFunction& row : DOS_FUNCTIONS) {
        if (row.function == function) return &row;
    }
    return nullptr;
}

}  // namespace

void dos_calls_start() {
    dos.stdin_is_terminal = ::isatty(STDIN_FILENO) == 1;
    dos.stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
}

void dos_line_ends() {
    dos.line_in_progress = false;
}

void answer_dos() {
    if (break_pending()) {
        run_break_handler();
        return;
    }
    const uint16_t ax = cpu_get(Register::ax);
    const uint8_t function = high_byte(ax);
    if (function != 0x3F || cpu_get(Register::bx) != STDIN) dos.line_in_progress = false;
    const DosFunction* row = dos_function(function);
    if (row == nullptr) stop_unhandled(INT_DOS);
    const Register saved[] = {Register::ax, Register::bx, Register::cx, Register::dx,
                              Register::flags};
    uint16_t values[std::size(saved)] = {};
    if (row->reads_keys) {
        for (size_t i = 0; i < std::size(saved); ++i)
            values[i] = cpu_get(saved[i]);
    }
    switch (row->answer(ax)) {
        case Answer::answered:
            return;
        case Answer::unhandled:
            stop_unhandled(INT_DOS);
        case Answer::cut:
            for (size_t i = 0; i < std::size(saved); ++i)
                cpu_set(saved[i], values[i]);
            run_break_handler();
            return;
    }
}
