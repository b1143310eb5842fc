// dospc with figures: runs a DOS program as dospc does and, when it ends,
// prints to stderr its wall time, port accesses, blocks, DOS and BIOS calls
// and their rates. With DOSPC_RATE_INSTRUCTIONS=1 every instruction is
// counted too (a hook on each: the run is slower, so its rate is not the
// emulator's; the count is, for a run unpaced on the simulated board
// repeats exactly). A benchmark, not a test.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu.h"
#include "dospc.h"

namespace {

double start_seconds = 0;

double now_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void print_figures() {
    const double seconds = now_seconds() - start_seconds;
    std::fprintf(stderr,
                 "wall %.3f s; port accesses %llu (%.0f/s); blocks %llu (%.0f/s); calls %llu",
                 seconds, static_cast<unsigned long long>(cpu_figures().port_accesses),
                 static_cast<double>(cpu_figures().port_accesses) / seconds,
                 static_cast<unsigned long long>(cpu_figures().blocks),
                 static_cast<double>(cpu_figures().blocks) / seconds,
                 static_cast<unsigned long long>(cpu_figures().calls));
    std::fprintf(stderr, "; poll passes in one step %llu",
                 static_cast<unsigned long long>(cpu_figures().poll_passes));
    if (cpu_counting_instructions()) {
        std::fprintf(stderr, "; instructions %llu",
                     static_cast<unsigned long long>(cpu_figures().instructions));
    }
    std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
    const char* count = std::getenv("DOSPC_RATE_INSTRUCTIONS");
    if (count != nullptr && std::strcmp(count, "1") == 0) cpu_count_every_instruction();
    start_seconds = now_seconds();
    std::atexit(print_figures);
    return dospc_main(argc, argv);
}
