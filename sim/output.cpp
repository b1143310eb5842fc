// The files the simulated machine writes while it runs (the port trace, the
// waveform): regular files only, written through a buffer of their own, a
// failed write remembered and reported once when the files are closed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim.h"
#include "sim_internal.h"

namespace {

bool failure_pending = false;
bool exit_hook_installed = false;
// The files open now: a second one may not be the same file.
constexpr int MAX_OUTPUTS = 4;
SimOutput* open_outputs[MAX_OUTPUTS] = {};

// The open output that is the file with this status, if any.
const SimOutput* output_of(const struct stat& status) {
    for (const SimOutput* other : open_outputs) {
        struct stat other_status {};
        if (other != nullptr && ::fstat(other->fd, &other_status) == 0 &&
            other_status.st_dev == status.st_dev && other_status.st_ino == status.st_ino) {
            return other;
        }
    }
    return nullptr;
}

void note_open(SimOutput* output, bool open) {
    for (SimOutput*& slot : open_outputs) {
        if (open && slot == nullptr) {
            slot = output;
            return;
        }
        if (!open && slot == output) slot = nullptr;
    }
}

void close_at_exit() {
    sim_outputs_close();
}

std::string open_error(const SimOutput& output, const char* path, const char* reason) {
    return std::string(output.setting) + ": cannot write the " + output.what + " '" + path +
           "': " + reason;
}

}  // namespace

bool output_open(SimOutput& output, const char* path, std::string& error) {
    output_close(output);
    // A FIFO, a device or a directory of that name is refused before it is
    // opened: a FIFO without a reader would block the open, one with a slow
    // reader every later write, and a device takes the data nowhere a user
    // can read it back.
    struct stat status {};
    if (::stat(path, &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            error = open_error(output, path, "not a regular file");
            return false;
        }
        // Two writers on one file would leave neither readable.
        if (const SimOutput* other = output_of(status)) {
            error = open_error(output, path, "") + "the " + other->what + " is written there";
            return false;
        }
    }
    // Non-blocking for the open only, should a FIFO take the name meanwhile.
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = open_error(output, path, std::strerror(errno));
        return false;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        error = open_error(output, path, "not a regular file");
        return false;
    }
    output.fd = fd;
    note_open(&output, true);
    output.path = path;
    output.length = 0;
    output.failed = false;
    output.error_number = 0;
    output.reported = false;
    if (!exit_hook_installed) {
        // Every way out through exit() completes the files, also one that
        // the platform did not route through sim_outputs_close().
        std::atexit(close_at_exit);
        exit_hook_installed = true;
    }
    return true;
}

void output_flush(SimOutput& output) {
    size_t done = 0;
    while (done < output.length && !output.failed) {
        const ssize_t written = ::write(output.fd, output.buffer + done, output.length - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // Nothing more goes to this file; the run is ended by whoever
            // takes the failure (sim_take_output_failure).
            output.failed = true;
            output.error_number = written < 0 ? errno : ENOSPC;
            failure_pending = true;
        }
        done += written > 0 ? static_cast<size_t>(written) : 0;
    }
    output.length = 0;
}

void output_write(SimOutput& output, const char* text, size_t length) {
    if (output.fd < 0 || output.failed) return;
    if (output.length + length > sizeof output.buffer) output_flush(output);
    std::memcpy(output.buffer + output.length, text, length);
    output.length += length;
}

bool output_close(SimOutput& output) {
    if (output.fd >= 0) {
        output_flush(output);
        if (::close(output.fd) != 0 && errno != EINTR && !output.failed) {
            output.failed = true;
            output.error_number = errno;
        }
        output.fd = -1;
        note_open(&output, false);
    }
    if (output.failed && !output.reported) {
        std::fprintf(stderr, "%s: cannot write the %s '%s': %s\n", output.setting, output.what,
                     output.path.c_str(), std::strerror(output.error_number));
        output.reported = true;
    }
    return !output.failed;
}

char* output_put_decimal(char* out, uint64_t value) {
    // Two digits a step: the waveform's time steps have eight or nine.
    static constexpr char PAIRS[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[20];
    int count = 0;
    while (value >= 100) {
        const unsigned pair = static_cast<unsigned>(value % 100);
        value /= 100;
        digits[count++] = PAIRS[2 * pair + 1];
        digits[count++] = PAIRS[2 * pair];
    }
    if (value >= 10) {
        digits[count++] = PAIRS[2 * value + 1];
        digits[count++] = PAIRS[2 * value];
    } else {
        digits[count++] = static_cast<char>('0' + value);
    }
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

bool sim_take_output_failure() {
    const bool failed = failure_pending;
    failure_pending = false;
    return failed;
}

bool sim_outputs_close() {
    const bool trace_written = sim_trace_close();
    const bool waveform_written = sim_vcd_close();
    failure_pending = false;
    return trace_written && waveform_written;
}
