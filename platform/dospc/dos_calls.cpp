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

bool stdin_is_terminal = false;
bool stdout_is_terminal = false;
bool file_open[HOST_FILE_HANDLES] = {};
// A 3Fh read of standard input that came right after one that returned a
// byte other than a line feed continues the line being read: the screen is
// dumped once per line, as for the host build's line input.
bool line_in_progress = false;
bool call_cut = false;  // the DOS call being answered gave way to a Ctrl-C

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
        if (file_open[handle]) return handle;
    }
    refuse_call(ERROR_INVALID_HANDLE);
    return -1;
}

// ---- Console and keys -------------------------------------------------------

// Standard input, one byte (3Fh): -1 at the end of the data; false when
// Ctrl-C cut the wait short.
bool read_stdin_byte(int16_t& byte) {
    const bool read = line_in_progress ? input_next_byte_of_line_unless_cut(byte)
                                       : input_get_key_unless_cut(byte);
    if (!read) {
        call_cut = true;
        line_in_progress = false;
        return false;
    }
    line_in_progress = byte >= 0 && byte != LINE_FEED;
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
void read_console_line(uint16_t segment, uint16_t offset) {
    const uint8_t maximum = guest_byte(segment, offset);
    if (maximum == 0) return;
    char line[256];
    uint8_t count;
    int16_t got = -1;
    if (!input_read_line_unless_cut(line, maximum, got)) {
        call_cut = true;
        return;
    }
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
}

// ---- DOS --------------------------------------------------------------------

// 3Dh: AL 0 read only, 1 write only, 2 read and write; no sharing modes.
void dos_open(uint8_t mode) {
    if (mode > 2) {
        refuse_call(ERROR_INVALID_ACCESS);
        return;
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
            return;
        case FileOpen::path_not_found:
            refuse_call(ERROR_PATH_NOT_FOUND);
            return;
        case FileOpen::ambiguous:
        case FileOpen::output_file:
            refuse_call(ERROR_ACCESS_DENIED);
            return;
        case FileOpen::no_handle:
            refuse_call(ERROR_TOO_MANY_OPEN_FILES);
            return;
    }
    file_open[handle] = true;
    cpu_set(Register::ax, static_cast<uint16_t>(handle + STANDARD_HANDLES));
    succeed();
}

void dos_read() {
    const uint16_t dos_handle = cpu_get(Register::bx);
    const uint16_t count = cpu_get(Register::cx);
    const uint16_t segment = cpu_get(Register::ds);
    const uint16_t offset = cpu_get(Register::dx);
    uint16_t done = 0;
    if (dos_handle == STDIN) {
        while (done < count) {
            int16_t byte = -1;
            if (!read_stdin_byte(byte) || byte < 0) break;
            guest_byte(segment, static_cast<uint16_t>(offset + done++)) =
                static_cast<uint8_t>(byte);
            if (byte == LINE_FEED) break;  // a device read ends at the line's end
        }
    } else {
        const int16_t handle = host_handle(dos_handle);
        if (handle < 0) return;
        while (done < count) {
            const int16_t byte = pc_file_read_byte(handle);
            if (byte < 0) break;
            guest_byte(segment, static_cast<uint16_t>(offset + done++)) =
                static_cast<uint8_t>(byte);
        }
    }
    cpu_memory_written(segment, offset, done);
    cpu_set(Register::ax, done);
    succeed();
}

void dos_write() {
    const uint16_t dos_handle = cpu_get(Register::bx);
    const uint16_t count = cpu_get(Register::cx);
    const uint16_t segment = cpu_get(Register::ds);
    const uint16_t offset = cpu_get(Register::dx);
    if (dos_handle == STDOUT || dos_handle == STDERR) {
        write_console(segment, offset, count);
        cpu_set(Register::ax, count);
        succeed();
        return;
    }
    const int16_t handle = host_handle(dos_handle);
    if (handle < 0) return;
    // Straight to the file: the count returned is what reached it, and a
    // full disk gives a short count at once, as DOS reports it.
    static uint8_t bytes[0x10000];
    for (uint16_t i = 0; i < count; ++i)
        bytes[i] = guest_byte(segment, static_cast<uint16_t>(offset + i));
    const int32_t written = files_write(handle, bytes, count);
    if (written < 0) {
        refuse_call(ERROR_ACCESS_DENIED);  // a handle opened for reading only
        return;
    }
    cpu_set(Register::ax, static_cast<uint16_t>(written));
    succeed();
}

void dos_close() {
    const uint16_t dos_handle = cpu_get(Register::bx);
    if (dos_handle < STANDARD_HANDLES) {
        succeed();
        return;
    }
    const int16_t handle = host_handle(dos_handle);
    if (handle < 0) return;
    file_open[handle] = false;
    if (pc_file_close(handle) != 0) {
        refuse_call(ERROR_WRITE_FAULT);  // what the buffer still held could not be written
        return;
    }
    succeed();
}

// Function 42h: only method 0 (from the start of the file), the one the
// programs use; the new position, CX:DX, comes back in DX:AX.
void dos_seek(uint8_t method) {
    const int16_t handle = host_handle(cpu_get(Register::bx));
    if (handle < 0) return;
    if (method != 0) {
        refuse_call(ERROR_INVALID_FUNCTION);
        return;
    }
    const uint16_t high_word = cpu_get(Register::cx);
    const uint16_t low_word = cpu_get(Register::dx);
    if (pc_file_seek(handle, static_cast<uint64_t>(high_word) << 16 | low_word) != 0) {
        refuse_call(ERROR_WRITE_FAULT);  // what the buffer still held could not be written
        return;
    }
    cpu_set(Register::ax, low_word);
    cpu_set(Register::dx, high_word);
    succeed();
}

void dos_device_information() {
    const uint16_t dos_handle = cpu_get(Register::bx);
    uint16_t information;
    if (dos_handle == STDIN) {
        information = stdin_is_terminal ? DEVICE_CONSOLE : DEVICE_FILE_ON_C;
    } else if (dos_handle == STDOUT || dos_handle == STDERR) {
        information = stdout_is_terminal ? DEVICE_CONSOLE : DEVICE_FILE_ON_C;
    } else {
        if (host_handle(dos_handle) < 0) return;
        information = DEVICE_FILE_ON_C;
    }
    cpu_set(Register::dx, information);
    cpu_set(Register::ax, information);
    succeed();
}

void answer_dos_call() {
    const uint16_t ax = cpu_get(Register::ax);
    const uint8_t function = high_byte(ax);
    if (function != 0x3F || cpu_get(Register::bx) != STDIN) line_in_progress = false;
    switch (function) {
        case 0x08: {  // a key, no echo
            int16_t key = -1;
            if (!input_get_key_unless_cut(key)) {
                call_cut = true;
                return;
            }
            set_low(Register::ax, key < 0 ? CTRL_Z : static_cast<uint8_t>(key));
            return;
        }
        case 0x09: {  // a string ending in '$'
            const uint16_t segment = cpu_get(Register::ds);
            const uint16_t begin = cpu_get(Register::dx);
            uint16_t length = 0;
            while (length < 0xFFFF &&
                   guest_byte(segment, static_cast<uint16_t>(begin + length)) != '$')
                ++length;
            write_console(segment, begin, length);
            set_low(Register::ax, '$');
            return;
        }
        case 0x0A:
            read_console_line(cpu_get(Register::ds), cpu_get(Register::dx));
            return;
        case 0x25: {  // set an interrupt vector
            const uint16_t at = static_cast<uint16_t>(low_byte(ax) * 4);
            const uint16_t offset = cpu_get(Register::dx);
            const uint16_t segment = cpu_get(Register::ds);
            guest_byte(0, at) = low_byte(offset);
            guest_byte(0, static_cast<uint16_t>(at + 1)) = high_byte(offset);
            guest_byte(0, static_cast<uint16_t>(at + 2)) = low_byte(segment);
            guest_byte(0, static_cast<uint16_t>(at + 3)) = high_byte(segment);
            cpu_memory_written(0, at, 4);
            return;
        }
        case 0x3D:
            dos_open(low_byte(ax));
            return;
        case 0x3E:
            dos_close();
            return;
        case 0x3F:
            dos_read();
            return;
        case 0x40:
            dos_write();
            return;
        case 0x42:
            dos_seek(low_byte(ax));
            return;
        case 0x44:
            if (low_byte(ax) != 0x00) break;
            dos_device_information();
            return;
        case 0x4C:
            pc_exit(low_byte(ax));
        default:
            break;
    }
    stop_unhandled(INT_DOS);
}

}  // namespace

void dos_calls_start() {
    stdin_is_terminal = ::isatty(STDIN_FILENO) == 1;
    stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
}

void dos_line_ends() {
    line_in_progress = false;
}

void answer_dos() {
    if (break_pending()) {
        run_break_handler();
        return;
    }
    const uint8_t function = high_byte(cpu_get(Register::ax));
    if (function != 0x08 && function != 0x0A && function != 0x3F) {
        answer_dos_call();
        return;
    }
    // A key read cut short by Ctrl-C is made again after the break handler,
    // from the registers it was called with.
    const Register saved[] = {Register::ax, Register::bx, Register::cx, Register::dx,
                              Register::flags};
    uint16_t values[std::size(saved)];
    for (size_t i = 0; i < std::size(saved); ++i)
        values[i] = cpu_get(saved[i]);
    call_cut = false;
    answer_dos_call();
    if (call_cut) {
        for (size_t i = 0; i < std::size(saved); ++i)
            cpu_set(saved[i], values[i]);
        run_break_handler();
    }
}
