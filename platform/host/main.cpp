// The process entry of the host build: the platform is set up, then the
// program's own main flow runs; its return ends the process with status 0.
#include <cstdio>
#include <string>

#include "host_ports.h"
#include "host_start.h"
#include "pc_services.h"

int main() {
    if (!host_open_closed_standard_streams()) return 2;
    std::string error;
    if (!host_ports_open(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (!host_start(error)) {
        host_ports_close();
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    program_main();
    pc_exit(0);
}
