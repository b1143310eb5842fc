// Port I/O of the host build with the simulated board: each access goes to
// the virtual PC, which advances its clock by one I/O access time.
#pragma once

#include <stdint.h>

uint8_t pc_port_in(uint16_t port);
void pc_port_out(uint16_t port, uint8_t value);
void pc_interrupts_mask();
void pc_interrupts_unmask();

// Back-to-back reads of one port made in one step, for the emulated CPU's
// poll loops: how many of the coming reads (at most `most`) return the
// value the first one returns, and those reads made. The count stops short
// of the next look of the port layer (pacing, the terminal view), so that
// each look comes at the access it comes at one by one.
uint64_t pc_port_in_unchanged(uint16_t port, uint64_t most, uint8_t& value);
void pc_port_in_repeat(uint16_t port, uint64_t count);
