// The stand-in grant of the test build: it succeeds (or fails as
// TREVIK_STANDIN_GRANT says: EPERM, ENOSYS) and logs each call with the
// identity it was made under to TREVIK_STANDIN_LOG; the ports it grants are
// then served by the simulated board.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exit_status.h"
#include "pc_ports.h"
#include "pc_services.h"
#include "real_ports.h"
#include "sim.h"

namespace {

struct Standin {
    bool sim_ready = false;     // the simulated board behind the granted ports is set up
    FILE* grant_log = nullptr;  // TREVIK_STANDIN_LOG, once opened
};
Standin standin;

void sim_setup() {
    if (standin.sim_ready) return;
    standin.sim_ready = true;
    std::string error;
    if (!sim_configure(std::getenv("TREVIK_BOARD"), error)) {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.c_str());
        std::exit(STATUS_FAILED);
    }
}

// An access outside the granted window is what faults on the card.
void check_granted(uint16_t port) {
    if (real_port_granted(port)) return;
    real_ports_fault(port);
    real_fault_stop();
}

}  // namespace

int real_ports_grant(uint16_t base, uint16_t count, bool on) {
    sim_setup();
    const char* log_path = std::getenv("TREVIK_STANDIN_LOG");
    if (standin.grant_log == nullptr && log_path != nullptr && *log_path != '\0') {
        standin.grant_log = std::fopen(log_path, "a");
    }
    if (standin.grant_log != nullptr) {
        std::fprintf(standin.grant_log, "grant 0x%X %u %s euid=%u capeff=%llx\n", base, count,
                     on ? "on" : "off", static_cast<unsigned>(geteuid()),
                     static_cast<unsigned long long>(real_effective_capabilities()));
        std::fflush(standin.grant_log);
    }
    if (base + count > 0x10000) return EINVAL;
    const char* outcome = std::getenv("TREVIK_STANDIN_GRANT");
    if (outcome != nullptr && std::strcmp(outcome, "EPERM") == 0) return EPERM;
    if (outcome != nullptr && std::strcmp(outcome, "ENOSYS") == 0) return ENOSYS;
    return 0;
}

// The screen's status port is answered as the card build's inline read
// answers it, without I/O.
uint8_t pc_port_in(uint16_t port) {
    if (port == PC_VIDEO_STATUS_PORT) return PC_VIDEO_STATUS_RETRACE;
    check_granted(port);
    return sim_port_in(port);
}

void pc_port_out(uint16_t port, uint8_t value) {
    check_granted(port);
    sim_port_out(port, value);
}

uint32_t pc_bios_ticks() {
    sim_setup();
    return sim_bios_ticks();
}
