// dospc PROGRAM.EXE [ARGUMENTS]: runs one of our DOS programs on the virtual
// PC with an emulated CPU. The exit status is the DOS program's.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "dospc.h"
#include "host_ports.h"
#include "host_start.h"
#include "run_end.h"

namespace {

constexpr std::streamsize LARGEST_EXE = GUEST_MEMORY_BYTES;

bool read_exe(const char* path, std::string& contents, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    contents.resize(static_cast<size_t>(LARGEST_EXE) + 1);
    file.read(contents.data(), LARGEST_EXE + 1);
    if (file.bad()) {
        error = std::strerror(errno);
        return false;
    }
    contents.resize(static_cast<size_t>(file.gcount()));
    if (contents.size() > static_cast<size_t>(LARGEST_EXE)) {
        error = "larger than the 1 MiB of the virtual PC";
        return false;
    }
    return true;
}

}  // namespace

int dospc_main(int argc, char** argv) {
    if (!host_open_closed_standard_streams()) return STATUS_USAGE;
    if (argc < 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: dospc PROGRAM.EXE [ARGUMENTS]\n");
        return STATUS_USAGE;
    }
    std::string command_tail;
    for (int i = 2; i < argc; ++i) {
        command_tail += ' ';
        command_tail += argv[i];
    }
    std::string contents;
    std::string error;
    ExeStart start{};
    if (!read_exe(argv[1], contents, error) || !exe_load(contents, command_tail, start, error)) {
        std::fprintf(stderr, "dospc: %s: %s\n", argv[1], error.c_str());
        return STATUS_EXE_REFUSED;
    }
    if (!host_ports_open(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return STATUS_USAGE;
    }
    if (!host_start(error)) run_end_with_message(STATUS_USAGE, RunBoard::made_safe, error);
    break_handling_start();
    cpu_run(start);
}
