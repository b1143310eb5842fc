// Simulated port accesses per second, unpaced: the virtual PC in-process,
// reads of the delay register and writes of a pin register in a tight loop,
// each through the same port functions the programs use. Then the same loop
// with the trace (TREVIK_TRACE), the waveform (TREVIK_VCD) and both written
// to files in /tmp: a pattern close to their worst case, since every write
// changes a pin and only the two reads in a row fold into one trace line.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "host_testing.h"
#include "pc_services.h"
#include "sim.h"

namespace {

constexpr long ACCESSES = 20'000'000;
constexpr int RUNS = 5;

// Nanoseconds per access of the least of RUNS runs.
double nanoseconds_per_access(bool trace, bool waveform, const std::string& folder) {
    double best = 1e9;
    for (int run = 0; run < RUNS; ++run) {
        host_reset("sim", "");
        std::string error;
        if (trace && !sim_trace_open((folder + "/trace").c_str(), error)) return -1;
        if (waveform && !sim_vcd_open((folder + "/run.vcd").c_str(), error)) return -1;
        const auto start = std::chrono::steady_clock::now();
        unsigned sink = 0;
        for (long i = 0; i < ACCESSES / 4; ++i) {
            sink += pc_port_in(0x31D);
            sink += pc_port_in(0x31D);
            pc_port_out(0x30D, static_cast<uint8_t>(i & 1));
            pc_port_out(0x30E, 3);
        }
        sim_trace_close(nullptr);
        sim_vcd_close(nullptr);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const double per_access = took.count() / ACCESSES * 1e9 + (sink & 0);
        if (per_access < best) best = per_access;
    }
    return best;
}

}  // namespace

int main() {
    char folder[] = "/tmp/port_rate_XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const double plain = nanoseconds_per_access(false, false, folder);
    std::printf(
        "port accesses, unpaced: %.1f million per second (%.1f ns each, least of %d runs)\n",
        1e3 / plain, plain, RUNS);
    const struct {
        const char* label;
        bool trace, waveform;
    } rows[] = {{"with TREVIK_TRACE", true, false},
                {"with TREVIK_VCD", false, true},
                {"with both", true, true}};
    for (const auto& row : rows) {
        const double per_access = nanoseconds_per_access(row.trace, row.waveform, folder);
        std::printf("  %-18s %.1f ns each, %.2f times as long\n", row.label, per_access,
                    per_access / plain);
    }
    const std::string base(folder);
    unlink((base + "/trace").c_str());
    unlink((base + "/run.vcd").c_str());
    rmdir(folder);
    return 0;
}
