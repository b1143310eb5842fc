// The instructions of 16-bit real-mode code, decoded as far as dospc needs
// them (instruction_decode.cpp): where each one ends, and whether it is one
// the virtual PC acts on when it runs (a change of the interrupt mask, or a
// coprocessor instruction, which this PC has no coprocessor for).
#pragma once

#include <cstdint>

// The longest instruction the CPU takes, prefixes included.
constexpr uint8_t MAX_INSTRUCTION_BYTES = 15;

enum class InstructionKind : uint8_t {
    other,
    cli,
    sti,
    popf,  // POPF, or POPFD with an operand-size prefix
    iret,  // IRET, or IRETD with an operand-size prefix
    x87,   // an escape opcode D8h to DFh, or WAIT (9Bh)
};

struct DecodedInstruction {
    uint8_t length;  // 0: an instruction this decoder does not know
    InstructionKind kind;
    bool operand_size_prefix;  // 32-bit operands
};

// The instruction whose bytes begin at bytes[0] (MAX_INSTRUCTION_BYTES of
// them readable), with its prefixes. Knows the 386's integer instructions.
DecodedInstruction decode_instruction(const uint8_t* bytes);

// What the instruction at bytes[0] is, from its prefixes and its opcode
// alone: also for instructions whose length the decoder does not know.
DecodedInstruction instruction_kind(const uint8_t* bytes);
