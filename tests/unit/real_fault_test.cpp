// The fault path of the real-card port layer, on this machine's CPU: an in
// or out on a port that was not granted faults, and the handler ends the
// run: the program's abort handler (which writes 0 to both
// supply level registers) first, then the message naming the port. No
// access is granted by a fault: the program claims its window. Built only in the build for the real
// card (real_fault_tests), never into unit_tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "pc_services.h"
#include "real_ports.h"
#include "run_end.h"

// The grant as the handler sees it: recorded, and refused, so that the
// access that asked for it cannot run again here (the machine grants none).
std::vector<uint16_t> grants_asked;
int real_ports_grant(uint16_t base, uint16_t, bool) {
    grants_asked.push_back(base);
    return 1;
}
// The supplies as the program's abort handler switches them off; the
// machine grants no port here, so it says what it would write.
void supplies_off_said() {
    const char said[] = "abort handler: out 31E 00, out 31F 00\n";
    const ssize_t written = write(STDERR_FILENO, said, sizeof said - 1);
    (void)written;
}
// A cleanup of the end of the run, as the terminal registers its own.
bool cleanup_said(RunEnding ending) {
    const char said[] = "cleanup in the signal handler\n";
    if (ending == RunEnding::in_signal_handler) {
        const ssize_t written = write(STDERR_FILENO, said, sizeof said - 1);
        (void)written;
    }
    return true;
}

namespace {

uint8_t in_from(uint16_t port) {
    uint8_t value;
    __asm__ volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

void out_to(uint16_t port, uint8_t value) {
    __asm__ volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

TEST(RealFault, DecodesThePortInstructionsOfTheLayer) {
    struct Case {
        std::vector<uint8_t> code;
        uint64_t rdx;
        bool decoded;
        PortInstruction expected;
    };
    const Case cases[] = {
        {{0xEC}, 0x1234031D, true, {0x031D, true, 1}},  // in al,dx: DX only
        {{0xEE}, 0x2E0, true, {0x2E0, false, 1}},       // out dx,al
        {{0xE4, 0x61}, 0, true, {0x61, true, 2}},       // in al,imm8
        {{0xE6, 0x80}, 0, true, {0x80, false, 2}},      // out imm8,al
        {{0x0F, 0x0B}, 0, false, {}},                   // ud2: not ours
        {{0xED}, 0x300, false, {}},                     // in eax,dx: never emitted
    };
    for (const Case& c : cases) {
        PortInstruction got{};
        ASSERT_EQ(decode_port_instruction(c.code.data(), c.rdx, got), c.decoded);
        if (!c.decoded) continue;
        EXPECT_EQ(got.port, c.expected.port);
        EXPECT_EQ(got.is_in, c.expected.is_in);
        EXPECT_EQ(got.length, c.expected.length);
    }
}

// Outside the claimed window, whatever the port (the screen's status port,
// read through a computed port, included), the access ends the run: the
// supplies off first, the cleanups, then the message naming the port; and
// nothing is granted on the way.
TEST(RealFaultDeathTest, AnAccessOutsideTheGrantedWindowStopsNamingItsPort) {
    struct Case {
        uint16_t port;
        bool is_in;
        const char* named;
    };
    const Case cases[] = {
        {0x278, true, "0x278"},   // below the window
        {0x2FD, false, "0x2FD"},  // where addrchg's window would have been granted
        {0x80, false, "0x80"},
        {0x3DA, true, "0x3DA"},  // not a constant: no answer without I/O here
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                real_fault_handler_install();
                pc_set_abort_handler(supplies_off_said);
                run_register_cleanup(RunCleanupStage::terminal, cleanup_said);
                real_window_granted(0x300);
                volatile uint16_t port = c.port;  // not a constant: the instruction runs
                if (c.is_in) {
                    (void)in_from(port);
                } else {
                    out_to(port, 0);
                }
                if (!grants_asked.empty()) std::_Exit(3);
            },
            testing::ExitedWithCode(2),
            std::string("abort handler: out 31E 00, out 31F 00\ncleanup in the signal "
                        "handler\n.*port that was not granted refused: ") +
                c.named + "\n");
    }
}

}  // namespace
