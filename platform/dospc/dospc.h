// dospc: the virtual PC of the host build with an emulated 386 for a CPU, so
// that the very DOS .EXE files we ship run against the simulated board. The
// CPU is Unicorn's; memory is one host array of 1 MiB; the ports, the screen,
// the keys, the files, pacing and the trace are the host platform's own
// (platform/host, sim/); the DOS and BIOS services the programs call are
// answered here with DOS and BIOS semantics on top of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Exit statuses of dospc itself, apart from the DOS program's own: usage or
// a TREVIK_* setting refused (as the host programs do), the .EXE refused,
// the run stopped by the virtual PC (a fault of the program or the emulator).
constexpr int STATUS_USAGE = 2;
constexpr int STATUS_EXE_REFUSED = 126;
constexpr int STATUS_RUN_STOPPED = 125;

// Real-mode memory: 640 KiB of RAM below the video memory at segment 0xA000.
constexpr uint32_t GUEST_MEMORY_BYTES = 0x100000;
constexpr uint16_t MEMORY_TOP_SEGMENT = 0xA000;
extern uint8_t guest_memory[GUEST_MEMORY_BYTES];

// A byte of guest memory at segment:offset, the offset wrapping at 64 KiB and
// the address at 1 MiB as on a real-mode PC with A20 off.
inline uint8_t& guest_byte(uint16_t segment, uint16_t offset) {
    return guest_memory[((static_cast<uint32_t>(segment) << 4) + offset) &
                        (GUEST_MEMORY_BYTES - 1)];
}

// ---- Loading (exe_loader.cpp) -----------------------------------------------

// The program segment prefix of the one program; the image follows it.
constexpr uint16_t PSP_SEGMENT = 0x0800;
constexpr uint16_t ENVIRONMENT_SEGMENT = 0x0700;

struct ExeStart {
    uint16_t code_segment;
    uint16_t instruction_pointer;
    uint16_t stack_segment;
    uint16_t stack_pointer;
    uint32_t image_begin;  // linear address and length of the load module
    uint32_t image_length;
};

// Loads an MZ .EXE (the whole file in bytes) as DOS does: the load module at
// the segment after the PSP with its relocations applied, the PSP with the
// command tail (at most 126 characters), CS:IP and SS:SP from the header.
// False with a message when the file is not an .EXE or its header does not
// fit the file or the memory.
bool exe_load(const std::string& file, const std::string& command_tail, ExeStart& start,
              std::string& error);

// ---- DOS file names (dos_names.cpp) -----------------------------------------

// The host file a DOS program means by a name, as DOS sees names: case does
// not count, blanks pad the name and the extension, which are cut to 8 and 3
// characters; '\' separates directories. Matched against the entries of the
// host directory; empty when no entry matches or the name is not a valid DOS
// name.
std::string dos_name_to_host(const std::string& dos_name);

// ---- The program (dospc.cpp) ------------------------------------------------

// dospc's command line: loads the .EXE, starts the host platform, runs it.
// Returns only when something is refused (with the status to end with).
int dospc_main(int argc, char** argv);

// ---- The CPU (machine.cpp) --------------------------------------------------

// What the run has done so far, for the benchmark (bench/dospc_rate.cpp).
struct CpuFigures {
    uint64_t port_accesses;
    uint64_t blocks;
    uint64_t calls;         // interrupts answered: DOS and BIOS calls
    uint64_t instructions;  // counted only with cpu_count_instructions
};
extern CpuFigures cpu_figures;
// Counts every instruction with a hook on each, which slows the emulation
// down several times: for the benchmark's instruction figure only.
extern bool cpu_count_instructions;

// Registers the services read and write: the 16-bit ones and the segments.
enum class Register : uint8_t { ax, bx, cx, dx, si, di, bp, sp, ds, es, cs, ss, ip, flags };
uint16_t cpu_get(Register which);
void cpu_set(Register which, uint16_t value);
void cpu_set_carry(bool carry);
// Linear address of the instruction that raised the interrupt being answered.
std::string cpu_position();

// Sets the CPU up for the loaded program and runs it until it ends through
// DOS (the process exits with its status) or the virtual PC stops it.
[[noreturn]] void cpu_run(const ExeStart& start);

// Ends the run because of a fault: both supply level registers of the
// simulated board are written 0, the terminal is restored, the message goes
// to stderr and the process ends with STATUS_RUN_STOPPED.
[[noreturn]] void stop_run(const std::string& message);

// ---- Services (services.cpp) ------------------------------------------------

// Guest text video memory and the host screen's cells: the programs' own
// stores reach the host screen before a service runs, and what a service
// drew reaches guest memory after it.
void screen_from_guest();
void screen_to_guest();

// Answers interrupt number (an INT instruction or a CPU exception); IP is
// past the INT instruction. Ends the run through stop_run when the service
// is not one the virtual PC offers.
void answer_interrupt(uint8_t number);

// DOS break handling: the program's INT 23h runs at its next DOS call after
// Ctrl-C (SIGINT), as DOS does. Set up once after the host platform started.
void break_handling_start();
// Writes 0 to the supply level registers of the simulated board.
void supplies_off();
