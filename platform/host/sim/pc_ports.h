// Port I/O of the host build with the simulated board: each access goes to
// the virtual PC, which advances its clock by one I/O access time.
#pragma once

#include <stdint.h>

uint8_t pc_port_in(uint16_t port);
void pc_port_out(uint16_t port, uint8_t value);
void pc_interrupts_mask();
void pc_interrupts_unmask();
