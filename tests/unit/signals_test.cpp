// Signals at the worst moments, in-process and deterministic: caltest runs
// with the signal handlers of a real run, and the simulated board raises the
// signals from inside the port writes, when a command has just switched a
// supply on and again inside the abort that switches it off.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "board.h"
#include "command_loop.h"
#include "host_testing.h"
#include "sim.h"

namespace {

constexpr uint16_t VCC_LEVEL_PORT = 0x31E;
constexpr uint16_t VPP_LEVEL_PORT = 0x31F;

struct SupplyWrite {
    uint16_t port;
    uint8_t value;
};

struct Outcome {
    int status = -1;
    std::vector<SupplyWrite> supply_writes;  // every write to a level register
    size_t writes_after_first_signal = 0;    // board writes from the first signal on
};

// One run of caltest on the keys. At the command's first write of a supply
// level other than 0, `first` is raised; at the next write of 0 to a level
// register (the first of the abort's two), each of `inside` is raised.
Outcome run_with_signals(const char* keys, int first, const std::vector<int>& inside) {
    Outcome outcome;
    EXPECT_TRUE(host_reset("sim", keys));
    host_catch_signals();
    bool raised_first = false;
    bool raised_inside = false;
    bool in_command = false;
    sim_set_access_hook([&](bool is_out, uint16_t port, uint8_t value) {
        if (!is_out) return;
        if (raised_first) ++outcome.writes_after_first_signal;
        if (port != VCC_LEVEL_PORT && port != VPP_LEVEL_PORT) return;
        outcome.supply_writes.push_back({port, value});
        // The pass's own supplies-off comes before the command.
        if (port == VPP_LEVEL_PORT && value == 0) in_command = true;
        if (in_command && value != 0 && !raised_first) {
            raised_first = true;
            std::raise(first);
        } else if (raised_first && !raised_inside && value == 0) {
            raised_inside = true;
            for (const int signal_number : inside)
                std::raise(signal_number);
        }
    });
    try {
        run_caltest();
    } catch (const HostExit& exit) {
        outcome.status = exit.status;
    }
    sim_set_access_hook(nullptr);
    // The signals raised inside the abort arrive once the mask is back; they
    // find the handlers still in place and only leave a note, which a reset
    // clears.
    EXPECT_TRUE(host_reset("sim", ""));
    host_release_signals();
    return outcome;
}

struct Command {
    const char* keys;
    const char* what;
};

// Every command that switches a supply on, each at the moment it does.
const Command SUPPLY_COMMANDS[] = {
    {"2", "Vcc at the trimming prompt"}, {"3", "Vpp at the trimming prompt"},
    {"4", "Vpp for the output pulses"},  {"5", "Vpp and Vcc for the Vcc drivers"},
    {"7", "Vpp for the POD's FAIL LED"},
};

// Signals whose default action ends a process and that come from outside.
const int OUTSIDE_SIGNALS[] = {SIGTERM, SIGINT,  SIGHUP,    SIGQUIT, SIGUSR1,
                               SIGUSR2, SIGALRM, SIGXCPU,   SIGPROF, SIGVTALRM,
                               SIGPWR,  SIGIO,   SIGSTKFLT, 0};  // 0: SIGRTMIN

TEST(Signals, EverySignalDuringEverySupplyCommandEndsWithBothSuppliesOff) {
    for (const Command& command : SUPPLY_COMMANDS) {
        for (int first : OUTSIDE_SIGNALS) {
            if (first == 0) first = SIGRTMIN;
            SCOPED_TRACE(std::string(command.keys) + " (" + command.what + "), signal " +
                         std::to_string(first));
            // A burst inside the abort: the same signal again and others.
            const Outcome outcome =
                run_with_signals(command.keys, first, {first, SIGTERM, SIGINT, SIGHUP, SIGUSR1});
            EXPECT_EQ(outcome.status, 128 + first);
            ASSERT_GE(outcome.supply_writes.size(), 2u);
            const SupplyWrite& last = outcome.supply_writes.back();
            const SupplyWrite& before = outcome.supply_writes[outcome.supply_writes.size() - 2];
            EXPECT_EQ(before.port, VCC_LEVEL_PORT);
            EXPECT_EQ(before.value, 0);
            EXPECT_EQ(last.port, VPP_LEVEL_PORT);
            EXPECT_EQ(last.value, 0);
            // Nothing but the two writes of the abort: the signal is acted on
            // at the very next port access.
            EXPECT_EQ(outcome.writes_after_first_signal, 2u);
        }
    }
}

}  // namespace
