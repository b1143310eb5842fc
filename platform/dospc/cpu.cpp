// The emulated CPU and its hooks: Unicorn in 16-bit real mode over the
// 1 MiB of guest memory, opened (and opened anew, to bound its memory) and
// run here. Its IN and OUT instructions reach the host platform's ports
// (the simulated board, the trace, pacing), CLI, STI, POPF and IRET its
// interrupt mask (the mask watches, mask_watches.cpp), poll loops run many
// passes at a time (the poll heads, poll_heads.cpp), and every INT
// instruction is answered from the emulator's interrupt hook, inside the
// emulation: a key read may block there, and a service that moves CS:IP
// (the program's break handler) has the emulation go on there. The engine,
// the registers and the memory are cpu_engine.cpp's.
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
#include "cpu_engine.h"
#include "host_screen.h"
#include "instruction_decode.h"
#include "mask_watches.h"
#include "monotonic.h"
#include "pc_ports.h"
#include "pc_services.h"
#include "poll_heads.h"
#include "run_end.h"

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
constexpr uint16_t FLAG_INTERRUPT = 0x0200;
// A program that runs this many basic blocks (straight runs of instructions
// up to a jump) without a call to DOS or the BIOS is taken to hang. The
// longest stretch of ours is command 6's batch of pulses: 10 s at the
// slowest I/O time the board allows, some 50 million blocks; at the
// emulator's speed the bound is reached after a few minutes.
constexpr uint64_t BLOCKS_WITHOUT_CALL_BOUND = 1'000'000'000;
// The high halves of ESP and EBP are checked at every call and every this
// many port accesses: reading registers costs as much as an access itself.
constexpr uint32_t ACCESSES_PER_HIGH_HALF_CHECK = 64;

// The block hook looks at what it acts on but rarely once every
// BLOCKS_PER_LOOK blocks, some microseconds of emulation: a pending signal,
// the services' look (a break's deadline), the memory bound, the hang
// bound; and at the next block after a start of the emulator or an
// interrupt, which it scans: Unicorn reports a block it translated
// (on_block_translated) only where it goes to it from another block, not
// the first after a stop of its loop.
constexpr uint32_t BLOCKS_PER_LOOK = 64;
constexpr uint32_t PAGE_BYTES = 0x1000;

// The linear addresses that every block that ran lies within: what the
// emulator translated comes from there (a service that writes elsewhere
// has no translation to drop).
struct CodeExtent {
    uint32_t begin = GUEST_MEMORY_BYTES;
    uint32_t end = 0;
};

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
// opened anew with the CPU as it stood, and the run goes on. Our programs
// translate a few thousand blocks in a whole run, some megabytes.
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

// The last few blocks scan_unreported scanned, with their bytes then.
struct ScannedBlock {
    static constexpr uint32_t BYTES_KEPT = 64;
    uint32_t address = 0;
    uint32_t size = 0;  // 0: none
    uint8_t bytes[BYTES_KEPT] = {};
};
struct ScannedBlocks {
    static constexpr size_t KEPT = 8;
    ScannedBlock blocks[KEPT];
    size_t next = 0;
    uint64_t watches_dropped = 0;  // as it stood when they were scanned
};

struct CpuState {
    CpuServices services{};            // what answers the program's calls (set by cpu_run)
    std::string hook_stop_message;     // set by a hook that ended the emulation
    uint32_t high_half_countdown = 1;  // port accesses to the next check (the first)
    uint64_t blocks_at_last_call = 0;  // figures.blocks at the program's last call
    uint64_t block_address = 0;        // linear address of the block running now
    uint32_t block_size = 0;           // and its length in bytes
    CodeExtent code_extent;
    bool scan_next_block = true;
    uint32_t blocks_until_look = BLOCKS_PER_LOOK;
    // Whether a block may start a poll loop: a bit for each of 256 low
    // address bytes, set for each poll head, so that most blocks look no
    // further.
    uint64_t poll_filter[4] = {};
    // Where the program's data begins (its stack segment, to a page): the
    // memory from there up is mapped apart from the code below it.
    uint32_t data_begin = 0;
    bool opening_emulator = false;  // an exit from inside it is a safety stop
    bool count_instructions = false;
    CpuFigures figures{};
    MemoryBound memory;
    ScannedBlocks scanned;
};
CpuState cpu;

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*" PRIX32, digits, value);
    return text;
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
    uc_reg_read_batch(cpu_engine(), which, into, 3);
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
    if (cpu.hook_stop_message.empty()) cpu.hook_stop_message = message;
    uc_emu_stop(cpu_engine());
}

// The program's call of a DOS or BIOS service (INT n), or a CPU exception,
// answered here with IP past the INT instruction.
void on_interrupt(uc_engine*, uint32_t number, void*) {
    cpu.blocks_at_last_call = cpu.figures.blocks;
    cpu.scan_next_block = true;
    ++cpu.figures.calls;
    const EntryRegisters registers = entry_registers();
    std::string message;
    if (!high_halves_clean(registers, message)) stop_run(message + " at " + cpu_position());
    cpu.services.answer(static_cast<uint8_t>(number), static_cast<uint16_t>(registers.eax));
}

// The process's resident size in bytes; 0 where it cannot be read.
uint64_t resident_bytes() {
    char text[128];
    const ssize_t got = ::pread(cpu.memory.statm, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    text[got] = '\0';
    unsigned long long size = 0;
    unsigned long long resident = 0;
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

void memory_bound_start() {
    cpu.memory.statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    cpu.memory.resident_at_start = resident_bytes();
}

[[gnu::noinline]] void memory_look() {
    cpu.memory.looks_until_memory_look = LOOKS_PER_MEMORY_LOOK;
    const uint64_t now = monotonic_ns();
    if (now < cpu.memory.next_look_ns) return;
    cpu.memory.next_look_ns = now + MEMORY_LOOK_NS;
    if (resident_bytes() <= cpu.memory.resident_at_start + TRANSLATION_GROWTH_BOUND) return;
    // Before the block runs: the run goes on there in the new emulator.
    cpu.memory.reopen_wanted = true;
    cpu_translate_again_at(static_cast<uint32_t>(cpu.block_address));
}

void scan_unreported(uint32_t address);

[[gnu::noinline]] void at_block_look(uint32_t address) {
    if (cpu.scan_next_block) {
        scan_unreported(address);
        if (cpu_translating_again()) return;
    }
    if (cpu.blocks_until_look != 0) return;
    cpu.blocks_until_look = BLOCKS_PER_LOOK;
    if (--cpu.memory.looks_until_memory_look == 0) memory_look();
    // Whatever the program does, a signal is acted on within a few blocks: a
    // loop without calls, one that polls the BIOS or DOS, one with the
    // interrupts masked.
    run_safe_point();
    // While the services look (a break waits for the program's next DOS
    // call, unpaced), they end the run themselves, before the hang bound.
    if (*cpu.services.each_block_wanted != 0) {
        cpu.services.each_block();
        return;
    }
    if (cpu.figures.blocks - cpu.blocks_at_last_call < BLOCKS_WITHOUT_CALL_BOUND) return;
    stop_from_hook("no call to DOS or the BIOS in " + std::to_string(BLOCKS_WITHOUT_CALL_BOUND) +
                   " blocks of instructions: the program hangs");
}

// The poll heads' filter (CpuState::poll_filter), built anew as a head is
// noted.
inline bool poll_head_may_be(uint32_t address) {
    return ((cpu.poll_filter[(address >> 6) & 3] >> (address & 63)) & 1) != 0;
}

void note_poll_head(uint32_t begin) {
    poll_heads_note(begin);
    uint32_t heads[POLL_HEADS_MAX];
    const size_t count = poll_heads_list(heads);
    for (uint64_t& bits : cpu.poll_filter)
        bits = 0;
    for (size_t i = 0; i < count; ++i)
        cpu.poll_filter[(heads[i] >> 6) & 3] |= uint64_t{1} << (heads[i] & 63);
}

// At a block that may head a poll loop: the passes made in one step, within
// what the high-half checks and the hang bound leave, counted as the
// emulator would have counted them.
[[gnu::noinline]] void poll_step(uint32_t address) {
    const PollBudget budget{
        cpu.high_half_countdown,
        BLOCKS_WITHOUT_CALL_BOUND - 1 - (cpu.figures.blocks - cpu.blocks_at_last_call)};
    const PollMade step = poll_heads_visit(address, budget);
    if (step.passes == 0) return;
    cpu.figures.port_accesses += step.reads;
    if (step.reads < cpu.high_half_countdown) {
        cpu.high_half_countdown -= static_cast<uint32_t>(step.reads);
    } else {
        cpu.high_half_countdown = static_cast<uint32_t>(ACCESSES_PER_HIGH_HALF_CHECK -
                                                        (step.reads - cpu.high_half_countdown) %
                                                            ACCESSES_PER_HIGH_HALF_CHECK);
    }
    cpu.figures.blocks += step.blocks;
    if (cpu.count_instructions) cpu.figures.instructions += step.instructions;
    cpu.figures.poll_passes += step.passes;
}

// Runs before each basic block. (Unicorn's own instruction count for
// uc_emu_start loses register state when it stops a run in the middle of a
// block in this version, so the run counts blocks instead.)
void on_block(uc_engine*, uint64_t address, uint32_t size, void*) {
    cpu.block_address = address;
    cpu.block_size = size;
    ++cpu.figures.blocks;
    if (address < cpu.code_extent.begin) [[unlikely]]
        cpu.code_extent.begin = static_cast<uint32_t>(address);
    if (address + size > cpu.code_extent.end) [[unlikely]]
        cpu.code_extent.end = static_cast<uint32_t>(address + size);
    if (--cpu.blocks_until_look == 0 || cpu.scan_next_block) [[unlikely]] {
        at_block_look(static_cast<uint32_t>(address));
        if (cpu_translating_again()) return;
    }
    if (poll_head_may_be(static_cast<uint32_t>(address))) [[unlikely]]
        poll_step(static_cast<uint32_t>(address));
}

void on_instruction(uc_engine*, uint64_t, uint32_t, void*) {
    ++cpu.figures.instructions;
}

// The high halves checked every ACCESSES_PER_HIGH_HALF_CHECK port accesses;
// false when the run is to stop.
[[gnu::noinline]] bool high_halves_look() {
    cpu.high_half_countdown = ACCESSES_PER_HIGH_HALF_CHECK;
    std::string message;
    if (high_halves_clean(entry_registers(), message)) return true;
    stop_from_hook(message);
    return false;
}

// Counts a port access; false when the run is to stop.
inline bool port_access_allowed() {
    ++cpu.figures.port_accesses;
    if (--cpu.high_half_countdown != 0) [[likely]]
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
            ? uc_hook_add(cpu_engine(), &handle, type, callback, nullptr, begin, end)
            : uc_hook_add(cpu_engine(), &handle, type, callback, nullptr, begin, end, instruction);
    return result == UC_ERR_OK;
}

// The block that Unicorn did not report as it translated it, as it first
// runs (CpuState::scan_next_block).
void scan_unreported(uint32_t address) {
    cpu.scan_next_block = false;
    // A block that runs again as it stood when it was scanned needs no
    // second scan: a loop around a BIOS call comes back to the same block
    // after every call. One the program rewrote is scanned anew.
    ScannedBlocks& scanned = cpu.scanned;
    const uint32_t size = cpu.block_size;
    const bool keepable = size <= ScannedBlock::BYTES_KEPT && address + size <= VIDEO_MONOCHROME;
    const uint8_t* const bytes = guest_memory() + address;
    if (scanned.watches_dropped != watches_dropped()) {
        scanned = ScannedBlocks{};
        scanned.watches_dropped = watches_dropped();
    }
    if (keepable) {
        for (const ScannedBlock& kept : scanned.blocks) {
            if (kept.address == address && kept.size == size &&
                std::memcmp(kept.bytes, bytes, size) == 0)
                return;
        }
    }
    uc_tb block{};
    if (uc_ctl_request_cache(cpu_engine(), uint64_t{address}, &block) != UC_ERR_OK ||
        block.size == 0)
        return;
    watches_scan_block(static_cast<uint32_t>(block.pc), block.size, block.icount);
    note_poll_head(static_cast<uint32_t>(block.pc));
    // A watch added for it stopped the emulation before the block runs.
    if (cpu_translating_again()) {
        cpu_translate_again_at(address);
        return;
    }
    if (!keepable) return;
    ScannedBlock& kept = scanned.blocks[scanned.next];
    scanned.next = (scanned.next + 1) % ScannedBlocks::KEPT;
    kept.address = address;
    kept.size = size;
    std::memcpy(kept.bytes, bytes, size);
}

// Unicorn calls this after it translated a block that it goes to from
// another one.
void on_block_translated(uc_engine*, uc_tb* block, uc_tb*, void*) {
    if (block->size == 0) return;

    watches_scan_block(static_cast<uint32_t>(block->pc), block->size, block->icount);
    note_poll_head(static_cast<uint32_t>(block->pc));
}

// Drops what the emulator translated from length bytes at a linear address,
// wrapping at 1 MiB.
void drop_translations(uint32_t address, uint32_t length) {
    address &= GUEST_MEMORY_BYTES - 1;
    while (length > 0) {
        const uint32_t piece = std::min(length, GUEST_MEMORY_BYTES - address);
        // Nothing was translated from memory where no block ever ran.
        if (address < cpu.code_extent.end && address + piece > cpu.code_extent.begin)
            uc_ctl_remove_cache(cpu_engine(), uint64_t{address}, uint64_t{address} + piece);
        length -= piece;
        address = 0;
    }
}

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
    const uint32_t split =
        std::clamp<uint32_t>(cpu.data_begin, VIDEO_MEMORY_BYTES, VIDEO_MONOCHROME);
    const Piece ram[] = {{split, VIDEO_MONOCHROME},
                         {VIDEO_MONOCHROME + VIDEO_MEMORY_BYTES, VIDEO_COLOUR},
                         {VIDEO_COLOUR + VIDEO_MEMORY_BYTES, GUEST_MEMORY_BYTES}};
    if (uc_mem_map_ptr(cpu_engine(), 0, split, UC_PROT_ALL, guest_memory()) != UC_ERR_OK ||
        uc_mem_map(cpu_engine(), SPACER_ADDRESS, SPACER_BYTES, UC_PROT_NONE) != UC_ERR_OK)
        return false;
    for (const Piece& piece : ram) {
        if (uc_mem_map_ptr(cpu_engine(), piece.begin, piece.end - piece.begin, UC_PROT_ALL,
                           guest_memory() + piece.begin) != UC_ERR_OK)
            return false;
    }
    for (const uint32_t video : {VIDEO_MONOCHROME, VIDEO_COLOUR}) {
        if (uc_mem_map_ptr(cpu_engine(), video, VIDEO_MEMORY_BYTES, UC_PROT_ALL, &video_memory) !=
            UC_ERR_OK)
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

void exit_while_opening() {
    if (!cpu.opening_emulator) return;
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
    cpu.opening_emulator = true;
    uc_engine* engine = nullptr;
    const uc_err result = uc_open(UC_ARCH_X86, UC_MODE_16, &engine);
    if (result != UC_ERR_OK) stop_run(std::string("emulator: ") + uc_strerror(result));
    cpu_engine_set(engine);
    // The emulator sets itself up at its first use: the memory map.
    if (!map_memory()) stop_run("emulator: cannot map the guest memory");
    cpu.opening_emulator = false;
    bool hooked =
        hook(UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), 1, 0) &&
        hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), 1, 0) &&
        hook(UC_HOOK_INSN, reinterpret_cast<void*>(on_port_in), 1, 0, UC_X86_INS_IN) &&
        hook(UC_HOOK_INSN, reinterpret_cast<void*>(on_port_out), 1, 0, UC_X86_INS_OUT) &&
        hook(UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(on_block_translated), 1, 0) &&
        (!cpu.count_instructions ||
         hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_instruction), 1, 0));
    hooked = hooked && watches_hook_again();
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
    constexpr int WORDS = 11, SEGMENTS = 6, TABLES = 2;
    int which[WORDS + SEGMENTS + TABLES] = {
        UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX,  UC_X86_REG_EBX, UC_X86_REG_ESP,
        UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI,  UC_X86_REG_EIP, UC_X86_REG_EFLAGS,
        UC_X86_REG_CR0, UC_X86_REG_CS,  UC_X86_REG_SS,   UC_X86_REG_DS,  UC_X86_REG_ES,
        UC_X86_REG_FS,  UC_X86_REG_GS,  UC_X86_REG_IDTR, UC_X86_REG_GDTR};
    // Each register into storage of its own width, in the order of which.
    uint32_t words[WORDS] = {};
    uint16_t segments[SEGMENTS] = {};
    uc_x86_mmr tables[TABLES] = {};
    void* values[WORDS + SEGMENTS + TABLES];
    for (int i = 0; i < WORDS; ++i)
        values[i] = &words[i];
    for (int i = 0; i < SEGMENTS; ++i)
        values[WORDS + i] = &segments[i];
    for (int i = 0; i < TABLES; ++i)
        values[WORDS + SEGMENTS + i] = &tables[i];
    constexpr int COUNT = WORDS + SEGMENTS + TABLES;
    if (uc_reg_read_batch(cpu_engine(), which, values, COUNT) != UC_ERR_OK)
        stop_run("emulator: cannot keep the CPU's state");
    uc_close(cpu_engine());
    cpu_engine_set(nullptr);
    open_emulator();
    if (uc_reg_write_batch(cpu_engine(), which, values, COUNT) != UC_ERR_OK)
        stop_run("emulator: cannot restore the CPU's state");
    // What the process holds besides the translations, as it stands now.
    cpu.memory.resident_at_start = resident_bytes();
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

const CpuFigures& cpu_figures() {
    return cpu.figures;
}

void cpu_count_every_instruction() {
    cpu.count_instructions = true;
}

bool cpu_counting_instructions() {
    return cpu.count_instructions;
}

void cpu_memory_written(uint16_t segment, uint16_t offset, uint32_t length) {
    if (cpu_engine() == nullptr) return;
    while (length > 0) {
        const uint32_t piece = std::min(length, 0x10000 - uint32_t{offset});
        drop_translations((static_cast<uint32_t>(segment) << 4) + offset, piece);
        length -= piece;
        offset = 0;
    }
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
    if (cpu.block_size == 0 || uc_context_alloc(cpu_engine(), &context) != UC_ERR_OK ||
        uc_context_save(cpu_engine(), context) != UC_ERR_OK)
        return ip;
    uc_close(cpu_engine());
    uc_engine* engine = nullptr;
    cpu_engine_set(nullptr);
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &engine) != UC_ERR_OK) return ip;
    cpu_engine_set(engine);
    if (!map_memory()) return ip;
    const uint32_t end = static_cast<uint32_t>(cpu.block_address) + cpu.block_size;
    for (uint32_t at = static_cast<uint32_t>(cpu.block_address); at < end;) {
        uint8_t bytes[MAX_INSTRUCTION_BYTES];
        for (uint32_t i = 0; i < MAX_INSTRUCTION_BYTES; ++i)
            bytes[i] = guest_byte_at(at + i);
        const uint8_t length = decode_instruction(bytes).length;
        if (length == 0 || uc_context_restore(cpu_engine(), context) != UC_ERR_OK) break;
        const auto offset = static_cast<uint16_t>(at - cs_base);
        cpu_set(Register::ip, offset);
        if (uc_emu_start(cpu_engine(), at, UINT64_MAX, 0, 1) == error) return offset;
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
    cpu.services = answered_by;
    cpu.data_begin = (uint32_t{start.stack_segment} << 4) & ~(PAGE_BYTES - 1);
    set_up(start);
    memory_bound_start();
    uc_err result = UC_ERR_OK;
    uint32_t resume_at = 0;
    do {
        if (cpu.memory.reopen_wanted) {
            cpu.memory.reopen_wanted = false;
            reopen_emulator();
        }
        if (resume_at != 0) {
            const uint32_t cs_base = uint32_t{cpu_get(Register::cs)} << 4;
            cpu_set(Register::ip, static_cast<uint16_t>(resume_at - cs_base));
        }
        cpu.scan_next_block = true;
        const uint64_t begin =
            (static_cast<uint64_t>(cpu_get(Register::cs)) << 4) + cpu_get(Register::ip);
        result = uc_emu_start(cpu_engine(), begin, UINT64_MAX, 0, 0);
    } while (cpu_take_translate_again(resume_at) && result == UC_ERR_OK &&
             cpu.hook_stop_message.empty());
    if (!cpu.hook_stop_message.empty()) {
        const uint16_t cs = cpu_get(Register::cs);
        stop_run(
            cpu.hook_stop_message + " in the block at " +
            cpu_position_of(cs, static_cast<uint16_t>(cpu.block_address - (uint64_t{cs} << 4))));
    }
    // The emulator stops at an invalid opcode (and at INT 6) with IP on the
    // instruction, instead of raising the exception.
    if (result == UC_ERR_INSN_INVALID) stop_at_exception(INT_INVALID_OPCODE, cpu_get(Register::ip));
    if (result != UC_ERR_OK) {
        const uint16_t cs = cpu_get(Register::cs);
        stop_run(std::string("emulator error: ") + uc_strerror(result) + " at " +
                 cpu_position_of(cs, failed_instruction(result, cs)));
    }
    // The emulator halts silently at HLT, IP past it; the program ends only
    // through DOS, which exits the process from the interrupt hook.
    stop_run(
        "HLT at " +
        cpu_position_of(cpu_get(Register::cs), static_cast<uint16_t>(cpu_get(Register::ip) - 1)) +
        ": the program stopped the CPU without ending through DOS");
}
