// Simulated port accesses per second, unpaced: the virtual PC in-process,
// reads of the delay register and writes of a pin register in a tight loop,
// each through the same port functions the programs use.
#include <chrono>
#include <cstdio>

#include "host.h"
#include "pc_services.h"

int main() {
    if (!host_reset("sim", "")) return 1;
    constexpr long ACCESSES = 20'000'000;
    const auto start = std::chrono::steady_clock::now();
    unsigned sink = 0;
    for (long i = 0; i < ACCESSES / 2; ++i) {
        sink += pc_port_in(0x31D);
        pc_port_out(0x30D, static_cast<uint8_t>(i & 1));
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("port accesses, unpaced: %.1f million per second (%ld in %.3f s; %u)\n",
                ACCESSES / took.count() / 1e6, ACCESSES, took.count(), sink & 1);
    return 0;
}
