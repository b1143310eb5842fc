// What the files of the real-card port layer share: the grant seam, the
// privilege drop, the handling of an access to a port not granted, and the
// decoder of the faulting instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The 32 ports of the card, from base_port up.
constexpr uint16_t CARD_PORT_COUNT = 32;
// addrchg accepts base addresses from 0x200 to 0x3E0: all of its ports lie in
// this range, and a window is granted lazily only inside it.
constexpr uint16_t ADDRESS_RANGE_FIRST = 0x200;
constexpr uint16_t ADDRESS_RANGE_LAST = 0x3FF;
// The window probed at start when the card's address is not known yet.
constexpr uint16_t PROBE_WINDOW = 0x300;

// The grant seam: gives the process access to count ports from base (on) or
// takes it back (off). Returns 0, or the errno of the refusal. ioperm in the
// build for the card (grant.cpp); a stand-in in the test build.
int real_ports_grant(uint16_t base, uint16_t count, bool on);

// Privilege drop (privilege.cpp). When started through sudo (SUDO_UID and
// SUDO_GID set, running as someone else), becomes the invoking user:
// setgroups, setgid, setuid, then verifies that none of it can be undone.
// keep_rawio keeps CAP_SYS_RAWIO alone, for a grant still to come; else no
// capability is left. Root started without sudo stays root. False with a
// message when any step fails.
bool real_drop_privileges(bool keep_rawio, std::string& error);
// Drops the CAP_SYS_RAWIO kept for a lazy grant and verifies that no
// capability is left. Async-signal-safe; false when it failed.
bool real_drop_last_capability();

// An access to a port outside the granted ports (fault.cpp).
enum class PortFault { retry, emulate_retrace, refuse };
// Decides what to do about it: the first access of addrchg grants the
// 32-port window it lies in and drops the last privilege (retry); a read of
// the screen's status port answers "in retrace" without I/O; anything else
// is refused, with a message left in real_fault_message. Async-signal-safe.
PortFault real_ports_fault(uint16_t port, bool is_in);
extern char real_fault_message[256];

// The ports granted: a window of 32 from granted_base while window_granted.
extern bool window_granted;
extern uint16_t granted_base;
// addrchg: the window is granted at the first access, with CAP_SYS_RAWIO kept
// until then.
extern bool lazy_grant_pending;
bool real_port_granted(uint16_t port);

// One in or out instruction as the x86-64 CPU executes it: the forms that
// pc_ports.h emits (in al,dx / out dx,al / in al,imm8 / out imm8,al).
struct PortInstruction {
    uint16_t port;
    bool is_in;
    uint8_t length;
};
bool decode_port_instruction(const uint8_t* code, uint64_t rdx, PortInstruction& instruction);

// Catches the fault of an access to a port not granted (SIGSEGV) and acts on
// real_ports_fault; other faults go on to the handler installed before.
void real_fault_handler_install();

// Stops the process after a refused access: the message, the terminal put
// back, status 2. Async-signal-safe.
[[noreturn]] void real_fault_stop();

// Hex text of a port for messages, "0x300"; async-signal-safe.
void append_hex(char* buffer, size_t capacity, uint16_t value);
void append_text(char* buffer, size_t capacity, const char* text);
