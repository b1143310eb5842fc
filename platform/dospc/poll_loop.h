// Poll loops of 16-bit real-mode code (poll_loop.cpp): a straight run of
// instructions that reads one port, tests, and jumps back to its first
// instruction, storing nothing and touching nothing but a few registers.
// Recognised by what each instruction does, and run pass by pass on a copy
// of the registers, so that the emulated CPU can make many passes in one
// step with the port's reads made at once.
#pragma once

#include <cstdint>

// The longest loop taken, in instructions and in bytes.
constexpr uint8_t POLL_LOOP_MAX_INSTRUCTIONS = 16;
constexpr uint8_t POLL_LOOP_MAX_BYTES = 64;

enum class PollOp : uint8_t {
    in_al_dx,   // IN AL, DX
    test_imm,   // TEST r8, imm8
    add_imm,    // ADD r, imm
    cmp_imm,    // CMP r, imm
    load,       // MOV r, [disp16] (DS)
    exit_jump,  // Jcc out of the loop: the loop goes on while it is not taken
    back_jump,  // Jcc or JMP to the loop's first instruction, its last one
};

struct PollStep {
    PollOp op;
    uint8_t reg;       // register number as the CPU encodes it (0 AX, 1 CX, 2 DX, 3 BX...)
    uint8_t width;     // operand bits: 8, 16 or 32
    uint8_t cond;      // Jcc condition (the opcode's low four bits); 0xFF: JMP
    uint32_t operand;  // immediate, or the load's offset
};

struct PollLoop {
    PollStep steps[POLL_LOOP_MAX_INSTRUCTIONS];
    uint8_t count;
    uint8_t reads;  // IN instructions a pass
    uint8_t jumps;  // jumps a pass: each ends a block of the emulator
};

// The loop whose first instruction is at bytes[0] (POLL_LOOP_MAX_BYTES +
// 15 of them readable), at offset ip of its code segment; false when the
// code there is not such a loop. Each jump's flags come from an
// instruction of the same pass, so the flags at the loop's start are not
// used by it.
bool poll_loop_decode(const uint8_t* bytes, uint16_t ip, PollLoop& loop);

// The registers a pass works on: EAX to EDI in the CPU's order.
struct PollRegisters {
    uint32_t r[8];
};

// What the loop's loads read, read once: the loop stores nothing, so they
// read the same in every pass.
struct PollLoads {
    uint32_t value[POLL_LOOP_MAX_INSTRUCTIONS];
};
// load gives the word or double word at an offset of DS.
void poll_loop_load(const PollLoop& loop, uint32_t (*load)(uint16_t offset, uint8_t width),
                    PollLoads& loads);

// Runs one pass on registers, each read of the port giving value. False,
// with registers untouched, when the pass would leave the loop or read
// another port than port.
bool poll_loop_pass(const PollLoop& loop, PollRegisters& registers, uint16_t port, uint8_t value,
                    const PollLoads& loads);

// Runs up to most passes on registers, each read of the port giving value,
// and returns how many it ran: the first two one by one, the rest at once
// where what each pass does follows from those two. Stops before a pass
// that would leave the loop or read another port.
uint64_t poll_loop_run(const PollLoop& loop, PollRegisters& registers, uint16_t port, uint8_t value,
                       const PollLoads& loads, uint64_t most);

// The port the loop's first read reads when a pass starts on registers:
// DX as the instructions before that read leave it.
uint16_t poll_loop_port(const PollLoop& loop, const PollRegisters& registers,
                        const PollLoads& loads);
