// What the files of the real-card port layer share: the grant seam, the
// privilege drop, the handling of an access to a port not granted, and the
// decoder of the faulting instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The 32 ports of the card, from base_port up.
constexpr uint16_t CARD_PORT_COUNT = 32;
// The window probed at start when the card's address is not known yet.
constexpr uint16_t PROBE_WINDOW = 0x300;

// The grant seam: gives the process access to count ports from base (on) or
// takes it back (off). Returns 0, or the errno of the refusal. ioperm in the
// build for the card (grant.cpp); a stand-in in the test build.
int real_ports_grant(uint16_t base, uint16_t count, bool on);

// Privilege drop (privilege.cpp). When started through sudo (SUDO_UID and
// SUDO_GID set, running as someone else), becomes the invoking user:
// setgroups, setgid, setuid, then verifies that none of it can be undone.
// keep_rawio keeps CAP_SYS_RAWIO alone, for the claim of a window still to
// come; else no capability is left. Root started without sudo stays root. False with a
// message when any step fails.
bool real_drop_privileges(bool keep_rawio, std::string& error);
// The process's effective capabilities, bit n for capability n (all set
// when they cannot be read).
uint64_t real_effective_capabilities();
// Drops the CAP_SYS_RAWIO kept for the claim and verifies that no
// capability is left; false when it failed.
bool real_drop_last_capability();

// The port ranges the kernel has given to drivers (claimed_ports.cpp).
// Reads /proc/ioports, once, at start: the kernel shows its ranges to root
// only, so this comes before the privileges are dropped.
void real_claims_read();
// Where the table could not be read (or showed no addresses): one line on
// stderr that says so, the first time only; then nothing is known of the
// claims and the run goes on.
void real_claims_tell_unknown();
// The claim that overlaps the ports first to last, innermost first, as the
// user is told of it: "ports 0x2F8-0x2FF are in use by serial (see
// /proc/ioports)". Empty when none does, or nothing is known. The windows
// of PCI buses are no claims: the devices listed inside them are.
std::string real_claim_overlapping(uint16_t first, uint16_t last);

// An access to a port outside the granted ports (fault.cpp): the message
// that names it, for real_fault_stop. Async-signal-safe.
void real_ports_fault(uint16_t port);

// The ports granted (fault.cpp): the window of 32 from base, once
// real_window_granted(base) has recorded it.
void real_window_granted(uint16_t base);
// Whether a window was granted, its base put into base.
bool real_window(uint16_t& base);
bool real_port_granted(uint16_t port);

// One in or out instruction as the x86-64 CPU executes it: the forms that
// pc_ports.h emits (in al,dx / out dx,al / in al,imm8 / out imm8,al).
struct PortInstruction {
    uint16_t port;
    bool is_in;
    uint8_t length;
};
bool decode_port_instruction(const uint8_t* code, uint64_t rdx, PortInstruction& instruction);

// Catches the fault of an access to a port not granted (SIGSEGV) and stops
// the program naming the port; other faults go on to the handler installed
// before (the host platform's, which leaves the board safe).
void real_fault_handler_install();

// Ends the run after a refused access, through the part of the end of the
// run that is safe in a signal handler: the supplies off, the terminal put back, the output
// files completed, the message, status 2.
[[noreturn]] void real_fault_stop();

// Hex text of a port for messages, "0x300"; async-signal-safe.
void append_hex(char* buffer, size_t capacity, uint16_t value);
void append_text(char* buffer, size_t capacity, const char* text);
