// The emulator engine, the registers the services read and write, and the
// guest memory: the bottom of the CPU's parts.
#include "cpu_engine.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "cpu.h"
#include "host_screen.h"
#include "run_end.h"

namespace {

constexpr uint16_t FLAG_CARRY = 0x0001;

struct Engine {
    // Real-mode memory but for the video pages, which are the host screen's.
    alignas(VIDEO_MEMORY_BYTES) uint8_t memory[GUEST_MEMORY_BYTES];
    uc_engine* uc = nullptr;
    // The emulation was stopped before a block ran that is to be
    // translated again; resume_at is that block's linear address, or 0.
    bool translate_again = false;
    uint32_t resume_at = 0;
};
Engine engine;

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

}  // namespace

uc_engine* cpu_engine() {
    return engine.uc;
}

void cpu_engine_set(uc_engine* uc) {
    engine.uc = uc;
}

std::string cpu_position_of(uint16_t segment, uint16_t offset) {
    char text[16];
    std::snprintf(text, sizeof text, "%04" PRIX16 ":%04" PRIX16, segment, offset);
    return text;
}

void cpu_translate_again() {
    engine.translate_again = true;
    uc_emu_stop(engine.uc);
}

void cpu_translate_again_at(uint32_t address) {
    engine.resume_at = address;
    cpu_translate_again();
}

bool cpu_take_translate_again(uint32_t& resume_at) {
    const bool again = engine.translate_again;
    resume_at = engine.resume_at;
    engine.translate_again = false;
    engine.resume_at = 0;
    return again;
}

bool cpu_translating_again() {
    return engine.translate_again;
}

void cpu_set_ax_cx_dx(uint16_t ax, uint16_t cx, uint16_t dx) {
    int which[] = {UC_X86_REG_AX, UC_X86_REG_CX, UC_X86_REG_DX};
    const void* from[] = {&ax, &cx, &dx};
    uc_reg_write_batch(engine.uc, which, const_cast<void* const*>(from), 3);
}

uint16_t cpu_get(Register which) {
    uint16_t value = 0;
    uc_reg_read(engine.uc, unicorn_register(which), &value);
    return value;
}

void cpu_set(Register which, uint16_t value) {
    uc_reg_write(engine.uc, unicorn_register(which), &value);
}

void cpu_set_carry(bool carry) {
    const uint16_t flags = cpu_get(Register::flags);
    cpu_set(Register::flags,
            static_cast<uint16_t>(carry ? flags | FLAG_CARRY : flags & ~FLAG_CARRY));
}

std::string cpu_position() {
    return cpu_position_of(cpu_get(Register::cs), static_cast<uint16_t>(cpu_get(Register::ip) - 2));
}

uint8_t& guest_byte_at(uint32_t address) {
    address &= GUEST_MEMORY_BYTES - 1;
    const uint32_t page = address & ~static_cast<uint32_t>(VIDEO_MEMORY_BYTES - 1);
    if (page == VIDEO_MONOCHROME || page == VIDEO_COLOUR) {
        return reinterpret_cast<uint8_t*>(&video_memory)[address - page];
    }
    return engine.memory[address];
}

uint8_t* guest_memory() {
    return engine.memory;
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
