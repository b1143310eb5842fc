// The emulator engine under the CPU's parts (cpu_engine.cpp): the Unicorn
// engine the CPU runs on, the place of an instruction in text, and the stop
// that has a block translated anew before it runs. For cpu.cpp, the mask
// watches (mask_watches.cpp) and the poll heads (poll_heads.cpp); the
// services use cpu.h.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>

// The engine open now; nullptr before the first open and while it is
// opened anew.
uc_engine* cpu_engine();
void cpu_engine_set(uc_engine* engine);

// "SSSS:OOOO".
std::string cpu_position_of(uint16_t segment, uint16_t offset);

// Stops the emulation so that what was translated before a watch was
// added is translated anew: cpu_run goes on at CS:IP.
void cpu_translate_again();
// The same, asked for at the start of the block at address, before it
// runs: the emulator keeps IP up to date only where it leaves its chain of
// blocks, so cpu_run sets IP to that block's start itself.
void cpu_translate_again_at(uint32_t address);
// Whether the emulation was stopped to go on, and where (0: at CS:IP);
// cleared.
bool cpu_take_translate_again(uint32_t& resume_at);
bool cpu_translating_again();
