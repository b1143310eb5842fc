// The PC services on MS-DOS, real mode, 386 or later: the BIOS for the
// ticks and the video calls, DOS (interrupt 0x21) for keys, console, files
// and exit, and direct stores into text video memory.
//
// The program runs in a small model: DS = ES = SS is its data segment, so
// every pointer the core passes is an offset in DS, which is what DOS takes
// in DS:DX. ES must equal DS whenever compiled code runs (the compiler uses
// it for string instructions); the one routine that changes it puts it back.
#include "pc_services.h"

namespace {

// Registers of one DOS call: AX, BX, CX, DX in, the same out.
struct DosRegisters {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
};

// Interrupt 0x21 with the given registers; returns true when DOS reports an
// error (carry set), in which case AX holds the error code.
bool dos_call(DosRegisters& registers) {
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(registers.ax), "+b"(registers.bx), "+c"(registers.cx), "+d"(registers.dx),
                   "=@ccc"(carry)
                 :
                 : "memory");
    return carry;
}

// The video BIOS, interrupt 0x10. Some BIOSes do not keep BP, so it is saved
// around the call.
void video_bios(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
                 :
                 : "esi", "edi", "memory", "cc");
}

// The offset in DS of an object of the program, as DOS takes it in DX.
uint16_t offset_of(const void* object) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(object));
}

constexpr uint16_t STDIN_HANDLE = 0;
constexpr uint16_t STDOUT_HANDLE = 1;
constexpr uint8_t CTRL_Z = 0x1A;
constexpr uint8_t CARRIAGE_RETURN = 0x0D;
constexpr uint8_t LINE_FEED = 0x0A;

// ---- Keys and lines ---------------------------------------------------------

// How standard input is read, decided at the first read: keystrokes from the
// console device (DOS functions 08h and 0Ah, which wait for a key), or bytes
// from a file or another device (function 3Fh, which reports the end of the
// data by reading 0 bytes; functions 08h and 0Ah would not).
enum InputKind : uint8_t { INPUT_UNKNOWN, INPUT_CONSOLE, INPUT_STREAM };
InputKind input_kind = INPUT_UNKNOWN;
// Set at the end of input (the end of the redirected data, a read error, or
// Ctrl-Z, which ends input as on a DOS console): every later read gives -1
// at once, without asking DOS again.
bool input_ended = false;

InputKind stdin_kind() {
    if (input_kind == INPUT_UNKNOWN) {
        DosRegisters registers{0x4400, STDIN_HANDLE, 0, 0};  // IOCTL: device information
        const bool failed = dos_call(registers);
        // Bit 7: a character device; bit 0: the console's input.
        const bool console = !failed && (registers.dx & 0x81) == 0x81;
        input_kind = console ? INPUT_CONSOLE : INPUT_STREAM;
    }
    return input_kind;
}

// One byte of redirected input: 0 to 255, or -1 at the end of the data or
// on a read error.
int16_t stream_read_byte() {
    if (input_ended) return -1;
    uint8_t byte = 0;
    DosRegisters registers{0x3F00, STDIN_HANDLE, 1, offset_of(&byte)};
    if (dos_call(registers) || registers.ax == 0 || byte == CTRL_Z) {
        input_ended = true;
        return -1;
    }
    return byte;
}

void console_write_bytes(const char* bytes, uint16_t length) {
    if (length == 0) return;
    DosRegisters registers{0x4000, STDOUT_HANDLE, length, offset_of(bytes)};
    dos_call(registers);
}

// Buffered input of DOS function 0Ah: maximum (with the CR), count, text, CR.
constexpr uint16_t LINE_MAXIMUM = 255;
uint8_t console_line[LINE_MAXIMUM + 2];

int16_t console_read_line(char* buffer, uint16_t capacity) {
    const uint16_t maximum =
        capacity < LINE_MAXIMUM ? (capacity == 0 ? 1 : capacity) : LINE_MAXIMUM;
    console_line[0] = static_cast<uint8_t>(maximum);
    console_line[1] = 0;
    DosRegisters registers{0x0A00, 0, 0, offset_of(console_line)};
    dos_call(registers);
    // DOS echoes the CR that ends the line; the line feed completes it.
    const char line_feed = static_cast<char>(LINE_FEED);
    console_write_bytes(&line_feed, 1);
    const uint16_t count = console_line[1];
    // A line that starts with Ctrl-Z is the console's end of input.
    if (count > 0 && console_line[2] == CTRL_Z) {
        input_ended = true;
        return -1;
    }
    if (capacity == 0) return 0;
    for (uint16_t i = 0; i < count && i + 1 < capacity; ++i) {
        buffer[i] = static_cast<char>(console_line[2 + i]);
    }
    buffer[count < capacity ? count : capacity - 1] = '\0';
    return 0;
}

// A line of redirected input, byte by byte up to its line feed or the end of
// input; the CR of a CR LF line end is dropped.
int16_t stream_read_line(char* buffer, uint16_t capacity) {
    int16_t byte = stream_read_byte();
    if (byte < 0) return -1;
    uint16_t length = 0;
    bool last_is_carriage_return = false;
    while (byte >= 0 && byte != LINE_FEED) {
        last_is_carriage_return = false;
        if (length + 1 < capacity) {
            buffer[length++] = static_cast<char>(byte);
            last_is_carriage_return = byte == CARRIAGE_RETURN;
        }
        byte = stream_read_byte();
    }
    if (byte == LINE_FEED && last_is_carriage_return) --length;
    if (capacity > 0) buffer[length] = '\0';
    return 0;
}

// ---- Files ------------------------------------------------------------------

constexpr uint16_t FILE_SLOTS = 2;
constexpr uint16_t FILE_BUFFER_SIZE = 512;

// The access of DOS function 3Dh, in AL.
constexpr uint8_t OPEN_READ = 0;
constexpr uint8_t OPEN_WRITE = 1;
constexpr uint8_t OPEN_READ_WRITE = 2;

// What a slot's buffer holds: bytes read ahead of the handle's position, or
// bytes written that DOS has not been given yet.
enum Buffered : uint8_t { BUFFER_EMPTY, BUFFER_READ_AHEAD, BUFFER_TO_WRITE };

struct FileSlot {
    bool open;
    uint8_t access;  // OPEN_READ, OPEN_WRITE or OPEN_READ_WRITE
    uint16_t dos_handle;
    Buffered holds;
    uint16_t fill;      // bytes in the buffer
    uint16_t position;  // next byte to deliver (read ahead)
    bool failed;        // a write went wrong: the close reports it
    uint8_t buffer[FILE_BUFFER_SIZE];
};
FileSlot file_slots[FILE_SLOTS];

FileSlot* slot_of(int16_t handle) {
    if (handle < 0 || handle >= static_cast<int16_t>(FILE_SLOTS)) return nullptr;
    FileSlot* slot = &file_slots[handle];
    return slot->open ? slot : nullptr;
}

int16_t file_open(const char* name, uint8_t access) {
    for (uint16_t i = 0; i < FILE_SLOTS; ++i) {
        FileSlot& slot = file_slots[i];
        if (slot.open) continue;
        DosRegisters registers{static_cast<uint16_t>(0x3D00 | access), 0, 0, offset_of(name)};
        if (dos_call(registers)) return -1;
        slot.open = true;
        slot.access = access;
        slot.dos_handle = registers.ax;
        slot.holds = BUFFER_EMPTY;
        slot.fill = 0;
        slot.position = 0;
        slot.failed = false;
        return static_cast<int16_t>(i);
    }
    return -1;
}

// Writes out what the buffer holds to write; false when DOS refused or wrote
// less this time. The buffer is emptied either way.
bool file_flush(FileSlot& slot) {
    if (slot.holds != BUFFER_TO_WRITE) return true;
    DosRegisters registers{0x4000, slot.dos_handle, slot.fill, offset_of(slot.buffer)};
    const bool wrote = !dos_call(registers) && registers.ax == slot.fill;
    if (!wrote) slot.failed = true;
    slot.holds = BUFFER_EMPTY;
    slot.fill = 0;
    return wrote;
}

// Before a write that follows reads: function 42h, method 1, moves DOS's
// position back over the bytes read ahead and not delivered, so the write
// lands where the reads stopped.
bool file_drop_read_ahead(FileSlot& slot) {
    if (slot.holds != BUFFER_READ_AHEAD) return true;
    const uint16_t unread = static_cast<uint16_t>(slot.fill - slot.position);
    slot.holds = BUFFER_EMPTY;
    slot.fill = 0;
    slot.position = 0;
    if (unread == 0) return true;
    DosRegisters registers{0x4201, slot.dos_handle, 0xFFFF, static_cast<uint16_t>(0u - unread)};
    return !dos_call(registers);
}

void file_close_all() {
    for (uint16_t i = 0; i < FILE_SLOTS; ++i) {
        if (file_slots[i].open) pc_file_close(static_cast<int16_t>(i));
    }
}

void (*abort_handler)() = nullptr;

}  // namespace

// ---- Ports --------------------------------------------------------------------

// Real mode: every port is the program's already.
void pc_claim_ports(uint16_t) {}
bool pc_claim_free_ports(uint16_t) {
    return true;
}

// ---- BIOS -------------------------------------------------------------------

void pc_video_set_mode(uint8_t mode) {
    video_bios(mode, 0, 0, 0);
}

void pc_video_select_page(uint8_t page) {
    video_bios(static_cast<uint16_t>(0x0500 | page), 0, 0, 0);
}

uint8_t pc_video_get_mode() {
    uint16_t ax = 0x0F00;
    uint16_t bx = 0;
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax), "+b"(bx)
                 :
                 : "ecx", "edx", "esi", "edi", "cc");
    return static_cast<uint8_t>(ax & 0xFF);
}

void pc_video_set_cursor(uint8_t page, uint8_t row, uint8_t column) {
    video_bios(0x0200, static_cast<uint16_t>(page << 8), 0,
               static_cast<uint16_t>((row << 8) | column));
}

void pc_video_write_repeat(uint8_t page, uint8_t character, uint8_t attribute, uint16_t count) {
    video_bios(static_cast<uint16_t>(0x0900 | character),
               static_cast<uint16_t>((page << 8) | attribute), count, 0);
}

void pc_video_store(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute) {
    const uint16_t cell = static_cast<uint16_t>((attribute << 8) | character);
    const uint32_t address = offset;
    asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovw %w1, %%es:(%k2)\n\tpopw %%es"
                 :
                 : "r"(segment), "r"(cell), "r"(address)
                 : "memory");
}

// ---- Keys, lines, console ---------------------------------------------------

int16_t pc_get_key() {
    if (stdin_kind() != INPUT_CONSOLE) return stream_read_byte();
    if (input_ended) return -1;
    // Function 08h: one key, no echo; Ctrl-C and Ctrl-Break are noticed.
    DosRegisters registers{0x0800, 0, 0, 0};
    dos_call(registers);
    const uint8_t key = static_cast<uint8_t>(registers.ax & 0xFF);
    if (key == CTRL_Z) {
        input_ended = true;
        return -1;
    }
    return key;
}

int16_t pc_read_line(char* buffer, uint16_t capacity) {
    if (stdin_kind() == INPUT_CONSOLE) {
        if (input_ended) return -1;
        return console_read_line(buffer, capacity);
    }
    return stream_read_line(buffer, capacity);
}

void pc_console_write(const char* bytes, uint16_t length) {
    console_write_bytes(bytes, length);
}

// ---- Files ------------------------------------------------------------------

int16_t pc_file_open_read(const char* name) {
    return file_open(name, OPEN_READ);
}

int16_t pc_file_open_write(const char* name) {
    return file_open(name, OPEN_WRITE);  // open existing: neither created nor truncated
}

int16_t pc_file_open_read_write(const char* name) {
    return file_open(name, OPEN_READ_WRITE);
}

int16_t pc_file_read_byte(int16_t handle) {
    FileSlot* slot = slot_of(handle);
    if (slot == nullptr || slot->access == OPEN_WRITE || !file_flush(*slot)) return -1;
    if (slot->holds != BUFFER_READ_AHEAD || slot->position == slot->fill) {
        slot->holds = BUFFER_EMPTY;
        DosRegisters registers{0x3F00, slot->dos_handle, FILE_BUFFER_SIZE, offset_of(slot->buffer)};
        if (dos_call(registers) || registers.ax == 0) return -1;
        slot->holds = BUFFER_READ_AHEAD;
        slot->fill = registers.ax;
        slot->position = 0;
    }
    return slot->buffer[slot->position++];
}

int16_t pc_file_write_byte(int16_t handle, uint8_t byte) {
    FileSlot* slot = slot_of(handle);
    if (slot == nullptr || slot->access == OPEN_READ || !file_drop_read_ahead(*slot)) return -1;
    if (slot->fill == FILE_BUFFER_SIZE && !file_flush(*slot)) return -1;
    slot->holds = BUFFER_TO_WRITE;
    slot->buffer[slot->fill++] = byte;
    return 0;
}

int16_t pc_file_close(int16_t handle) {
    FileSlot* slot = slot_of(handle);
    if (slot == nullptr) return -1;
    bool good = file_flush(*slot) && !slot->failed;
    DosRegisters registers{0x3E00, slot->dos_handle, 0, 0};
    if (dos_call(registers)) good = false;
    slot->open = false;
    return good ? 0 : -1;
}

// Function 42h, method 0: the position as an offset from the start of the
// file, CX:DX; DOS offsets are 32 bits.
int16_t pc_file_seek(int16_t handle, uint64_t offset) {
    FileSlot* slot = slot_of(handle);
    if (slot == nullptr || !file_flush(*slot) || offset > 0xFFFFFFFFu) return -1;
    slot->holds = BUFFER_EMPTY;  // bytes read ahead belong to the old position
    slot->fill = 0;
    slot->position = 0;
    DosRegisters registers{0x4200, slot->dos_handle, static_cast<uint16_t>(offset >> 16),
                           static_cast<uint16_t>(offset & 0xFFFFu)};
    return dos_call(registers) ? -1 : 0;
}

// ---- Abort and exit ---------------------------------------------------------

void pc_set_abort_handler(void (*handler)()) {
    abort_handler = handler;
}

[[noreturn]] void pc_exit(uint8_t status) {
    file_close_all();
    DosRegisters registers{static_cast<uint16_t>(0x4C00 | status), 0, 0, 0};
    dos_call(registers);
    __builtin_unreachable();
}

// Exit status of a run ended by Ctrl-C or Ctrl-Break.
constexpr uint8_t ABORT_STATUS = 0xFF;

// Entered from the start-up code: the program, then the end with status 0.
extern "C" [[noreturn]] void dos_run_program() {
    program_main();
    pc_exit(0);
}

// Entered from the interrupt 0x23 handler of the start-up code, with the
// program's own segments, when DOS has seen Ctrl-C or Ctrl-Break: the
// program leaves the board safe, then DOS ends it.
extern "C" [[noreturn]] void dos_break() {
    if (abort_handler != nullptr) abort_handler();
    pc_exit(ABORT_STATUS);
}
