// Port I/O of the test build of the real-card port layer: the grant is a
// stand-in and the ports are served by the simulated board. An access to a
// port outside the granted window goes where the fault of the real build
// goes, so the claim, the privilege drop and a stray access run as they do
// on the card.
#pragma once

#include <stdint.h>

#include "video_status.h"

uint8_t pc_port_in(uint16_t port);
void pc_port_out(uint16_t port, uint8_t value);
void pc_interrupts_mask();
void pc_interrupts_unmask();
