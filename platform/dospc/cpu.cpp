// The emulated CPU: Unicorn in 16-bit real mode over the 1 MiB of guest
// memory. Its IN and OUT instructions reach the host platform's ports (the
// simulated board, the trace, pacing), CLI, STI, POPF and IRET its
// interrupt mask (watched as Unicorn translates the code), and
// every INT instruction is answered from the emulator's interrupt hook,
// inside the emulation: a key read may block there, and a service that
// moves CS:IP (the program's break handler) has the emulation go on there.
#include <fcntl.h>
#include <sys/mman.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "cpu.h"
#include "host_screen.h"
#include "instruction_decode.h"
#include "monotonic.h"
#include "pc_ports.h"
#include "pc_services.h"
#include "poll_loop.h"
#include "run_end.h"

alignas(VIDEO_MEMORY_BYTES) uint8_t guest_memory[GUEST_MEMORY_BYTES];
CpuFigures cpu_figures = {};
bool cpu_count_instructions = false;

namespace {

constexpr uint8_t OPCODE_INT = 0xCD;
constexpr uint8_t INT_INVALID_OPCODE = 0x06;
constexpr uint8_t LAST_CPU_EXCEPTION = 0x07;
constexpr const char* CPU_EXCEPTION_NAMES[LAST_CPU_EXCEPTION + 1] = {
    "divide error",         "debug",          "non-maskable interrupt",   "breakpoint", "overflow",
    "bound range exceeded", "invalid opcode", "coprocessor not available"};
struct OneByteInterrupt {
    uint8_t opcode;
    uint8_t number;
};
constexpr OneByteInterrupt ONE_BYTE_INTERRUPTS[] = {{0xF1, 0x01}, {0xCC, 0x03}, {0xCE, 0x04}};
constexpr uint16_t FLAG_CARRY = 0x0001;
constexpr uint16_t FLAG_TRAP = 0x0100;
constexpr uint16_t FLAG_INTERRUPT = 0x0200;
constexpr uint32_t DR7_BREAKPOINTS_ENABLED = 0xFF;  // L0, G0 to L3, G3
// A program that runs this many basic blocks (straight runs of instructions
// up to a jump) without a call to DOS or the BIOS is taken to hang. The
// longest stretch of ours is command 6's batch of pulses: 10 s at the
// slowest I/O time the board allows, some 50 million blocks; at the
// emulator's speed the bound is reached after a few minutes.
constexpr uint64_t BLOCKS_WITHOUT_CALL_BOUND = 1'000'000'000;
// The high halves of ESP and EBP are checked at every call and every this
// many port accesses: reading registers costs as much as an access itself.
constexpr uint32_t ACCESSES_PER_HIGH_HALF_CHECK = 64;

uc_engine* cpu = nullptr;
uint32_t high_half_countdown = 1;  // the first access is checked
CpuServices services{};            // what answers the program's calls (set by cpu_run)
std::string hook_stop_message;     // set by a hook that ended the emulation
uint64_t blocks_at_last_call = 0;  // cpu_figures.blocks at the program's last call
// The linear addresses that every block that ran lies within: what the
// emulator translated comes from there (a service that writes elsewhere
// has no translation to drop).
struct CodeExtent {
    uint32_t begin = GUEST_MEMORY_BYTES;
    uint32_t end = 0;
};
CodeExtent code_extent;
uint64_t block_address = 0;  // linear address of the block running now
uint32_t block_size = 0;     // and its length in bytes

// The instructions that change the interrupt mask, and the coprocessor's,
// are watched where they stand: a code hook on each one's address, added
// when Unicorn translates a block holding it. Their number is bounded: past
// WATCHES_MAX the oldest watch is dropped with what was translated under it,
// so that a block holding its instruction is translated and watched anew.
constexpr size_t WATCHES_MAX = 512;
struct Watch {
    uint32_t begin;  // linear addresses of the instructions, end included
    uint32_t end;
    uc_hook handle;
};
Watch watches[WATCHES_MAX];
size_t watch_count = 0;
size_t next_unwatched = 0;
// The emulation was stopped before a block ran that is to be translated
// again under a watch added for it.
bool translate_again = false;
// Unicorn reports a block it translated (on_block_translated) only where
// it goes to it from another block: not the first block after a stop of
// its loop (the start of a run, an interrupt). That one is scanned as it
// first runs.
bool scan_next_block = true;
constexpr uint32_t PAGE_BYTES = 0x1000;
// A stop asked for at the start of a block, before it runs, so that the
// run goes on there: the emulator keeps IP up to date only where it leaves
// its chain of blocks, so cpu_run sets IP to that block's start itself.
uint32_t resume_at = 0;  // linear address; 0: none

// Stops the emulation before the block at address runs; it goes on there.
void stop_before_block(uint32_t address) {
    resume_at = address;
    translate_again = true;
    uc_emu_stop(cpu);
}

uc_x86_reg unicorn_register(Register which) {
    switch (which) {
        case Register::ax:
            return UC_X86_REG_AX;
        case Register::bx:
            return UC_X86_REG_BX;
        case Register::cx:
            return UC_X86_REG_CX;
        case Register::dx:
            return UC_X86_REG_DX;
        case Register::si:
            return UC_X86_REG_SI;
        case Register::di:
            return UC_X86_REG_DI;
        case Register::bp:
            return UC_X86_REG_BP;
        case Register::sp:
            return UC_X86_REG_SP;
        case Register::ds:
            return UC_X86_REG_DS;
        case Register::es:
            return UC_X86_REG_ES;
        case Register::cs:
            return UC_X86_REG_CS;
        case Register::ss:
            return UC_X86_REG_SS;
        case Register::ip:
            return UC_X86_REG_IP;
        case Register::flags:
            return UC_X86_REG_FLAGS;
    }
    return UC_X86_REG_INVALID;
}

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*" PRIX32, digits, value);
    return text;
}

std::string position_of(uint16_t segment, uint16_t offset) {
    return hex(segment, 4) + ":" + hex(offset, 4);
}

// ESP, EBP and EAX in one call of the emulator: each call costs about as
// much as an emulated port access.
struct EntryRegisters {
    uint32_t esp;
    uint32_t ebp;
    uint32_t eax;
};

EntryRegisters entry_registers() {
    EntryRegisters values{};
    int which[] = {UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_EAX};
    void* into[] = {&values.esp, &values.ebp, &values.eax};
    uc_reg_read_batch(cpu, which, into, 3);
    return values;
}

// The compiled code keeps the high halves of ESP and EBP zero; a 386 in
// real mode would fault on an address past 64 KiB, the emulator reads on.
// Checked at every service and every few port accesses: a cheap partial
// guard.
bool high_halves_clean(const EntryRegisters& values, std::string& message) {
    if ((values.esp >> 16) == 0 && (values.ebp >> 16) == 0) return true;
    message = std::string("stray high half of ") + ((values.esp >> 16) != 0 ? "ESP" : "EBP") +
              " (ESP " + hex(values.esp, 8) + ", EBP " + hex(values.ebp, 8) + ")";
    return false;
}

// A hook cannot tell where the CPU is (the emulator keeps IP up to date only
// between blocks): the message names the block the fault came from.
void stop_from_hook(const std::string& message) {
    if (hook_stop_message.empty()) hook_stop_message = message;
    uc_emu_stop(cpu);
}

// The program's call of a DOS or BIOS service (INT n), or a CPU exception,
// answered here with IP past the INT instruction.
void on_interrupt(uc_engine*, uint32_t number, void*) {
    blocks_at_last_call = cpu_figures.blocks;
    scan_next_block = true;
    ++cpu_figures.calls;
    const EntryRegisters registers = entry_registers();
    std::string message;
    if (!high_halves_clean(registers, message)) stop_run(message + " at " + cpu_position());
    services.answer(static_cast<uint8_t>(number), static_cast<uint16_t>(registers.eax));
}

// Unicorn 2.0.1 reserves a code buffer of 1 GiB for what it translates,
// offers no smaller one, and crashes once a program that keeps writing new
// code has filled it; its flush of every translation (UC_CTL_TB_FLUSH)
// makes the whole buffer resident at once. Nor does it tell when it
// translates (its hook for new blocks misses those after a stop of its
// loop). The process's resident size tells: looked at every few
// milliseconds (the clock is read every LOOKS_PER_MEMORY_LOOK looks of the
// block hook),
// and once it is more than TRANSLATION_GROWTH_BOUND over what it was at
// the start (or when the emulator was last opened), the emulator is
// stopped before the next block, closed (which gives its buffer back) and
// opened anew with the CPU as it stood, and the run goes on. Our programs translate a few thousand
// blocks in a whole run, some megabytes.
constexpr uint32_t LOOKS_PER_MEMORY_LOOK = 64;
constexpr uint64_t MEMORY_LOOK_NS = 2000000;
constexpr uint64_t TRANSLATION_GROWTH_BOUND = 48u << 20;
struct MemoryBound {
    int statm = -1;                  // /proc/self/statm, open for the run
    uint64_t resident_at_start = 0;  // at the start, or when last opened anew
    uint64_t next_look_ns = 0;
    uint32_t looks_until_memory_look = LOOKS_PER_MEMORY_LOOK;
    bool reopen_wanted = false;  // cpu_run opens the emulator anew before it goes on
};
MemoryBound memory_bound;

// The process's resident size in bytes; 0 where it cannot be read.
uint64_t resident_bytes() {
    char text[128];
    const ssize_t got = ::pread(memory_bound.statm, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    text[got] = '\0';
    unsigned long long size = 0;
    unsigned long long resident = 0;
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

void memory_bound_start() {
    memory_bound.statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    memory_bound.resident_at_start = resident_bytes();
}

[[gnu::noinline]] void memory_look() {
    memory_bound.looks_until_memory_look = LOOKS_PER_MEMORY_LOOK;
    const uint64_t now = monotonic_ns();
    if (now < memory_bound.next_look_ns) return;
    memory_bound.next_look_ns = now + MEMORY_LOOK_NS;
    if (resident_bytes() <= memory_bound.resident_at_start + TRANSLATION_GROWTH_BOUND) return;
    // Before the block runs: the run goes on there in the new emulator.
    memory_bound.reopen_wanted = true;
    stop_before_block(static_cast<uint32_t>(block_address));
}

// The block hook looks at what it acts on but rarely once every
// BLOCKS_PER_LOOK blocks, some microseconds of emulation: a pending signal,
// the services' look (a break's deadline), the memory bound, the hang
// bound; and at the next block after a start of the emulator or an
// interrupt, which it scans.
constexpr uint32_t BLOCKS_PER_LOOK = 64;
void scan_unreported(uint32_t address);
uint32_t blocks_until_look = BLOCKS_PER_LOOK;

[[gnu::noinline]] void at_block_look(uint32_t address) {
    if (scan_next_block) {
        scan_unreported(address);
        if (translate_again) return;
    }
    if (blocks_until_look != 0) return;
    blocks_until_look = BLOCKS_PER_LOOK;
    if (--memory_bound.looks_until_memory_look == 0) memory_look();
    // Whatever the program does, a signal is acted on within a few blocks: a
    // loop without calls, one that polls the BIOS or DOS, one with the
    // interrupts masked.
    run_safe_point();
    // While the services look (a break waits for the program's next DOS
    // call, unpaced), they end the run themselves, before the hang bound.
    if (*services.each_block_wanted != 0) {
        services.each_block();
        return;
    }
    if (cpu_figures.blocks - blocks_at_last_call < BLOCKS_WITHOUT_CALL_BOUND) return;
    stop_from_hook("no call to DOS or the BIOS in " + std::to_string(BLOCKS_WITHOUT_CALL_BOUND) +
                   " blocks of instructions: the program hangs");
}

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
constexpr size_t POLL_HEADS_MAX = 8;
constexpr uint64_t POLL_READS_PER_STEP = 4096;
constexpr uint64_t POLL_FEW_PASSES = 8;
constexpr uint32_t POLL_BACK_OFF_MAX = 1024;
uint32_t poll_heads[POLL_HEADS_MAX];  // linear addresses of the loops' first instructions
struct PollBackOff {
    uint32_t wait;  // visits of the head left before the next attempt
    uint32_t next;  // the wait after the next attempt that makes few passes
};
PollBackOff poll_back_off[POLL_HEADS_MAX];
size_t poll_head_count = 0;
size_t poll_head_next = 0;
uint32_t poll_ds_base = 0;  // DS of the loop being run, for its loads

// Whether a block at address may start a poll loop: a bit for each of 256
// low address bytes, set for each head, so that most blocks look no further.
uint64_t poll_head_filter[4] = {};

inline bool poll_head_may_be(uint32_t address) {
    return ((poll_head_filter[(address >> 6) & 3] >> (address & 63)) & 1) != 0;
}

void poll_head_filter_build() {
    for (uint64_t& bits : poll_head_filter)
        bits = 0;
    for (size_t i = 0; i < poll_head_count; ++i)
        poll_head_filter[(poll_heads[i] >> 6) & 3] |= uint64_t{1} << (poll_heads[i] & 63);
}

uint32_t poll_load(uint16_t offset, uint8_t width) {
    uint32_t value = 0;
    for (uint8_t i = 0; i < width / 8; ++i)
        value |= static_cast<uint32_t>(guest_byte_at(poll_ds_base + offset + i)) << (8 * i);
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

// A block just translated that starts a poll loop is looked at before it runs.
void note_poll_head(uint32_t begin) {
    PollLoop loop;
    if (!poll_loop_at(begin, uint32_t{cpu_get(Register::cs)} << 4, loop)) return;
    for (size_t i = 0; i < poll_head_count; ++i) {
        if (poll_heads[i] == begin) return;
    }
    size_t slot = poll_head_count;
    if (poll_head_count < POLL_HEADS_MAX) {
        ++poll_head_count;
    } else {
        slot = poll_head_next;
        poll_head_next = (poll_head_next + 1) % POLL_HEADS_MAX;
    }
    poll_heads[slot] = begin;
    poll_back_off[slot] = {0, 1};
    poll_head_filter_build();
}

// At the first instruction of a poll loop: the passes made in one step.
// Returns how many.
uint64_t run_poll_passes(uint32_t head) {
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
    uc_reg_read_batch(cpu, which, into, 12);
    // The passes are made at once only where a 386 making them one by one
    // does nothing but what the loop's instructions do (poll_loop.h: no
    // store, no instruction but its few, flags set before they are read).
    // What the shortcut does not model, so that the emulator runs the loop
    // itself where any of it holds: the trap flag (a debug exception after
    // every instruction), a breakpoint enabled in DR7 (a debug exception at
    // an instruction or at the loop's load). No hardware interrupt reaches
    // this virtual PC, so the interrupt flag changes nothing.
    if ((eflags & FLAG_TRAP) != 0 || (dr7 & DR7_BREAKPOINTS_ENABLED) != 0) return 0;
    PollLoop loop;
    if (!poll_loop_at(head, uint32_t{cs} << 4, loop)) return 0;
    poll_ds_base = uint32_t{ds} << 4;
    PollLoads loads;
    poll_loop_load(loop, poll_load, loads);
    const uint16_t port = poll_loop_port(loop, registers, loads);
    const uint64_t blocks_left =
        BLOCKS_WITHOUT_CALL_BOUND - 1 - (cpu_figures.blocks - blocks_at_last_call);
    // The loop writes neither ESP nor EBP: the checks of their high halves
    // among the reads would find what a check finds now. Where that is a
    // fault, the reads stop short of the next check, which reports it.
    const bool clean = (registers.r[4] >> 16) == 0 && (registers.r[5] >> 16) == 0;
    const uint64_t most = clean ? POLL_READS_PER_STEP : high_half_countdown - 1;
    uint8_t value = 0;
    const uint64_t reads = pc_port_in_unchanged(port, most, value);
    uint64_t most_passes = reads / loop.reads;
    if (loop.jumps != 0) most_passes = std::min<uint64_t>(most_passes, blocks_left / loop.jumps);
    const uint64_t passes = poll_loop_run(loop, registers, port, value, loads, most_passes);
    if (passes == 0) return 0;
    // ESP and EBP are never written by a poll loop.
    int written[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                     UC_X86_REG_EBX, UC_X86_REG_ESI, UC_X86_REG_EDI};
    void* from[] = {&registers.r[0], &registers.r[1], &registers.r[2],
                    &registers.r[3], &registers.r[6], &registers.r[7]};
    uc_reg_write_batch(cpu, written, from, 6);
    const uint64_t made = passes * loop.reads;
    cpu_figures.port_accesses += made;
    if (made < high_half_countdown) {
        high_half_countdown -= static_cast<uint32_t>(made);
    } else {
        high_half_countdown =
            static_cast<uint32_t>(ACCESSES_PER_HIGH_HALF_CHECK -
                                  (made - high_half_countdown) % ACCESSES_PER_HIGH_HALF_CHECK);
    }
    cpu_figures.blocks += passes * loop.jumps;
    if (cpu_count_instructions) cpu_figures.instructions += passes * loop.count;
    cpu_figures.poll_passes += passes;
    pc_port_in_repeat(port, made);
    return passes;
}

// A visit of the loop at poll_heads[slot].
[[gnu::noinline]] void at_poll_head(size_t slot) {
    PollBackOff& back_off = poll_back_off[slot];
    if (back_off.wait != 0) {
        --back_off.wait;
        return;
    }
    if (run_poll_passes(poll_heads[slot]) >= POLL_FEW_PASSES) {
        back_off.next = 1;
        return;
    }
    back_off.wait = back_off.next;
    back_off.next = std::min(back_off.next * 2, POLL_BACK_OFF_MAX);
}

void look_for_poll_head(uint64_t address) {
    for (size_t i = 0; i < poll_head_count; ++i) {
        if (poll_heads[i] == address) {
            at_poll_head(i);
            return;
        }
    }
}

// Runs before each basic block. (Unicorn's own instruction count for
// uc_emu_start loses register state when it stops a run in the middle of a
// block in this version, so the run counts blocks instead.)
void on_block(uc_engine*, uint64_t address, uint32_t size, void*) {
    block_address = address;
    block_size = size;
    ++cpu_figures.blocks;
    if (address < code_extent.begin) [[unlikely]]
        code_extent.begin = static_cast<uint32_t>(address);
    if (address + size > code_extent.end) [[unlikely]]
        code_extent.end = static_cast<uint32_t>(address + size);
    if (--blocks_until_look == 0 || scan_next_block) [[unlikely]] {
        at_block_look(static_cast<uint32_t>(address));
        if (translate_again) return;
    }
    if (poll_head_may_be(static_cast<uint32_t>(address))) [[unlikely]]
        look_for_poll_head(address);
}

void on_instruction(uc_engine*, uint64_t, uint32_t, void*) {
    ++cpu_figures.instructions;
}

// The high halves checked every ACCESSES_PER_HIGH_HALF_CHECK port accesses;
// false when the run is to stop.
[[gnu::noinline]] bool high_halves_look() {
    high_half_countdown = ACCESSES_PER_HIGH_HALF_CHECK;
    std::string message;
    if (high_halves_clean(entry_registers(), message)) return true;
    stop_from_hook(message);
    return false;
}

// Counts a port access; false when the run is to stop.
inline bool port_access_allowed() {
    ++cpu_figures.port_accesses;
    if (--high_half_countdown != 0) [[likely]]
        return true;
    return high_halves_look();
}

uint32_t on_port_in(uc_engine*, uint32_t port, int size, void*) {
    if (!port_access_allowed()) [[unlikely]]
        return 0xFFFFFFFF;
    if (size == 1) [[likely]]
        return pc_port_in(static_cast<uint16_t>(port));
    uint32_t value = 0;
    // A word or double word from the 8-bit card arrives a byte at a time.
    for (int i = 0; i < size; ++i)
        value |= static_cast<uint32_t>(pc_port_in(static_cast<uint16_t>(port + i))) << (8 * i);
    return value;
}

void on_port_out(uc_engine*, uint32_t port, int size, uint32_t value, void*) {
    if (!port_access_allowed()) [[unlikely]]
        return;
    for (int i = 0; i < size; ++i)
        pc_port_out(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
}

bool hook(uc_hook_type type, void* callback, uint64_t begin, uint64_t end, int instruction = -1) {
    uc_hook handle;
    const uc_err result =
        instruction < 0
            ? uc_hook_add(cpu, &handle, type, callback, nullptr, begin, end)
            : uc_hook_add(cpu, &handle, type, callback, nullptr, begin, end, instruction);
    return result == UC_ERR_OK;
}

// The word at SS:SP + offset, the offset wrapping at 64 KiB as the stack's.
uint16_t stack_word(uint16_t offset) {
    const uint16_t ss = cpu_get(Register::ss);
    const uint16_t at = static_cast<uint16_t>(cpu_get(Register::sp) + offset);
    return static_cast<uint16_t>(guest_byte(ss, at) | guest_byte(ss, static_cast<uint16_t>(at + 1))
                                                          << 8);
}

// An instruction about to load FLAGS from the stack: the mask follows the
// interrupt flag it loads.
void mask_follows(uint16_t flags_loaded) {
    const bool masked = (cpu_get(Register::flags) & FLAG_INTERRUPT) == 0;
    const bool masked_after = (flags_loaded & FLAG_INTERRUPT) == 0;
    if (masked_after && !masked) pc_interrupts_mask();
    if (!masked_after && masked) pc_interrupts_unmask();
}

// Runs before an instruction at a watched address executes: the bytes there
// say what it is now (the program may have written others since).
void on_watched_instruction(uc_engine*, uint64_t address, uint32_t, void*) {
    uint8_t bytes[MAX_INSTRUCTION_BYTES];
    for (uint32_t i = 0; i < MAX_INSTRUCTION_BYTES; ++i)
        bytes[i] = guest_byte_at(static_cast<uint32_t>(address) + i);
    const DecodedInstruction instruction = instruction_kind(bytes);
    switch (instruction.kind) {
        case InstructionKind::cli:
            pc_interrupts_mask();
            return;
        case InstructionKind::sti:
            pc_interrupts_unmask();
            return;
        case InstructionKind::popf:
            mask_follows(stack_word(0));
            return;
        case InstructionKind::iret:  // IP and CS, then FLAGS
            mask_follows(stack_word(instruction.operand_size_prefix ? 8 : 4));
            return;
        case InstructionKind::x87: {
            // The virtual PC has no coprocessor: a program that uses one
            // would fault or wait for ever on such a PC.
            const uint16_t cs = cpu_get(Register::cs);
            stop_run("x87 instruction at " +
                     position_of(cs, static_cast<uint16_t>(address - (uint64_t{cs} << 4))) +
                     ": this PC has no coprocessor");
        }
        case InstructionKind::other:
            return;
    }
}

bool add_watch_hook(Watch& watch) {
    return uc_hook_add(cpu, &watch.handle, UC_HOOK_CODE,
                       reinterpret_cast<void*>(on_watched_instruction), nullptr,
                       uint64_t{watch.begin}, uint64_t{watch.end}) == UC_ERR_OK;
}

// Drops a watch: the blocks translated with its hook go with it.
void unwatch(Watch& watch) {
    uc_hook_del(cpu, watch.handle);
    uc_ctl_remove_cache(cpu, uint64_t{watch.begin}, uint64_t{watch.end} + 1);
}

// Watches the instructions from begin to end (linear addresses). A block
// translated before the hook existed runs without it: the block is dropped
// and the emulation stopped before it runs, to go on with it translated
// anew (cpu_run).
void watch(uint32_t begin, uint32_t end) {
    for (size_t i = 0; i < watch_count; ++i) {
        if (watches[i].begin <= begin && end <= watches[i].end) return;
    }
    Watch* slot = &watches[watch_count];
    if (watch_count == WATCHES_MAX) {
        slot = &watches[next_unwatched];
        next_unwatched = (next_unwatched + 1) % WATCHES_MAX;
        unwatch(*slot);
    } else {
        ++watch_count;
    }
    slot->begin = begin;
    slot->end = end;
    if (!add_watch_hook(*slot)) stop_run("emulator: cannot install its hooks");
    uc_ctl_remove_cache(cpu, uint64_t{begin}, uint64_t{end} + 1);
    translate_again = true;
    uc_emu_stop(cpu);
}

// A block of instructions as Unicorn translated it, before it first runs:
// the instructions dospc acts on are watched. Where the decoder cannot
// follow the block to the end that Unicorn found, or the block holds more
// such instructions than WATCHES_PER_BLOCK, every instruction of it is
// watched by one hook: a block never needs more watches than the bound
// leaves it, so it runs once it is translated with them.
void scan_block(uint32_t begin, uint32_t length, uint32_t instructions) {
    constexpr size_t WATCHES_PER_BLOCK = 4;
    uint32_t found[WATCHES_PER_BLOCK];
    size_t found_count = 0;
    bool whole = false;
    const uint32_t end = begin + length;
    uint32_t at = begin;
    uint32_t decoded = 0;
    while (at < end && !whole) {
        uint8_t bytes[MAX_INSTRUCTION_BYTES];
        for (uint32_t i = 0; i < MAX_INSTRUCTION_BYTES; ++i)
            bytes[i] = guest_byte_at(at + i);
        const DecodedInstruction instruction = decode_instruction(bytes);
        if (instruction.length == 0) break;
        if (instruction.kind != InstructionKind::other) {
            if (found_count == WATCHES_PER_BLOCK)
                whole = true;
            else
                found[found_count++] = at;
        }
        at += instruction.length;
        ++decoded;
    }
    if (whole || at != end || decoded != instructions) {
        watch(begin, end - 1);
        return;
    }
    for (size_t i = 0; i < found_count; ++i)
        watch(found[i], found[i]);
}

// The block that Unicorn did not report as it translated it, as it first
// runs (scan_next_block).
void scan_unreported(uint32_t address) {
    scan_next_block = false;
    uc_tb block{};
    if (uc_ctl_request_cache(cpu, uint64_t{address}, &block) != UC_ERR_OK || block.size == 0)
        return;
    scan_block(static_cast<uint32_t>(block.pc), block.size, block.icount);
    note_poll_head(static_cast<uint32_t>(block.pc));
    // A watch added for it stopped the emulation before the block runs.
    if (translate_again) resume_at = address;
}

// Unicorn calls this after it translated a block that it goes to from
// another one.
void on_block_translated(uc_engine*, uc_tb* block, uc_tb*, void*) {
    if (block->size == 0) return;

    scan_block(static_cast<uint32_t>(block->pc), block->size, block->icount);
    note_poll_head(static_cast<uint32_t>(block->pc));
}

// Drops what the emulator translated from length bytes at a linear address,
// wrapping at 1 MiB.
void drop_translations(uint32_t address, uint32_t length) {
    address &= GUEST_MEMORY_BYTES - 1;
    while (length > 0) {
        const uint32_t piece = std::min(length, GUEST_MEMORY_BYTES - address);
        // Nothing was translated from memory where no block ever ran.
        if (address < code_extent.end && address + piece > code_extent.begin)
            uc_ctl_remove_cache(cpu, uint64_t{address}, uint64_t{address} + piece);
        length -= piece;
        address = 0;
    }
}

// Where the program's data begins (its stack segment, to a page): the
// memory from there up is mapped apart from the code below it.
uint32_t data_begin = 0;

// The guest memory in the emulator: the host array, but for the two pages
// of text video memory, which are the host screen's. The emulator checks
// every store for translated code it overwrites; where the store's page
// lies in a stretch of 4 MiB of its memory (it numbers its blocks of
// memory one after another) in which it never translated code, the check
// is a third cheaper. So the code comes first, then 4 MiB of memory that
// nothing reaches (at a physical address far past what real mode can
// address), then the data, the stack and the video memory.
bool map_memory() {
    constexpr uint64_t SPACER_ADDRESS = 0x40000000;
    constexpr size_t SPACER_BYTES = 4u << 20;
    struct Piece {
        uint32_t begin;
        uint32_t end;
    };
    const uint32_t split = std::clamp<uint32_t>(data_begin, VIDEO_MEMORY_BYTES, VIDEO_MONOCHROME);
    const Piece ram[] = {{split, VIDEO_MONOCHROME},
                         {VIDEO_MONOCHROME + VIDEO_MEMORY_BYTES, VIDEO_COLOUR},
                         {VIDEO_COLOUR + VIDEO_MEMORY_BYTES, GUEST_MEMORY_BYTES}};
    if (uc_mem_map_ptr(cpu, 0, split, UC_PROT_ALL, guest_memory) != UC_ERR_OK ||
        uc_mem_map(cpu, SPACER_ADDRESS, SPACER_BYTES, UC_PROT_NONE) != UC_ERR_OK)
        return false;
    for (const Piece& piece : ram) {
        if (uc_mem_map_ptr(cpu, piece.begin, piece.end - piece.begin, UC_PROT_ALL,
                           guest_memory + piece.begin) != UC_ERR_OK)
            return false;
    }
    for (const uint32_t video : {VIDEO_MONOCHROME, VIDEO_COLOUR}) {
        if (uc_mem_map_ptr(cpu, video, VIDEO_MEMORY_BYTES, UC_PROT_ALL, &video_memory) != UC_ERR_OK)
            return false;
    }
    return true;
}

// A fault inside the emulator (or dospc) ends the run as a safety stop,
// once the board is safe, with a line that says so.
const char* fault_line(int signal_number) {
    switch (signal_number) {
        case SIGSEGV:
        case SIGBUS:
            return "dospc: the emulator failed inside (a memory fault): the supplies are off; "
                   "report it with the DOS program that ran\n";
        case SIGABRT:
            return "dospc: the emulator gave up (it was refused memory, or failed inside): the "
                   "supplies are off; allow dospc more memory (ulimit -v), or report it with the "
                   "DOS program that ran\n";
        default:
            return "dospc: the emulator failed inside (an illegal instruction or an arithmetic "
                   "fault): the supplies are off; report it with the DOS program that ran\n";
    }
}

// What the emulator reserves when it is opened: its code buffer of 1 GiB
// and what it allocates beside it. Tried first, so that an address space
// too small for it (ulimit -v) is told as such: the emulator itself would
// say so without naming itself and end the process with status 1.
constexpr size_t EMULATOR_RESERVATION_BYTES = (1u << 30) + (96u << 20);
// Set while the emulator is being opened: an exit from inside it ends the
// run as a safety stop instead.
bool opening_emulator = false;

void exit_while_opening() {
    if (!opening_emulator) return;
    run_end_in_signal_handler(STATUS_RUN_STOPPED,
                              "dospc: the emulator could not be opened (it ended the process): "
                              "allow dospc more memory and address space (ulimit -v)\n");
}

void check_address_space() {
    void* trial = ::mmap(nullptr, EMULATOR_RESERVATION_BYTES, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (trial == MAP_FAILED) {
        stop_run(std::string("the emulator cannot reserve the 1 GiB it translates the program "
                             "into (") +
                 std::strerror(errno) +
                 "): allow dospc at least 1.2 GiB of address space (ulimit -v 1300000 or more)");
    }
    ::munmap(trial, EMULATOR_RESERVATION_BYTES);
}

// Opens the emulator over the guest memory with every hook, the watches
// that stand included.
void open_emulator() {
    static bool guard_registered = false;
    if (!guard_registered) std::atexit(exit_while_opening);
    guard_registered = true;
    check_address_space();
    opening_emulator = true;
    const uc_err result = uc_open(UC_ARCH_X86, UC_MODE_16, &cpu);
    if (result != UC_ERR_OK) stop_run(std::string("emulator: ") + uc_strerror(result));
    // The emulator sets itself up at its first use: the memory map.
    if (!map_memory()) stop_run("emulator: cannot map the guest memory");
    opening_emulator = false;
    bool hooked =
        hook(UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), 1, 0) &&
        hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), 1, 0) &&
        hook(UC_HOOK_INSN, reinterpret_cast<void*>(on_port_in), 1, 0, UC_X86_INS_IN) &&
        hook(UC_HOOK_INSN, reinterpret_cast<void*>(on_port_out), 1, 0, UC_X86_INS_OUT) &&
        hook(UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(on_block_translated), 1, 0) &&
        (!cpu_count_instructions ||
         hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_instruction), 1, 0));
    for (size_t i = 0; i < watch_count && hooked; ++i)
        hooked = add_watch_hook(watches[i]);
    if (!hooked) stop_run("emulator: cannot install its hooks");
}

// The emulator closed, which gives back all it translated, and opened
// anew with the CPU's registers as they stood: the general registers, IP,
// FLAGS, the segments (in real mode a segment's base follows from it),
// CR0 and the descriptor tables' registers. (Unicorn's saved context holds
// more, but restored into another engine it leaves the CPU unable to run.)
// Not carried over: the debug registers (a write of DR7 crashes this
// version of the emulator anyway) and the coprocessor's and the MMX and
// SSE registers, which no 386 without a coprocessor has.
void reopen_emulator() {
    constexpr int WORDS[] = {UC_X86_REG_EAX, UC_X86_REG_ECX,    UC_X86_REG_EDX, UC_X86_REG_EBX,
                             UC_X86_REG_ESP, UC_X86_REG_EBP,    UC_X86_REG_ESI, UC_X86_REG_EDI,
                             UC_X86_REG_EIP, UC_X86_REG_EFLAGS, UC_X86_REG_CR0};
    constexpr int SEGMENTS[] = {UC_X86_REG_CS, UC_X86_REG_SS, UC_X86_REG_DS,
                                UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS};
    constexpr int TABLES[] = {UC_X86_REG_IDTR, UC_X86_REG_GDTR};
    uint32_t words[std::size(WORDS)] = {};
    uint16_t segments[std::size(SEGMENTS)] = {};
    uc_x86_mmr tables[std::size(TABLES)] = {};
    bool kept = true;
    for (size_t i = 0; i < std::size(WORDS); ++i)
        kept = kept && uc_reg_read(cpu, WORDS[i], &words[i]) == UC_ERR_OK;
    for (size_t i = 0; i < std::size(SEGMENTS); ++i)
        kept = kept && uc_reg_read(cpu, SEGMENTS[i], &segments[i]) == UC_ERR_OK;
    for (size_t i = 0; i < std::size(TABLES); ++i)
        kept = kept && uc_reg_read(cpu, TABLES[i], &tables[i]) == UC_ERR_OK;
    if (!kept) stop_run("emulator: cannot keep the CPU's state");
    uc_close(cpu);
    cpu = nullptr;
    open_emulator();
    for (size_t i = 0; i < std::size(WORDS); ++i)
        kept = kept && uc_reg_write(cpu, WORDS[i], &words[i]) == UC_ERR_OK;
    for (size_t i = 0; i < std::size(SEGMENTS); ++i)
        kept = kept && uc_reg_write(cpu, SEGMENTS[i], &segments[i]) == UC_ERR_OK;
    for (size_t i = 0; i < std::size(TABLES); ++i)
        kept = kept && uc_reg_write(cpu, TABLES[i], &tables[i]) == UC_ERR_OK;
    if (!kept) stop_run("emulator: cannot restore the CPU's state");
    // What the process holds besides the translations, as it stands now.
    memory_bound.resident_at_start = resident_bytes();
}

void set_up(const ExeStart& start) {
    run_set_fault_stop(STATUS_RUN_STOPPED, fault_line);
    open_emulator();
    cpu_set(Register::cs, start.code_segment);
    cpu_set(Register::ip, start.instruction_pointer);
    cpu_set(Register::ss, start.stack_segment);
    cpu_set(Register::sp, start.stack_pointer);
    cpu_set(Register::ds, PSP_SEGMENT);
    cpu_set(Register::es, PSP_SEGMENT);
    for (const Register which : {Register::ax, Register::bx, Register::cx, Register::dx,
                                 Register::si, Register::di, Register::bp}) {
        cpu_set(which, 0);
    }
    cpu_set(Register::flags, FLAG_INTERRUPT | 0x0002);
}

}  // namespace

void cpu_set_ax_cx_dx(uint16_t ax, uint16_t cx, uint16_t dx) {
    int which[] = {UC_X86_REG_AX, UC_X86_REG_CX, UC_X86_REG_DX};
    const void* from[] = {&ax, &cx, &dx};
    uc_reg_write_batch(cpu, which, const_cast<void* const*>(from), 3);
}

uint16_t cpu_get(Register which) {
    uint16_t value = 0;
    uc_reg_read(cpu, unicorn_register(which), &value);
    return value;
}

void cpu_set(Register which, uint16_t value) {
    uc_reg_write(cpu, unicorn_register(which), &value);
}

void cpu_set_carry(bool carry) {
    const uint16_t flags = cpu_get(Register::flags);
    cpu_set(Register::flags,
            static_cast<uint16_t>(carry ? flags | FLAG_CARRY : flags & ~FLAG_CARRY));
}

std::string cpu_position() {
    return position_of(cpu_get(Register::cs), static_cast<uint16_t>(cpu_get(Register::ip) - 2));
}

uint8_t& guest_byte_at(uint32_t address) {
    address &= GUEST_MEMORY_BYTES - 1;
    const uint32_t page = address & ~static_cast<uint32_t>(VIDEO_MEMORY_BYTES - 1);
    if (page == VIDEO_MONOCHROME || page == VIDEO_COLOUR) {
        return reinterpret_cast<uint8_t*>(&video_memory)[address - page];
    }
    return guest_memory[address];
}

void cpu_memory_written(uint16_t segment, uint16_t offset, uint32_t length) {
    if (cpu == nullptr) return;
    while (length > 0) {
        const uint32_t piece = std::min(length, 0x10000 - uint32_t{offset});
        drop_translations((static_cast<uint32_t>(segment) << 4) + offset, piece);
        length -= piece;
        offset = 0;
    }
}

void stop_run(const std::string& message) {
    run_end_with_message(STATUS_RUN_STOPPED, RunBoard::made_safe, message);
}

void stop_unhandled(uint8_t number) {
    char text[64];
    std::snprintf(text, sizeof text, "unhandled INT %02Xh AX=%04X at ", number,
                  cpu_get(Register::ax));
    stop_run(text + cpu_position());
}

namespace {

// The CPU exception's message, with where its instruction stands.
[[noreturn]] void stop_at_exception(uint8_t number, uint16_t instruction) {
    char text[96];
    std::snprintf(text, sizeof text, "CPU exception %02Xh (%s) at %04X:%04X", number,
                  CPU_EXCEPTION_NAMES[number], cpu_get(Register::cs), instruction);
    stop_run(text);
}

// Where the instruction that raised an exception stands: a fault (a divide
// error) leaves IP on it, an INT n (CD n) or a one-byte INT 1, INT 3 or
// INTO leaves IP past it.
uint16_t exception_instruction(uint8_t number) {
    const uint16_t cs = cpu_get(Register::cs);
    const uint16_t ip = cpu_get(Register::ip);
    const auto before = [&](int back) { return guest_byte(cs, static_cast<uint16_t>(ip - back)); };
    if (before(2) == OPCODE_INT && before(1) == number) return static_cast<uint16_t>(ip - 2);
    for (const OneByteInterrupt& one : ONE_BYTE_INTERRUPTS) {
        if (one.number == number && before(1) == one.opcode) return static_cast<uint16_t>(ip - 1);
    }
    return ip;
}

// Where the instruction that the emulator failed at stands (memory past
// 1 MiB, say). The emulator leaves the registers as they were before that
// instruction, but IP at the start of its block: each instruction of the
// block is run alone from those registers, in the emulator opened anew
// without hooks over the same memory (the run is ending: whatever such an
// instruction stores is of no more use), and the first that fails as the
// run did is the one. Where none does, IP as the emulator left it; and
// where the fetch of an instruction failed, that instruction's place is
// CS:IP as the emulator left them.
uint16_t failed_instruction(uc_err error, uint16_t cs) {
    const uint16_t ip = cpu_get(Register::ip);
    if (error == UC_ERR_FETCH_UNMAPPED || error == UC_ERR_FETCH_PROT) return ip;
    const uint32_t cs_base = uint32_t{cs} << 4;
    uc_context* context = nullptr;
    if (block_size == 0 || uc_context_alloc(cpu, &context) != UC_ERR_OK ||
        uc_context_save(cpu, context) != UC_ERR_OK)
        return ip;
    uc_close(cpu);
    cpu = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &cpu) != UC_ERR_OK || !map_memory()) return ip;
    const uint32_t end = static_cast<uint32_t>(block_address) + block_size;
    for (uint32_t at = static_cast<uint32_t>(block_address); at < end;) {
        uint8_t bytes[MAX_INSTRUCTION_BYTES];
        for (uint32_t i = 0; i < MAX_INSTRUCTION_BYTES; ++i)
            bytes[i] = guest_byte_at(at + i);
        const uint8_t length = decode_instruction(bytes).length;
        if (length == 0 || uc_context_restore(cpu, context) != UC_ERR_OK) break;
        const auto offset = static_cast<uint16_t>(at - cs_base);
        cpu_set(Register::ip, offset);
        if (uc_emu_start(cpu, at, UINT64_MAX, 0, 1) == error) return offset;
        at += length;
    }
    return ip;
}

}  // namespace

void cpu_stop_at_interrupt(uint8_t number) {
    if (number <= LAST_CPU_EXCEPTION) stop_at_exception(number, exception_instruction(number));
    stop_unhandled(number);
}

void cpu_run(const ExeStart& start, const CpuServices& answered_by) {
    services = answered_by;
    data_begin = (uint32_t{start.stack_segment} << 4) & ~(PAGE_BYTES - 1);
    set_up(start);
    memory_bound_start();
    uc_err result = UC_ERR_OK;
    do {
        if (memory_bound.reopen_wanted) {
            memory_bound.reopen_wanted = false;
            reopen_emulator();
        }
        if (resume_at != 0) {
            const uint32_t cs_base = uint32_t{cpu_get(Register::cs)} << 4;
            cpu_set(Register::ip, static_cast<uint16_t>(resume_at - cs_base));
            resume_at = 0;
        }
        translate_again = false;
        scan_next_block = true;
        const uint64_t begin =
            (static_cast<uint64_t>(cpu_get(Register::cs)) << 4) + cpu_get(Register::ip);
        result = uc_emu_start(cpu, begin, UINT64_MAX, 0, 0);
    } while (translate_again && result == UC_ERR_OK && hook_stop_message.empty());
    if (!hook_stop_message.empty()) {
        const uint16_t cs = cpu_get(Register::cs);
        stop_run(hook_stop_message + " in the block at " +
                 position_of(cs, static_cast<uint16_t>(block_address - (uint64_t{cs} << 4))));
    }
    // The emulator stops at an invalid opcode (and at INT 6) with IP on the
    // instruction, instead of raising the exception.
    if (result == UC_ERR_INSN_INVALID) stop_at_exception(INT_INVALID_OPCODE, cpu_get(Register::ip));
    if (result != UC_ERR_OK) {
        const uint16_t cs = cpu_get(Register::cs);
        stop_run(std::string("emulator error: ") + uc_strerror(result) + " at " +
                 position_of(cs, failed_instruction(result, cs)));
    }
    // The emulator halts silently at HLT, IP past it; the program ends only
    // through DOS, which exits the process from the interrupt hook.
    stop_run("HLT at " +
             position_of(cpu_get(Register::cs), static_cast<uint16_t>(cpu_get(Register::ip) - 1)) +
             ": the program stopped the CPU without ending through DOS");
}
