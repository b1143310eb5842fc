// dospc PROGRAM.EXE [ARGUMENTS]: runs one of our DOS programs on the virtual
// PC with an emulated CPU. The exit status is the DOS program's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "address_change.h"
#include "bios_calls.h"
#include "command_line.h"
#include "cpu.h"
#include "dos_break.h"
#include "dos_calls.h"
#include "dospc.h"
#include "exe_loader.h"
#include "host_files.h"
#include "host_ports.h"
#include "host_screen.h"
#include "host_start.h"
#include "output_file.h"
#include "run_end.h"

namespace {

constexpr Usage USAGE = {
    "dospc", "[--help | --version] [--] PROGRAM.EXE [ARGUMENT...]",
    "Runs a TREVIK MS-DOS program on an emulated CPU against the simulated board.",
    "PROGRAM.EXE runs on a virtual PC with an emulated 386, its ports reaching the\n"
    "simulated TREVIK programming board; the ARGUMENTs are its command tail,\n"
    "options among them. The exit status is the DOS program's.\n",
    "DOS program"};

constexpr size_t LARGEST_EXE = GUEST_MEMORY_BYTES;

// The program file, whole. Only a regular file is taken, and it is opened
// without waiting: a FIFO without a writer or a device would block the open
// or the read.
bool read_exe(const char* path, std::string& contents, std::string& error) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return false;
    }
    // No output file of the run may be written over the program, nor take
    // its name beside it.
    output_note_input(status, "DOS program");
    files_note_program_name(path);
    contents.resize(LARGEST_EXE + 1);
    size_t done = 0;
    while (done < contents.size()) {
        const ssize_t got = ::read(fd, contents.data() + done, contents.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    contents.resize(done);
    if (contents.size() > LARGEST_EXE) {
        // A large file that is no DOS program at all is told as such.
        if (!exe_is_signed(contents, error)) return false;
        error = "larger than the 1 MiB of the virtual PC";
        return false;
    }
    return true;
}

// The video BIOS and DOS's console output write the screen's video memory,
// from which the program may run code as from any other.
void video_memory_written() {
    cpu_memory_written(VIDEO_MONOCHROME >> 4, 0, VIDEO_MEMORY_BYTES);
    cpu_memory_written(VIDEO_COLOUR >> 4, 0, VIDEO_MEMORY_BYTES);
}

// The services of the virtual PC, as the CPU hands each call over.
void answer_interrupt(uint8_t number, uint16_t ax) {
    switch (number) {
        case INT_VIDEO:
            dos_line_ends();
            answer_video(ax);
            video_memory_written();
            return;
        case INT_EQUIPMENT:
            dos_line_ends();
            answer_equipment();
            return;
        case INT_TIME:
            dos_line_ends();
            answer_time(ax);
            return;
        case INT_DOS:
            answer_dos();
            video_memory_written();
            return;
        default:
            cpu_stop_at_interrupt(number);
    }
}

// Before every block while a break is pending: a Ctrl-C the program takes no
// DOS call for ends the run after a while.
void at_each_block() {
    break_check_deadline();
}

}  // namespace

int dospc_main(int argc, char** argv) {
    int program = 0;
    const int answered = command_line_read(argc, argv, USAGE, program);
    if (answered >= 0) return answered;
    if (!host_open_closed_standard_streams()) return STATUS_FAILED;
    std::string command_tail;
    for (int i = program + 1; i < argc; ++i) {
        command_tail += ' ';
        command_tail += argv[i];
    }
    const char* path = argv[program];
    std::string contents;
    std::string error;
    ExeStart start{};
    if (!read_exe(path, contents, error) || !exe_load(contents, command_tail, start, error)) {
        command_line_complain((std::string(path) + ": " + error).c_str());
        return STATUS_EXE_REFUSED;
    }
    // The files ADDRCHG.EXE rewrites: whichever of the family's programs
    // runs, no output of the run may replace one of them.
    static const char* const family_files[] = {TARGET_FILES[0], TARGET_FILES[1], TARGET_FILES[2],
                                               TARGET_FILES[3], nullptr};
    files_note_inputs(family_files, "ADDRCHG.EXE");
    files_look_up_inputs();
    if (!host_ports_open(error)) {
        command_line_complain(error.c_str());
        return STATUS_FAILED;
    }
    if (!host_start(error)) run_end_with_message(STATUS_FAILED, RunBoard::made_safe, error);
    dos_calls_start();
    break_handling_start();
    cpu_run(start, {answer_interrupt, at_each_block, break_pending_flag()});
}
