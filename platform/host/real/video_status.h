// The colour adapter's status port, which the host platform emulates: the
// screen routines' retrace wait is answered "in retrace" (bit 3 set) at once
// and never reaches the real port.
#pragma once

#include <stdint.h>

constexpr uint16_t PC_VIDEO_STATUS_PORT = 0x3DA;
constexpr uint8_t PC_VIDEO_STATUS_RETRACE = 0x08;
