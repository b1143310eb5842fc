// The mask watches (mask_watches.cpp): a code hook on each instruction that
// changes the interrupt mask, and on each coprocessor instruction, added as
// the emulator translates the block that holds it.
#pragma once

#include <cstdint>

// A block of instructions as Unicorn translated it (begin and length in
// bytes, linear; its instruction count), before it first runs: the
// instructions dospc acts on are watched. Where a watch is added, the
// emulation stops before the block runs, to go on with it translated anew.
void watches_scan_block(uint32_t begin, uint32_t length, uint32_t instructions);
// The watches' hooks added again, to an emulator opened anew; false when
// the emulator refuses one.
bool watches_hook_again();
// How many watches were dropped so far (past the table's bound, with what
// was translated under them): a block scanned before may need a scan again.
uint64_t watches_dropped();
