// Signals at the worst moments, in-process and deterministic: caltest runs
// with the signal handlers of a real run, and the simulated board raises the
// signals from inside the port writes, when a command has just switched a
// supply on and again inside the abort that switches it off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "command_loop.h"
#include "host_ports.h"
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
// level other than 0, each of `first` is raised; at the next write of 0 to a
// level register (the first of the abort's two), each of `inside` is raised.
Outcome run_with_signals(const char* keys, const std::vector<int>& first,
                         const std::vector<int>& inside) {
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
            for (const int signal_number : first)
                std::raise(signal_number);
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
                run_with_signals(command.keys, {first}, {first, SIGTERM, SIGINT, SIGHUP, SIGUSR1});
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

// Two signals before the run can act on either: the first decides the
// status, whichever of the two it is.
TEST(Signals, TheFirstOfTwoSignalsDecidesTheStatus) {
    const int pairs[][2] = {{SIGTERM, SIGINT}, {SIGINT, SIGTERM}, {SIGHUP, SIGRTMIN}};
    for (const Command& command : SUPPLY_COMMANDS) {
        for (const auto& pair : pairs) {
            SCOPED_TRACE(std::string(command.keys) + " (" + command.what + "), signals " +
                         std::to_string(pair[0]) + " then " + std::to_string(pair[1]));
            const Outcome outcome = run_with_signals(command.keys, {pair[0], pair[1]}, {});
            EXPECT_EQ(outcome.status, 128 + pair[0]);
            EXPECT_EQ(outcome.writes_after_first_signal, 2u);
        }
    }
}

// The trace and the waveform on files, as a real run has them: the port
// layer opens them and registers their closing with the end of the run.
class OutputFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = std::filesystem::path(testing::TempDir()) /
                 ("output_faults_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        trace = (folder / "trace").string();
        waveform = (folder / "run.vcd").string();
    }
    void TearDown() override {
        ::unsetenv("TREVIK_TRACE");
        ::unsetenv("TREVIK_VCD");
        ::unsetenv("TREVIK_PACE");
        host_release_signals();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
    std::string trace;
    std::string waveform;
};

enum class Failing { trace, waveform };

// Points the output's descriptor at /dev/full and flushes it now: the write
// fails as on a full disk, at this very port access.
void fail_output(Failing which, const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored).string() != path) continue;
        const int full = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        ::dup2(full, std::stoi(entry.path().filename().string()));
        ::close(full);
    }
    if (which == Failing::trace) {
        sim_trace_flush();
    } else {
        sim_vcd_flush();
    }
}

std::string contents(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The last write to each supply level register in the trace, "" when none.
std::string last_supply_writes_in_trace(const std::string& text) {
    std::string vcc;
    std::string vpp;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("out 31E ", 0) == 0) vcc = line.substr(8, 2);
        if (line.rfind("out 31F ", 0) == 0) vpp = line.substr(8, 2);
    }
    return vcc + " " + vpp;
}

// The last values of vcc_on and vpp_on in the waveform.
std::string last_supplies_in_waveform(const std::string& text) {
    std::map<std::string, std::string> name_of;  // identifier code -> wire name
    std::map<std::string, char> value;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "$var") {
            std::string type, width, code, name;
            words >> type >> width >> code >> name;
            name_of[code] = name;
        } else if (!first.empty() && (first[0] == '0' || first[0] == '1') &&
                   name_of.count(first.substr(1)) != 0) {
            value[name_of[first.substr(1)]] = first[0];
        }
    }
    return std::string(1, value["vcc_on"]) + " " + value["vpp_on"];
}

// One run of caltest on the keys with the trace and the waveform on files.
// At the command's first supply switched on, and at the abort's first and
// second supply write after it, the access hook does what the moment's
// entry asks: raise SIGTERM, fail the output, or both (the signal first).
struct Moment {
    bool raise = false;
    bool fail = false;
};
struct FaultOutcome {
    int status = -1;
    uint8_t vcc_level = 0xFF;  // the level registers as the board holds them at the end
    uint8_t vpp_level = 0xFF;
};
FaultOutcome run_with_output_fault(const char* keys, Failing which, const std::string& trace,
                                   const std::string& waveform, const Moment (&moments)[3]) {
    ::setenv("TREVIK_TRACE", trace.c_str(), 1);
    ::setenv("TREVIK_VCD", waveform.c_str(), 1);
    ::setenv("TREVIK_PACE", "0", 1);
    EXPECT_TRUE(host_reset("sim", keys));
    std::string error;
    EXPECT_TRUE(host_ports_open(error)) << error;
    host_catch_signals();
    int moment = -1;  // -1 until the command switches a supply on
    bool in_command = false;
    const std::string& failing = which == Failing::trace ? trace : waveform;
    sim_set_access_hook([&](bool is_out, uint16_t port, uint8_t value) {
        if (!is_out || (port != VCC_LEVEL_PORT && port != VPP_LEVEL_PORT)) return;
        if (port == VPP_LEVEL_PORT && value == 0 && moment < 0) in_command = true;
        if (moment < 0 && !(in_command && value != 0)) return;
        if (moment >= 0 && value != 0) return;
        if (++moment > 2) return;
        if (moments[moment].raise) std::raise(SIGTERM);
        if (moments[moment].fail) fail_output(which, failing);
    });
    FaultOutcome outcome;
    try {
        run_caltest();
    } catch (const HostExit& exit) {
        outcome.status = exit.status;
    }
    sim_set_access_hook(nullptr);
    outcome.vcc_level = sim_register(REG_VCC_LEVEL.offset);
    outcome.vpp_level = sim_register(REG_VPP_LEVEL.offset);
    EXPECT_TRUE(host_reset("sim", ""));
    return outcome;
}

// A trace or a waveform that fails in the middle of the end, or just before
// it, while a command holds a supply on: the end is entered once, both
// supply level registers are written 0 (as the board and the other file
// show), and the status is that of the first cause.
TEST_F(OutputFaults, AFailedOutputAroundASignalLeavesBothSuppliesOffWithTheFirstCause) {
    struct Case {
        const char* what;
        Moment moments[3];  // at the supply switched on, the abort's first and second write
        int status;
    };
    const Case cases[] = {
        {"a signal, then the output fails at the abort's first supply write",
         {{true, false}, {false, true}, {}},
         128 + SIGTERM},
        {"a signal, then the output fails at the abort's second supply write",
         {{true, false}, {}, {false, true}},
         128 + SIGTERM},
        {"a signal and the output failing at one port access",
         {{true, true}, {}, {}},
         128 + SIGTERM},
        {"the output fails, then a signal inside the end", {{false, true}, {true, false}, {}}, 2},
    };
    for (const Command& command : SUPPLY_COMMANDS) {
        for (const Failing which : {Failing::trace, Failing::waveform}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(command.keys) + " (" + command.what + "), " +
                             (which == Failing::trace ? "trace: " : "waveform: ") + c.what);
                const FaultOutcome outcome =
                    run_with_output_fault(command.keys, which, trace, waveform, c.moments);
                EXPECT_EQ(outcome.status, c.status);
                EXPECT_EQ(outcome.vcc_level, 0);
                EXPECT_EQ(outcome.vpp_level, 0);
                if (which == Failing::trace) {
                    EXPECT_EQ(last_supplies_in_waveform(contents(waveform)), "0 0");
                } else {
                    EXPECT_EQ(last_supply_writes_in_trace(contents(trace)), "00 00");
                }
            }
        }
    }
}

}  // namespace
