// Instruction lengths of 16-bit real-mode code: the prefixes, the opcode
// (one byte, or two after 0Fh), the ModR/M byte with its SIB byte and
// displacement, and the immediate. The operand-size prefix (66h) makes the
// word operands 32-bit, the address-size prefix (67h) the addressing 32-bit.
#include "instruction_decode.h"

namespace {

constexpr uint8_t OPCODE_TWO_BYTE = 0x0F;
constexpr uint8_t PREFIX_OPERAND_SIZE = 0x66;
constexpr uint8_t PREFIX_ADDRESS_SIZE = 0x67;

// What follows an opcode besides the ModR/M byte and its address.
enum Immediate : uint8_t {
    none,
    byte,         // 8 bits
    word,         // 16 bits
    operand,      // 16 bits, or 32 with the operand-size prefix
    far_pointer,  // an operand-size offset and a 16-bit segment
    address,      // an address-size offset (MOV AL, [moffs])
    enter,        // 16 bits and 8 bits
    group_f6,     // a byte for TEST (reg field 0 or 1) only
    group_f7,     // an operand for TEST (reg field 0 or 1) only
};

struct Form {
    bool modrm;
    Immediate immediate;
    bool known;
};

bool is_prefix(uint8_t byte) {
    switch (byte) {
        case 0x26:
        case 0x2E:
        case 0x36:
        case 0x3E:
        case 0x64:
        case 0x65:
        case PREFIX_OPERAND_SIZE:
        case PREFIX_ADDRESS_SIZE:
        case 0xF0:
        case 0xF2:
        case 0xF3:
            return true;
        default:
            return false;
    }
}

// The one-byte opcodes (the prefixes and 0Fh never reach here).
Form one_byte_form(uint8_t opcode) {
    if (opcode < 0x40) {
        // ALU rows: r/m with reg both ways, then AL or AX with an immediate;
        // the rest (segment pushes and pops, DAA, AAA...) take nothing.
        switch (opcode & 0x07) {
            case 0:
            case 1:
            case 2:
            case 3:
                return {true, none, true};
            case 4:
                return {false, byte, true};
            case 5:
                return {false, operand, true};
            default:
                return {false, none, true};
        }
    }
    if (opcode < 0x60) return {false, none, true};  // INC, DEC, PUSH, POP of a register
    if (opcode >= 0x70 && opcode < 0x80) return {false, byte, true};  // Jcc short
    if (opcode >= 0x84 && opcode < 0x90) return {true, none, true};   // TEST..POP r/m
    if (opcode >= 0x90 && opcode < 0xA0) {
        if (opcode == 0x9A) return {false, far_pointer, true};  // CALL far
        return {false, none, true};
    }
    if (opcode >= 0xA0 && opcode < 0xA4) return {false, address, true};  // MOV moffs
    if (opcode >= 0xB0 && opcode < 0xB8) return {false, byte, true};     // MOV r8, imm
    if (opcode >= 0xB8 && opcode < 0xC0) return {false, operand, true};  // MOV r, imm
    if (opcode >= 0xD8 && opcode < 0xE0) return {true, none, true};      // escape (x87)
    switch (opcode) {
        case 0x60:
        case 0x61:
        case 0x6C:
        case 0x6D:
        case 0x6E:
        case 0x6F:
        case 0xA4:
        case 0xA5:
        case 0xA6:
        case 0xA7:
        case 0xAA:
        case 0xAB:
        case 0xAC:
        case 0xAD:
        case 0xAE:
        case 0xAF:
        case 0xC3:
        case 0xC9:
        case 0xCB:
        case 0xCC:
        case 0xCE:
        case 0xCF:
        case 0xD6:
        case 0xD7:
        case 0xEC:
        case 0xED:
        case 0xEE:
        case 0xEF:
        case 0xF1:
        case 0xF4:
        case 0xF5:
        case 0xF8:
        case 0xF9:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFD:
            return {false, none, true};
        case 0x62:
        case 0x63:
        case 0xC4:
        case 0xC5:
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3:
        case 0xFE:
        case 0xFF:
            return {true, none, true};
        case 0x68:
        case 0xA9:
        case 0xE8:
        case 0xE9:
            return {false, operand, true};
        case 0x69:
        case 0x81:
        case 0xC7:
            return {true, operand, true};
        case 0x6A:
        case 0xA8:
        case 0xCD:
        case 0xD4:
        case 0xD5:
        case 0xE0:
        case 0xE1:
        case 0xE2:
        case 0xE3:
        case 0xE4:
        case 0xE5:
        case 0xE6:
        case 0xE7:
        case 0xEB:
            return {false, byte, true};
        case 0x6B:
        case 0x80:
        case 0x82:
        case 0x83:
        case 0xC0:
        case 0xC1:
        case 0xC6:
            return {true, byte, true};
        case 0xC2:
        case 0xCA:
            return {false, word, true};
        case 0xC8:
            return {false, enter, true};
        case 0xEA:
            return {false, far_pointer, true};
        case 0xF6:
            return {true, group_f6, true};
        case 0xF7:
            return {true, group_f7, true};
        default:
            return {false, none, false};
    }
}

// The two-byte opcodes of the 386 and 486 (after 0Fh), and the few later
// ones a 16-bit program may use (CPUID, RDTSC, CMOVcc).
Form two_byte_form(uint8_t opcode) {
    if (opcode >= 0x40 && opcode < 0x50) return {true, none, true};      // CMOVcc
    if (opcode >= 0x80 && opcode < 0x90) return {false, operand, true};  // Jcc near
    if (opcode >= 0x90 && opcode < 0xA0) return {true, none, true};      // SETcc
    if (opcode >= 0xC8) return {false, none, true};                      // BSWAP
    switch (opcode) {
        case 0x00:
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:
        case 0xA3:
        case 0xA5:
        case 0xAB:
        case 0xAD:
        case 0xAF:
        case 0xB0:
        case 0xB1:
        case 0xB2:
        case 0xB3:
        case 0xB4:
        case 0xB5:
        case 0xB6:
        case 0xB7:
        case 0xBB:
        case 0xBC:
        case 0xBD:
        case 0xBE:
        case 0xBF:
        case 0xC0:
        case 0xC1:
            return {true, none, true};
        case 0x06:
        case 0x08:
        case 0x09:
        case 0x0B:
        case 0x31:
        case 0xA0:
        case 0xA1:
        case 0xA2:
        case 0xA8:
        case 0xA9:
            return {false, none, true};
        case 0xA4:
        case 0xAC:
        case 0xBA:
            return {true, byte, true};
        default:
            return {false, none, false};
    }
}

// Bytes of the ModR/M byte with its SIB byte and displacement.
uint8_t address_bytes(const uint8_t* modrm, bool address_32) {
    const uint8_t mod = *modrm >> 6;
    const uint8_t rm = *modrm & 0x07;
    if (mod == 3) return 1;
    if (!address_32) {
        if (mod == 0) return rm == 6 ? 3 : 1;
        return mod == 1 ? 2 : 3;
    }
    uint8_t length = 1;
    uint8_t base = rm;
    if (rm == 4) {
        ++length;  // the SIB byte
        base = modrm[1] & 0x07;
    }
    if (mod == 0) return base == 5 ? length + 4 : length;
    return mod == 1 ? length + 1 : length + 4;
}

uint8_t immediate_bytes(Immediate immediate, uint8_t modrm, bool operand_32, bool address_32) {
    const uint8_t operand_bytes = operand_32 ? 4 : 2;
    const bool test_form = ((modrm >> 3) & 0x07) < 2;
    switch (immediate) {
        case none:
            return 0;
        case byte:
            return 1;
        case word:
            return 2;
        case operand:
            return operand_bytes;
        case far_pointer:
            return static_cast<uint8_t>(operand_bytes + 2);
        case address:
            return address_32 ? 4 : 2;
        case enter:
            return 3;
        case group_f6:
            return test_form ? 1 : 0;
        case group_f7:
            return test_form ? operand_bytes : 0;
    }
    return 0;
}

InstructionKind kind_of(uint8_t opcode) {
    if ((opcode >= 0xD8 && opcode < 0xE0) || opcode == 0x9B) return InstructionKind::x87;
    switch (opcode) {
        case 0xFA:
            return InstructionKind::cli;
        case 0xFB:
            return InstructionKind::sti;
        case 0x9D:
            return InstructionKind::popf;
        case 0xCF:
            return InstructionKind::iret;
        default:
            return InstructionKind::other;
    }
}

}  // namespace

DecodedInstruction instruction_kind(const uint8_t* bytes) {
    bool operand_32 = false;
    uint8_t at = 0;
    while (at < MAX_INSTRUCTION_BYTES - 1 && is_prefix(bytes[at])) {
        if (bytes[at] == PREFIX_OPERAND_SIZE) operand_32 = true;
        ++at;
    }
    return {static_cast<uint8_t>(at + 1), kind_of(bytes[at]), operand_32};
}

DecodedInstruction decode_instruction(const uint8_t* bytes) {
    bool operand_32 = false;
    bool address_32 = false;
    uint8_t at = 0;
    while (at < MAX_INSTRUCTION_BYTES && is_prefix(bytes[at])) {
        if (bytes[at] == PREFIX_OPERAND_SIZE) operand_32 = true;
        if (bytes[at] == PREFIX_ADDRESS_SIZE) address_32 = true;
        ++at;
    }
    // Room for the longest opcode with ModR/M, SIB, displacement and
    // immediate after the prefixes; a longer instruction faults on a 386.
    constexpr uint8_t LONGEST_BODY = 12;
    if (at > MAX_INSTRUCTION_BYTES - LONGEST_BODY) return {0, InstructionKind::other, operand_32};
    const uint8_t opcode = bytes[at];
    const InstructionKind kind = kind_of(opcode);
    ++at;
    Form form{};
    if (opcode == OPCODE_TWO_BYTE) {
        form = two_byte_form(bytes[at]);
        ++at;
    } else {
        form = one_byte_form(opcode);
    }
    if (!form.known) return {0, kind, operand_32};
    const uint8_t modrm = form.modrm ? bytes[at] : 0;
    if (form.modrm) at = static_cast<uint8_t>(at + address_bytes(bytes + at, address_32));
    at = static_cast<uint8_t>(at + immediate_bytes(form.immediate, modrm, operand_32, address_32));
    if (at > MAX_INSTRUCTION_BYTES) return {0, kind, operand_32};
    return {at, kind, operand_32};
}
