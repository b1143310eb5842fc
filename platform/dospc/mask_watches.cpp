// The mask watches: the instructions that change the interrupt mask (CLI,
// STI, POPF, IRET) and the coprocessor's, each watched by a code hook where
// it stands, so that the trace shows the mask as the program changes it and
// an x87 instruction stops the run.
#include "mask_watches.h"

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>

#include "cpu.h"
#include "cpu_engine.h"
#include "instruction_decode.h"
#include "pc_services.h"

namespace {

constexpr uint16_t FLAG_INTERRUPT = 0x0200;

// The instructions that change the interrupt mask, and the coprocessor's,
// are watched where they stand: a code hook on each one's address, added
// when Unicorn translates a block holding it. Their number is bounded: past
// WATCHES_MAX the oldest watch is dropped with what was translated under it,
// so that a block holding its instruction is translated and watched anew.
constexpr size_t WATCHES_MAX = 512;
struct Watch {
    uint32_t begin;  // linear addresses of the instructions, end included
    uint32_t end;
    uc_hook handle;
};
struct Watches {
    Watch table[WATCHES_MAX];
    size_t count = 0;
    size_t next_dropped = 0;  // the oldest, once the table is full
    uint64_t dropped = 0;     // watches dropped so far
};
Watches watches;

// The word at SS:SP + offset, the offset wrapping at 64 KiB as the stack's.
uint16_t stack_word(uint16_t offset) {
    const uint16_t ss = cpu_get(Register::ss);
    const uint16_t at = static_cast<uint16_t>(cpu_get(Register::sp) + offset);
    return static_cast<uint16_t>(guest_byte(ss, at) | guest_byte(ss, static_cast<uint16_t>(at + 1))
                                                          << 8);
}

// An instruction about to load FLAGS from the stack: the mask follows the
// interrupt flag it loads.
void mask_follows(uint16_t flags_loaded) {
    const bool masked = (cpu_get(Register::flags) & FLAG_INTERRUPT) == 0;
    const bool masked_after = (flags_loaded & FLAG_INTERRUPT) == 0;
    if (masked_after && !masked) pc_interrupts_mask();
    if (!masked_after && masked) pc_interrupts_unmask();
}

// Runs before an instruction at a watched address executes: the bytes there
// say what it is now (the program may have written others since).
void on_watched_instruction(uc_engine*, uint64_t address, uint32_t, void*) {
    uint8_t bytes[MAX_INSTRUCTION_BYTES];
    for (uint32_t i = 0; i < MAX_INSTRUCTION_BYTES; ++i)
        bytes[i] = guest_byte_at(static_cast<uint32_t>(address) + i);
    const DecodedInstruction instruction = instruction_kind(bytes);
    switch (instruction.kind) {
        case InstructionKind::cli:
            pc_interrupts_mask();
            return;
        case InstructionKind::sti:
            pc_interrupts_unmask();
            return;
        case InstructionKind::popf:
            mask_follows(stack_word(0));
            return;
        case InstructionKind::iret:  // IP and CS, then FLAGS
            mask_follows(stack_word(instruction.operand_size_prefix ? 8 : 4));
            return;
        case InstructionKind::x87: {
            // The virtual PC has no coprocessor: a program that uses one
            // would fault or wait for ever on such a PC.
            const uint16_t cs = cpu_get(Register::cs);
            stop_run("x87 instruction at " +
                     cpu_position_of(cs, static_cast<uint16_t>(address - (uint64_t{cs} << 4))) +
                     ": this PC has no coprocessor");
        }
        case InstructionKind::other:
            return;
    }
}

bool add_watch_hook(Watch& watch) {
    return uc_hook_add(cpu_engine(), &watch.handle, UC_HOOK_CODE,
                       reinterpret_cast<void*>(on_watched_instruction), nullptr,
                       uint64_t{watch.begin}, uint64_t{watch.end}) == UC_ERR_OK;
}

// Drops a watch: the blocks translated with its hook go with it.
void unwatch(Watch& watch) {
    uc_hook_del(cpu_engine(), watch.handle);
    uc_ctl_remove_cache(cpu_engine(), uint64_t{watch.begin}, uint64_t{watch.end} + 1);
}

// Watches the instructions from begin to end (linear addresses). A block
// translated before the hook existed runs without it: the block is dropped
// and the emulation stopped before it runs, to go on with it translated
// anew (cpu_run).
void watch(uint32_t begin, uint32_t end) {
    for (size_t i = 0; i < watches.count; ++i) {
        if (watches.table[i].begin <= begin && end <= watches.table[i].end) return;
    }
    Watch* slot = &watches.table[watches.count];
    if (watches.count == WATCHES_MAX) {
        slot = &watches.table[watches.next_dropped];
        watches.next_dropped = (watches.next_dropped + 1) % WATCHES_MAX;
        unwatch(*slot);
        ++watches.dropped;
    } else {
        ++watches.count;
    }
    slot->begin = begin;
    slot->end = end;
    if (!add_watch_hook(*slot)) stop_run("emulator: cannot install its hooks");
    uc_ctl_remove_cache(cpu_engine(), uint64_t{begin}, uint64_t{end} + 1);
    cpu_translate_again();
}

// A block of instructions as Unicorn translated it, before it first runs:
// the instructions dospc acts on are watched. Where the decoder cannot
// follow the block to the end that Unicorn found, or the block holds more
// such instructions than WATCHES_PER_BLOCK, every instruction of it is
// watched by one hook: a block never needs more watches than the bound
// leaves it, so it runs once it is translated with them.
}  // namespace

void watches_scan_block(uint32_t begin, uint32_t length, uint32_t instructions) {
    constexpr size_t WATCHES_PER_BLOCK = 4;
    uint32_t found[WATCHES_PER_BLOCK];
    size_t found_count = 0;
    bool whole = false;
    const uint32_t end = begin + length;
    uint32_t at = begin;
    uint32_t decoded = 0;
    while (at < end && !whole) {
        uint8_t bytes[MAX_INSTRUCTION_BYTES];
        for (uint32_t i = 0; i < MAX_INSTRUCTION_BYTES; ++i)
            bytes[i] = guest_byte_at(at + i);
        const DecodedInstruction instruction = decode_instruction(bytes);
        if (instruction.length == 0) break;
        if (instruction.kind != InstructionKind::other) {
            if (found_count == WATCHES_PER_BLOCK)
                whole = true;
            else
                found[found_count++] = at;
        }
        at += instruction.length;
        ++decoded;
    }
    if (whole || at != end || decoded != instructions) {
        watch(begin, end - 1);
        return;
    }
    for (size_t i = 0; i < found_count; ++i)
        watch(found[i], found[i]);
}

bool watches_hook_again() {
    for (size_t i = 0; i < watches.count; ++i) {
        if (!add_watch_hook(watches.table[i])) return false;
    }
    return true;
}

uint64_t watches_dropped() {
    return watches.dropped;
}
