// The poll heads: the blocks that start a poll loop (poll_loop.h), and the
// passes made there many at a time.
#include "poll_heads.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "cpu.h"
#include "cpu_engine.h"
#include "instruction_decode.h"
#include "pc_ports.h"
#include "poll_loop.h"

namespace {

constexpr uint32_t FLAG_TRAP = 0x0100;
constexpr uint32_t DR7_BREAKPOINTS_ENABLED = 0xFF;  // L0, G0 to L3, G3

// Poll loops are run many passes at a time: where a translated block starts
// a loop that reads a port and tests it (poll_loop.h), the block hook asks
// the port layer how many of the coming reads return the same value and
// makes the passes those reads allow in one step, at most
// POLL_READS_PER_STEP reads and never so many that a look of the CPU or the
// port layer (the high halves, the hang bound, pacing, the terminal view)
// would have come among them. The emulator then runs the next pass itself.
// A loop that made few passes at a time (it leaves the loop soon, or its
// registers do not let the passes be made at once) is tried again only
// after a number of its blocks that doubles each time, up to
// POLL_BACK_OFF_MAX: a wait that gives up by the clock (a call of the BIOS
// each pass) costs no attempt a pass.
constexpr uint64_t POLL_READS_PER_STEP = 4096;
constexpr uint64_t POLL_FEW_PASSES = 8;
constexpr uint32_t POLL_BACK_OFF_MAX = 1024;
struct PollBackOff {
    uint32_t wait;  // visits of the head left before the next attempt
    uint32_t next;  // the wait after the next attempt that makes few passes
};
struct PollHeads {
    uint32_t head[POLL_HEADS_MAX];  // linear addresses of the loops' first instructions
    PollBackOff back_off[POLL_HEADS_MAX];
    size_t count = 0;
    size_t next = 0;       // the one replaced next, once the table is full
    uint32_t ds_base = 0;  // DS of the loop being run, for its loads
};
PollHeads heads;

uint32_t poll_load(uint16_t offset, uint8_t width) {
    uint32_t value = 0;
    for (uint8_t i = 0; i < width / 8; ++i)
        value |= static_cast<uint32_t>(guest_byte_at(heads.ds_base + offset + i)) << (8 * i);
    return value;
}

// The loop at head (a linear address) in the code segment at cs_base, from
// the bytes in memory now; false when it is none.
bool poll_loop_at(uint32_t head, uint32_t cs_base, PollLoop& loop) {
    const uint32_t ip = head - cs_base;
    if (ip + POLL_LOOP_MAX_BYTES + MAX_INSTRUCTION_BYTES > 0x10000) return false;
    uint8_t bytes[POLL_LOOP_MAX_BYTES + MAX_INSTRUCTION_BYTES];
    for (uint32_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = guest_byte_at(head + i);
    return poll_loop_decode(bytes, static_cast<uint16_t>(ip), loop);
}

}  // namespace

void poll_heads_note(uint32_t begin) {
    PollLoop loop;
    if (!poll_loop_at(begin, uint32_t{cpu_get(Register::cs)} << 4, loop)) return;
    for (size_t i = 0; i < heads.count; ++i) {
        if (heads.head[i] == begin) return;
    }
    size_t slot = heads.count;
    if (heads.count < POLL_HEADS_MAX) {
        ++heads.count;
    } else {
        slot = heads.next;
        heads.next = (heads.next + 1) % POLL_HEADS_MAX;
    }
    heads.head[slot] = begin;
    heads.back_off[slot] = {0, 1};
}

namespace {

// At the first instruction of a poll loop: the passes made in one step,
// within the budget; what they made.
PollMade run_poll_passes(uint32_t head, const PollBudget& budget) {
    int which[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX,    UC_X86_REG_EBX,
                   UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI,    UC_X86_REG_EDI,
                   UC_X86_REG_CS,  UC_X86_REG_DS,  UC_X86_REG_EFLAGS, UC_X86_REG_DR7};
    PollRegisters registers{};
    uint16_t cs = 0;
    uint16_t ds = 0;
    uint32_t eflags = 0;
    uint32_t dr7 = 0;
    void* into[] = {&registers.r[0],
                    &registers.r[1],
                    &registers.r[2],
                    &registers.r[3],
                    &registers.r[4],
                    &registers.r[5],
                    &registers.r[6],
                    &registers.r[7],
                    &cs,
                    &ds,
                    &eflags,
                    &dr7};
    uc_reg_read_batch(cpu_engine(), which, into, 12);
    // The passes are made at once only where a 386 making them one by one
    // does nothing but what the loop's instructions do (poll_loop.h: no
    // store, no instruction but its few, flags set before they are read).
    // What the shortcut does not model, so that the emulator runs the loop
    // itself where any of it holds: the trap flag (a debug exception after
    // every instruction), a breakpoint enabled in DR7 (a debug exception at
    // an instruction or at the loop's load). No hardware interrupt reaches
    // this virtual PC, so the interrupt flag changes nothing.
    if ((eflags & FLAG_TRAP) != 0 || (dr7 & DR7_BREAKPOINTS_ENABLED) != 0) return {};
    PollLoop loop;
    if (!poll_loop_at(head, uint32_t{cs} << 4, loop)) return {};
    heads.ds_base = uint32_t{ds} << 4;
    PollLoads loads;
    poll_loop_load(loop, poll_load, loads);
    const uint16_t port = poll_loop_port(loop, registers, loads);
    // The loop writes neither ESP nor EBP: the checks of their high halves
    // among the reads would find what a check finds now. Where that is a
    // fault, the reads stop short of the next check, which reports it.
    const bool clean = (registers.r[4] >> 16) == 0 && (registers.r[5] >> 16) == 0;
    const uint64_t most = clean ? POLL_READS_PER_STEP : budget.accesses_before_check - 1;
    uint8_t value = 0;
    const uint64_t reads = pc_port_in_unchanged(port, most, value);
    uint64_t most_passes = reads / loop.reads;
    if (loop.jumps != 0)
        most_passes = std::min<uint64_t>(most_passes, budget.blocks_left / loop.jumps);
    const uint64_t passes = poll_loop_run(loop, registers, port, value, loads, most_passes);
    if (passes == 0) return {};
    // ESP and EBP are never written by a poll loop.
    int written[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                     UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI};
    void* from[] = {&registers.r[0], &registers.r[1], &registers.r[2],
                    &registers.r[3], &registers.r[6], &registers.r[7]};
    uc_reg_write_batch(cpu_engine(), written, from, 6);
    const PollMade step{passes, passes * loop.reads, passes * loop.jumps, passes * loop.count};
    pc_port_in_repeat(port, step.reads);
    return step;
}

// A visit of the loop at heads.head[slot].
PollMade at_poll_head(size_t slot, const PollBudget& budget) {
    PollBackOff& back_off = heads.back_off[slot];
    if (back_off.wait != 0) {
        --back_off.wait;
        return {};
    }
    const PollMade step = run_poll_passes(heads.head[slot], budget);
    if (step.passes >= POLL_FEW_PASSES) {
        back_off.next = 1;
        return step;
    }
    back_off.wait = back_off.next;
    back_off.next = std::min(back_off.next * 2, POLL_BACK_OFF_MAX);
    return step;
}

}  // namespace

PollMade poll_heads_visit(uint32_t address, const PollBudget& budget) {
    for (size_t i = 0; i < heads.count; ++i) {
        if (heads.head[i] == address) return at_poll_head(i, budget);
    }
    return {};
}

size_t poll_heads_list(uint32_t* into) {
    for (size_t i = 0; i < heads.count; ++i)
        into[i] = heads.head[i];
    return heads.count;
}
