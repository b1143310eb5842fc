// The start-up of the DOS programs, run on the Unicorn CPU as an 8086 and a
// 286 would run it, and as a 386. Every CPU model of the emulator is a 386
// or later, so the flags an older CPU stores are made here: the word each
// PUSHF leaves on the stack is rewritten as that CPU would have stored it
// (an 8086 holds FLAGS bits 12-15 at 1; a 286 in real mode holds bits 12-15
// at 0). On the older CPUs the program must print "This program needs a
// 386 or later." and end with status 2 before anything else; on the 386 it
// must pass the check and go on to its first DOS call, which sets its own
// Ctrl-C vector (INT 21h AX=2523h): no look for a coprocessor comes first.
//
//   older_cpus PROGRAM.EXE...
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

enum class Cpu { i8086, i286, i386 };

const char* cpu_name(Cpu cpu) {
    switch (cpu) {
        case Cpu::i8086:
            return "8086";
        case Cpu::i286:
            return "286";
        case Cpu::i386:
            return "386";
    }
    return "?";
}

// What one run of a start-up did.
struct Run {
    Cpu cpu = Cpu::i386;
    bool pushf_ran = false;  // the instruction before this one was PUSHF
    std::string output;      // what INT 21h function 09h printed
    int exit_status = -1;    // given to INT 21h function 4Ch
    std::string other_call;  // the first other interrupt, which ends the run
};

constexpr uint32_t PSP_SEGMENT = 0x1000;
constexpr uint32_t IMAGE_SEGMENT = PSP_SEGMENT + 0x10;  // the image follows the PSP
constexpr uint8_t PUSHF = 0x9C;
constexpr const char* REFUSAL = "This program needs a 386 or later.\r\n";

uint16_t read_register(uc_engine* engine, int which) {
    uint16_t value = 0;
    uc_reg_read(engine, which, &value);
    return value;
}

void write_register(uc_engine* engine, int which, uint16_t value) {
    uc_reg_write(engine, which, &value);
}

uint16_t file_word(const std::vector<uint8_t>& file, size_t offset) {
    return static_cast<uint16_t>(file[offset] | file[offset + 1] << 8);
}

// Before each instruction: if the one before was PUSHF, the flags it stored
// become those of the older CPU.
void on_code(uc_engine* engine, uint64_t address, uint32_t, void* data) {
    Run& run = *static_cast<Run*>(data);
    if (run.pushf_ran) {
        const uint64_t top = (uint64_t{read_register(engine, UC_X86_REG_SS)} << 4) +
                             read_register(engine, UC_X86_REG_SP);
        uint16_t flags = 0;
        uc_mem_read(engine, top, &flags, sizeof flags);
        flags = run.cpu == Cpu::i8086 ? static_cast<uint16_t>(flags | 0xF000)
                                      : static_cast<uint16_t>(flags & 0x0FFF);
        uc_mem_write(engine, top, &flags, sizeof flags);
    }
    uint8_t opcode = 0;
    uc_mem_read(engine, address, &opcode, 1);
    run.pushf_ran = run.cpu != Cpu::i386 && opcode == PUSHF;
}

void on_interrupt(uc_engine* engine, uint32_t number, void* data) {
    Run& run = *static_cast<Run*>(data);
    const uint16_t ax = read_register(engine, UC_X86_REG_AX);
    if (number == 0x21 && ax >> 8 == 0x09) {
        uint64_t at = (uint64_t{read_register(engine, UC_X86_REG_DS)} << 4) +
                      read_register(engine, UC_X86_REG_DX);
        for (int i = 0; i < 256; ++i, ++at) {
            char c = '$';
            uc_mem_read(engine, at, &c, 1);
            if (c == '$') break;
            run.output += c;
        }
        return;
    }
    if (number == 0x21 && ax >> 8 == 0x4C) {
        run.exit_status = ax & 0xFF;
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "INT %02Xh AX=%04X", number, ax);
        run.other_call = text;
    }
    uc_emu_stop(engine);
}

// Loads the program as DOS does (no relocations: our programs have none)
// and runs it until it exits or makes another call. False with a message
// when it cannot be run.
bool run_start_up(const std::vector<uint8_t>& file, Run& run, std::string& error) {
    if (file.size() < 32 || file[0] != 'M' || file[1] != 'Z' || file_word(file, 6) != 0) {
        error = "not an .EXE without relocations";
        return false;
    }
    const size_t image_start = size_t{file_word(file, 8)} * 16;
    if (image_start >= file.size()) {
        error = "no image after the header";
        return false;
    }
    uc_engine* engine = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &engine) != UC_ERR_OK) {
        error = "the emulator does not start";
        return false;
    }
    uc_mem_map(engine, 0, 0x100000, UC_PROT_ALL);
    uc_mem_write(engine, IMAGE_SEGMENT << 4, file.data() + image_start, file.size() - image_start);
    write_register(engine, UC_X86_REG_CS,
                   static_cast<uint16_t>(IMAGE_SEGMENT + file_word(file, 0x16)));
    write_register(engine, UC_X86_REG_IP, file_word(file, 0x14));
    write_register(engine, UC_X86_REG_SS,
                   static_cast<uint16_t>(IMAGE_SEGMENT + file_word(file, 0x0E)));
    write_register(engine, UC_X86_REG_SP, file_word(file, 0x10));
    write_register(engine, UC_X86_REG_DS, PSP_SEGMENT);
    write_register(engine, UC_X86_REG_ES, PSP_SEGMENT);
    uc_hook code_hook;
    uc_hook interrupt_hook;
    uc_hook_add(engine, &code_hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), &run, 1, 0);
    uc_hook_add(engine, &interrupt_hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &run,
                1, 0);
    const uint64_t begin = (uint64_t{read_register(engine, UC_X86_REG_CS)} << 4) +
                           read_register(engine, UC_X86_REG_IP);
    // Bounded: two seconds or a million instructions.
    const uc_err result = uc_emu_start(engine, begin, UINT64_MAX, 2000000, 1000000);
    uc_close(engine);
    if (result != UC_ERR_OK) {
        error = std::string("emulator error: ") + uc_strerror(result);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: older_cpus PROGRAM.EXE...\n");
        return 2;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
        for (Cpu cpu : {Cpu::i8086, Cpu::i286, Cpu::i386}) {
            Run run;
            run.cpu = cpu;
            std::string error;
            bool good = run_start_up(file, run, error);
            if (good && cpu == Cpu::i386) {
                good = run.output.empty() && run.exit_status == -1 &&
                       run.other_call == "INT 21h AX=2523";
            } else if (good) {
                good = run.output == REFUSAL && run.exit_status == 2 && run.other_call.empty();
            }
            std::printf("%s %s: %s", good ? "ok  " : "FAIL", argv[i], cpu_name(cpu));
            if (!error.empty()) std::printf(", %s", error.c_str());
            std::string shown;
            for (char c : run.output)
                shown += c == '\r'   ? std::string("\\r")
                         : c == '\n' ? std::string("\\n")
                                     : std::string(1, c);
            std::printf(", printed \"%s\", exit status %d, first other call \"%s\"\n",
                        shown.c_str(), run.exit_status, run.other_call.c_str());
            if (!good) ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
