// The poll heads (poll_heads.cpp): the blocks that start a poll loop, where
// the block hook has the passes that the port's coming reads allow made in
// one step.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t POLL_HEADS_MAX = 8;

// What a step may make: reads before the next check of the high halves of
// ESP and EBP, blocks before the hang bound.
struct PollBudget {
    uint32_t accesses_before_check;
    uint64_t blocks_left;
};
// What a step made: passes, port reads, blocks and instructions.
struct PollMade {
    uint64_t passes;
    uint64_t reads;
    uint64_t blocks;
    uint64_t instructions;
};

// A block just translated, at a linear address, that may start a poll loop
// (it is looked at before it runs): kept among the heads if it does, the
// oldest dropped past POLL_HEADS_MAX.
void poll_heads_note(uint32_t begin);
// At the start of the block at address: if it heads a poll loop, the
// passes made in one step, registers and port layer brought up to them.
PollMade poll_heads_visit(uint32_t address, const PollBudget& budget);
// The heads' addresses (at most POLL_HEADS_MAX); returns how many.
size_t poll_heads_list(uint32_t* into);
