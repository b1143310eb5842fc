// The process entry of the host build: the platform is set up, then the
// program's own main flow runs; its return ends the process with status 0.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host_ports.h"
#include "host_start.h"
#include "pc_services.h"

namespace {

// A standard stream that the caller closed is opened on /dev/null before any
// other file is opened, so that no file the process opens (the wake-up pipe,
// the trace, the screen dump) lands on fd 0, 1 or 2: a closed stdin then
// reads as end of input, and a closed stdout or stderr swallows what goes
// there.
bool open_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) return false;  // the lowest free descriptor is this one
    }
    return true;
}

}  // namespace

int main() {
    if (!open_closed_standard_streams()) return 2;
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
