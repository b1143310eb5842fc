// Loading an MZ .EXE as DOS does: header, load module, relocations, PSP.
#include <cstring>
#include <string>

#include "cpu.h"
#include "exe_loader.h"

namespace {

constexpr uint32_t HEADER_BYTES = 0x1C;
constexpr uint32_t PAGE_BYTES = 512;
constexpr uint16_t PARAGRAPH_BYTES = 16;

// The MZ header's fields: offsets of little-endian words in the file.
enum MzField : uint32_t {
    MZ_LAST_PAGE_BYTES = 0x02,  // bytes in the last 512-byte page, 0: all
    MZ_PAGES = 0x04,            // pages of the file, the last one included
    MZ_RELOCATIONS = 0x06,      // entries of the relocation table
    MZ_HEADER_PARAGRAPHS = 0x08,
    MZ_MINIMUM_PARAGRAPHS = 0x0A,  // beyond the load module
    MZ_STACK_SEGMENT = 0x0E,       // SS, relative to the load module
    MZ_STACK_POINTER = 0x10,
    MZ_INSTRUCTION_POINTER = 0x14,
    MZ_CODE_SEGMENT = 0x16,  // CS, relative to the load module
    MZ_RELOCATION_TABLE = 0x18,
};

// The program segment prefix's fields that a program may look at.
constexpr uint16_t PSP_PARAGRAPHS = 0x10;
enum PspField : uint16_t {
    PSP_INT_20 = 0x00,           // INT 20h, the old way out
    PSP_MEMORY_TOP = 0x02,       // the segment past the program's memory
    PSP_HANDLE_TABLE = 0x18,     // 20 bytes, one a handle: its file, FFh none
    PSP_ENVIRONMENT = 0x2C,      // segment of the environment
    PSP_HANDLE_COUNT = 0x32,     // entries of the handle table
    PSP_HANDLE_POINTER = 0x34,   // far pointer to it: offset, then segment
    COMMAND_TAIL_OFFSET = 0x80,  // its length, the text, CR
};
constexpr uint16_t PSP_BYTES = 0x100;
constexpr uint16_t PSP_HANDLES = 20;
constexpr uint16_t PSP_STANDARD_HANDLES = 5;  // CON, CON, CON, AUX, PRN
constexpr uint8_t PSP_HANDLE_UNUSED = 0xFF;
constexpr uint8_t OPCODE_INT = 0xCD;
constexpr uint16_t COMMAND_TAIL_MAXIMUM = 126;

// Little-endian word, with each char taken as unsigned first: a byte of 0xF0 would otherwise widen
// to a negative number where char is signed and spoil the high half. There is no bounds check
// here; exe_load reads only offsets it has already shown to lie in the file.
uint16_t word_at(const std::string& file, uint32_t offset) {
    return static_cast<uint16_t>(static_cast<uint8_t>(file[offset]) |
                                 (static_cast<uint8_t>(file[offset + 1]) << 8));
}

void store_word(uint16_t segment, uint16_t offset, uint16_t value) {
    guest_byte(segment, offset) = static_cast<uint8_t>(value);
    guest_byte(segment, static_cast<uint16_t>(offset + 1)) = static_cast<uint8_t>(value >> 8);
}

// The PSP fields a program may look at: INT 20h at 0, the memory top, the
// environment, an empty file table, and the command tail.
void build_psp(const std::string& command_tail) {
    for (uint16_t offset = 0; offset < PSP_BYTES; ++offset)
        guest_byte(PSP_SEGMENT, offset) = 0;
    guest_byte(PSP_SEGMENT, PSP_INT_20) = OPCODE_INT;
    guest_byte(PSP_SEGMENT, PSP_INT_20 + 1) = 0x20;
    store_word(PSP_SEGMENT, PSP_MEMORY_TOP, MEMORY_TOP_SEGMENT);
    store_word(PSP_SEGMENT, PSP_ENVIRONMENT, ENVIRONMENT_SEGMENT);
    store_word(PSP_SEGMENT, PSP_HANDLE_COUNT, PSP_HANDLES);
    store_word(PSP_SEGMENT, PSP_HANDLE_POINTER, PSP_HANDLE_TABLE);
    store_word(PSP_SEGMENT, PSP_HANDLE_POINTER + 2, PSP_SEGMENT);
    for (uint16_t handle = 0; handle < PSP_HANDLES; ++handle) {
        guest_byte(PSP_SEGMENT, static_cast<uint16_t>(PSP_HANDLE_TABLE + handle)) =
            handle < PSP_STANDARD_HANDLES ? 1 : PSP_HANDLE_UNUSED;
    }
    const uint16_t length = static_cast<uint16_t>(command_tail.size());
    guest_byte(PSP_SEGMENT, COMMAND_TAIL_OFFSET) = static_cast<uint8_t>(length);
    for (uint16_t i = 0; i < length; ++i) {
        guest_byte(PSP_SEGMENT, static_cast<uint16_t>(COMMAND_TAIL_OFFSET + 1 + i)) =
            static_cast<uint8_t>(command_tail[i]);
    }
    guest_byte(PSP_SEGMENT, static_cast<uint16_t>(COMMAND_TAIL_OFFSET + 1 + length)) = '\r';
    // An environment with no variables: two NULs, then no program name.
    guest_byte(ENVIRONMENT_SEGMENT, 0) = 0;
    guest_byte(ENVIRONMENT_SEGMENT, 1) = 0;
    store_word(ENVIRONMENT_SEGMENT, 2, 0);
}

}  // namespace

// The size is tested first, so the header fields up to 0x1B can be read once this returns true.
bool exe_is_signed(const std::string& file, std::string& error) {
    if (file.size() < HEADER_BYTES || file[0] != 'M' || file[1] != 'Z') {
        error = "not a DOS .EXE file (no MZ header)";
        return false;
    }
    return true;
}

bool exe_load(const std::string& file, const std::string& command_tail, ExeStart& start,
              std::string& error) {
    if (!exe_is_signed(file, error)) return false;
    const uint16_t last_page_bytes = word_at(file, MZ_LAST_PAGE_BYTES);
    const uint16_t pages = word_at(file, MZ_PAGES);
    const uint16_t relocations = word_at(file, MZ_RELOCATIONS);
    const uint16_t header_paragraphs = word_at(file, MZ_HEADER_PARAGRAPHS);
    const uint16_t minimum_paragraphs = word_at(file, MZ_MINIMUM_PARAGRAPHS);
    const uint16_t relocation_table = word_at(file, MZ_RELOCATION_TABLE);
    if (last_page_bytes >= PAGE_BYTES || pages == 0) {
        error = "the header's file size does not fit (last page " +
                std::to_string(last_page_bytes) + " bytes of " + std::to_string(pages) + " pages)";
        return false;
    }
    const uint32_t image_end =
        pages * PAGE_BYTES - (last_page_bytes == 0 ? 0 : PAGE_BYTES - last_page_bytes);
    const uint32_t header_bytes = static_cast<uint32_t>(header_paragraphs) * PARAGRAPH_BYTES;
    if (image_end > file.size() || header_bytes < HEADER_BYTES || header_bytes > image_end) {
        error = "the header does not fit the file (" + std::to_string(file.size()) +
                " bytes; header " + std::to_string(header_bytes) + ", image end " +
                std::to_string(image_end) + ")";
        return false;
    }
    if (static_cast<uint32_t>(relocation_table) + relocations * 4u > header_bytes &&
        relocations != 0) {
        error = "the relocation table lies outside the header";
        return false;
    }
    const uint16_t load_segment = PSP_SEGMENT + PSP_PARAGRAPHS;
    const uint32_t image_length = image_end - header_bytes;
    const uint32_t load_begin = static_cast<uint32_t>(load_segment) * PARAGRAPH_BYTES;
    const uint32_t memory_end = static_cast<uint32_t>(MEMORY_TOP_SEGMENT) * PARAGRAPH_BYTES;
    if (load_begin + image_length + static_cast<uint32_t>(minimum_paragraphs) * PARAGRAPH_BYTES >
        memory_end) {
        error = "the program and the memory it asks for do not fit in 640 KiB";
        return false;
    }
    uint8_t* const memory = guest_memory();
    std::memset(memory + load_begin, 0, memory_end - load_begin);
    std::memcpy(memory + load_begin, file.data() + header_bytes, image_length);
    for (uint32_t i = 0; i < relocations; ++i) {
        const uint32_t entry = relocation_table + i * 4u;
        const uint16_t offset = word_at(file, entry);
        const uint16_t segment = word_at(file, entry + 2);
        const uint32_t at = load_begin + static_cast<uint32_t>(segment) * PARAGRAPH_BYTES + offset;
        if (at + 2 > load_begin + image_length) {
            error = "a relocation points outside the program";
            return false;
        }
        const uint16_t value = static_cast<uint16_t>(memory[at] | (memory[at + 1] << 8));
        const uint16_t moved = static_cast<uint16_t>(value + load_segment);
        memory[at] = static_cast<uint8_t>(moved);
        memory[at + 1] = static_cast<uint8_t>(moved >> 8);
    }
    if (command_tail.size() > COMMAND_TAIL_MAXIMUM) {
        error = "the command tail is longer than " + std::to_string(COMMAND_TAIL_MAXIMUM) +
                " characters";
        return false;
    }
    build_psp(command_tail);
    start.code_segment = static_cast<uint16_t>(word_at(file, MZ_CODE_SEGMENT) + load_segment);
    start.instruction_pointer = word_at(file, MZ_INSTRUCTION_POINTER);
    start.stack_segment = static_cast<uint16_t>(word_at(file, MZ_STACK_SEGMENT) + load_segment);
    start.stack_pointer = word_at(file, MZ_STACK_POINTER);
    start.image_begin = load_begin;
    start.image_length = image_length;
    const uint32_t entry =
        static_cast<uint32_t>(start.code_segment) * PARAGRAPH_BYTES + start.instruction_pointer;
    if (entry < load_begin || entry >= load_begin + image_length) {
        error = "the start address CS:IP lies outside the program";
        return false;
    }
    return true;
}
