// dospc: the virtual PC of the host build with an emulated 386 for a CPU, so
// that the very DOS .EXE files we ship run against the simulated board. The
// CPU is Unicorn's; memory is one host array of 1 MiB; the ports, the screen,
// the keys, the files, pacing and the trace are the host platform's own
// (platform/host, sim/); the DOS and BIOS services the programs call are
// answered here with DOS and BIOS semantics on top of them.
#pragma once

#include <csignal>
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
// The emulated CPU sees one host array of 1 MiB, but for the two pages of
// text video memory at 0xB0000 and 0xB8000: both are the host screen's own
// video memory (host_screen.h), as on the host build.
constexpr uint32_t GUEST_MEMORY_BYTES = 0x100000;
constexpr uint16_t MEMORY_TOP_SEGMENT = 0xA000;
constexpr uint32_t VIDEO_MONOCHROME = 0xB0000;
constexpr uint32_t VIDEO_COLOUR = 0xB8000;
extern uint8_t guest_memory[GUEST_MEMORY_BYTES];

// The byte of guest memory at a linear address (wrapping at 1 MiB, as on a
// real-mode PC with A20 off), as the emulated CPU sees it.
uint8_t& guest_byte_at(uint32_t address);
// The same at segment:offset, the offset wrapping at 64 KiB.
inline uint8_t& guest_byte(uint16_t segment, uint16_t offset) {
    return guest_byte_at((static_cast<uint32_t>(segment) << 4) + offset);
}

// ---- Loading (exe_loader.cpp) -----------------------------------------------

// The program segment prefix of the one program; the image follows it, at
// a 4 KiB page (0x8000), so that code and data of our programs lie on pages
// of their own (platform/dos/dos_exe.ld).
constexpr uint16_t PSP_SEGMENT = 0x07F0;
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
// host directory. The program stays in the folder dospc runs in: a name with
// a drive, one from the root (a leading '\\') or one whose ".." climbs out
// of the folder is refused as DOS refuses a path it cannot find.
enum class DosName : uint8_t { found, file_not_found, path_not_found };
DosName dos_name_to_host(const std::string& dos_name, std::string& host_name);

// ---- The program (dospc.cpp) ------------------------------------------------

// dospc's command line: loads the .EXE, starts the host platform, runs it.
// Returns only when something is refused (with the status to end with).
int dospc_main(int argc, char** argv);

// ---- The CPU (cpu.cpp) ------------------------------------------------------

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
// Three registers in one call of the emulator (the tick count's answer).
void cpu_set_ax_cx_dx(uint16_t ax, uint16_t cx, uint16_t dx);
// Linear address of the instruction that raised the interrupt being answered.
std::string cpu_position();
// A service wrote these bytes of guest memory: what the emulator translated
// there is dropped, and a CLI or STI among them is watched.
void cpu_memory_written(uint32_t address, uint32_t length);

// Sets the CPU up for the loaded program and runs it until it ends through
// DOS (the process exits with its status) or the virtual PC stops it. The
// services are answered from the emulator's interrupt hook, inside the
// emulation, which goes on where the service leaves CS:IP.
[[noreturn]] void cpu_run(const ExeStart& start);

// Ends the run because of a fault: both supply level registers of the
// simulated board are written 0, the terminal is restored, the message goes
// to stderr and the process ends with STATUS_RUN_STOPPED.
[[noreturn]] void stop_run(const std::string& message);
// Ends the run at a service the virtual PC does not offer.
[[noreturn]] void stop_unhandled(uint8_t number);

// Writes 0 to the supply level registers of the simulated board.
void supplies_off();

// ---- BIOS calls (bios_calls.cpp) --------------------------------------------

// INT 10h (video), 11h (equipment list), 1Ah (time of day), with the AX
// they were called with.
void answer_video(uint16_t ax);
void answer_equipment();
void answer_time(uint16_t ax);

// ---- DOS calls (dos_calls.cpp) ----------------------------------------------

// Set up once after the host platform started: what standard input and
// output are (the console or a file).
void dos_calls_start();
// INT 21h.
void answer_dos();
// Any other call than a 3Fh read of standard input ends the line that such
// reads are taking one byte at a time.
void dos_line_ends();

// ---- Ctrl-C (dos_break.cpp) ---------------------------------------------------

// DOS break handling: the program's INT 23h runs at its next DOS call after
// Ctrl-C (SIGINT), as DOS does. Set up once after the host platform started.
void break_handling_start();
// Ctrl-C has come and the program's INT 23h has not run yet.
extern volatile std::sig_atomic_t dos_break_seen;
inline bool break_pending() {
    return dos_break_seen != 0;
}
// Called by the CPU at every block while a break is pending: a program that
// has made no DOS call for a second since is ended, as the host build ends
// on Ctrl-C (supplies off, status 128 + SIGINT).
void break_check_deadline();
// Runs the program's INT 23h in place of the DOS call being answered.
void run_break_handler();
