// An access to a port that the process has not been granted faults (a
// general protection fault, delivered as SIGSEGV): a stray access outside
// the claimed window. The handler ends the run (run_end.h), naming the
// port: the supply level registers, which lie inside the window, are
// written 0 first. The inline port instructions need no check of their own.
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc_ports.h"
#include "real_ports.h"
#include "run_end.h"

namespace {

// What the fault handler needs: the window granted, the message of the
// refused access, and the handler it goes on to for other faults.
struct Fault {
    bool window_granted = false;
    uint16_t granted_base = 0;
    char message[256] = "";
    struct sigaction previous_action {};
    bool handler_installed = false;
};
Fault fault;

void refuse_message(const char* what, uint16_t port) {
    fault.message[0] = '\0';
    append_text(fault.message, sizeof fault.message, what);
    append_hex(fault.message, sizeof fault.message, port);
}

void on_fault(int signal_number, siginfo_t* info, void* context) {
    auto* machine = static_cast<ucontext_t*>(context);
    greg_t* registers = machine->uc_mcontext.gregs;
    PortInstruction instruction{};
    // A port instruction without permission raises a general protection
    // fault, which the kernel reports with SI_KERNEL.
    if (info->si_code == SI_KERNEL &&
        decode_port_instruction(reinterpret_cast<const uint8_t*>(registers[REG_RIP]),
                                static_cast<uint64_t>(registers[REG_RDX]), instruction)) {
        real_ports_fault(instruction.port);
        real_fault_stop();
    }
    // Not ours: whatever handled the signal before (the host platform leaves
    // the board safe and the terminal usable), or the default action.
    if ((fault.previous_action.sa_flags & SA_SIGINFO) != 0 &&
        fault.previous_action.sa_sigaction != nullptr) {
        fault.previous_action.sa_sigaction(signal_number, info, context);
    } else if (fault.previous_action.sa_handler != SIG_DFL &&
               fault.previous_action.sa_handler != SIG_IGN) {
        fault.previous_action.sa_handler(signal_number);
    } else {
        signal(signal_number, SIG_DFL);
    }
}

}  // namespace

void append_text(char* buffer, size_t capacity, const char* text) {
    size_t length = std::strlen(buffer);
    while (*text != '\0' && length + 1 < capacity)
        buffer[length++] = *text++;
    buffer[length] = '\0';
}

void append_hex(char* buffer, size_t capacity, uint16_t value) {
    char digits[8] = "0x";
    int shift = 12;
    while (shift > 0 && ((value >> shift) & 0xF) == 0)
        shift -= 4;
    int position = 2;
    for (; shift >= 0; shift -= 4)
        digits[position++] = "0123456789ABCDEF"[(value >> shift) & 0xF];
    digits[position] = '\0';
    append_text(buffer, capacity, digits);
}

void real_window_granted(uint16_t base) {
    fault.window_granted = true;
    fault.granted_base = base;
}

bool real_window(uint16_t& base) {
    base = fault.granted_base;
    return fault.window_granted;
}

bool real_port_granted(uint16_t port) {
    return fault.window_granted && port >= fault.granted_base &&
           port - fault.granted_base < CARD_PORT_COUNT;
}

bool decode_port_instruction(const uint8_t* code, uint64_t rdx, PortInstruction& instruction) {
    switch (code[0]) {
        case 0xEC:  // in al, dx
        case 0xEE:  // out dx, al
            instruction = {static_cast<uint16_t>(rdx & 0xFFFF), code[0] == 0xEC, 1};
            return true;
        case 0xE4:  // in al, imm8
        case 0xE6:  // out imm8, al
            instruction = {code[1], code[0] == 0xE4, 2};
            return true;
        default:
            return false;
    }
}

void real_ports_fault(uint16_t port) {
    refuse_message("access to a port that was not granted refused: ", port);
}

void real_fault_stop() {
    char line[300] = "";
    append_text(line, sizeof line, program_invocation_short_name);
    append_text(line, sizeof line, ": ");
    append_text(line, sizeof line, fault.message);
    append_text(line, sizeof line, "\n");
    run_end_in_signal_handler(STATUS_FAILED, line);
}

void real_fault_handler_install() {
    struct sigaction current {};
    sigaction(SIGSEGV, nullptr, &current);
    if (fault.handler_installed && (current.sa_flags & SA_SIGINFO) != 0 &&
        current.sa_sigaction == on_fault)
        return;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, &fault.previous_action);
    fault.handler_installed = true;
}
