// The writer of a run's output files: the trace, the waveform and the
// screen dump. It knows nothing of what they hold.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int MAX_OUTPUTS = 4;
constexpr int MAX_INPUTS = 16;

// A file the run reads (output_note_input): no output may be one of them.
struct InputFile {
    dev_t device;
    ino_t inode;
    std::string what;
};
// A name the run finds a file by (output_note_input_name).
struct InputName {
    dev_t device;  // the folder
    ino_t inode;
    std::string name;
    OutputNameRule rule;
    std::string what;
};

struct Outputs {
    // How many open outputs have had a write fail (output_any_failed).
    int failed_open = 0;
    // The files open now: a second one may not be the same file.
    OutputFile* open[MAX_OUTPUTS] = {};
    InputFile inputs[MAX_INPUTS];
    int input_count = 0;
    InputName input_names[MAX_INPUTS];
    int input_name_count = 0;
};
Outputs outputs;

bool same_file(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// "standard output" or "standard error" when the process's stream is the
// file with this status, else nullptr.
const char* standard_stream_of(const struct stat& status) {
    struct stat standard {};
    if (::fstat(STDOUT_FILENO, &standard) == 0 && same_file(status, standard)) {
        return "standard output";
    }
    if (::fstat(STDERR_FILENO, &standard) == 0 && same_file(status, standard)) {
        return "standard error";
    }
    return nullptr;
}

// The output open now that is the file with this status, or nullptr.
const OutputFile* output_at(const struct stat& status) {
    for (const OutputFile* other : outputs.open) {
        struct stat other_status {};
        if (other != nullptr && ::fstat(other->fd, &other_status) == 0 &&
            same_file(status, other_status)) {
            return other;
        }
    }
    return nullptr;
}

// What else uses the file with this status, as the refusal names it:
// another open output, the process's standard output or error (a user's
// redirection), standard input's file or another file the run reads; empty
// when nothing does.
std::string user_of(const struct stat& status) {
    if (const OutputFile* other = output_at(status))
        return std::string("the ") + other->what + " is written there";
    struct stat standard {};
    if (::fstat(STDIN_FILENO, &standard) == 0 && same_file(status, standard)) {
        return "the standard input is read from there";
    }
    for (int at = 0; at < outputs.input_count; ++at) {
        if (outputs.inputs[at].device == status.st_dev &&
            outputs.inputs[at].inode == status.st_ino) {
            return "the " + outputs.inputs[at].what + " is read from there";
        }
    }
    if (const char* stream = standard_stream_of(status))
        return std::string("the ") + stream + " is written there";
    return "";
}

// Where a file opened at path lands: its folder and its name there, after
// the symbolic links of the last component (a link that leads nowhere yet
// creates the file where it leads). False when the folder cannot be found.
bool landing_of(const char* path, struct stat& folder, std::string& name) {
    // As many links as the kernel follows before ELOOP.
    constexpr int MAX_LINKS = 40;
    std::string target = path;
    for (int links = 0; links < MAX_LINKS; ++links) {
        struct stat status {};
        if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
        char destination[4096];
        const ssize_t length = ::readlink(target.c_str(), destination, sizeof destination);
        if (length <= 0 || static_cast<size_t>(length) == sizeof destination) break;
        std::string next(destination, static_cast<size_t>(length));
        const size_t slash = target.rfind('/');
        if (next[0] != '/' && slash != std::string::npos) next = target.substr(0, slash + 1) + next;
        target = next;
    }
    const size_t slash = target.rfind('/');
    name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : target.substr(0, slash);
    return ::stat(directory.c_str(), &folder) == 0;
}

// The input whose name an output at path would take, as the refusal names
// it; empty when it takes none.
std::string name_taken(const char* path) {
    if (outputs.input_name_count == 0) return "";
    struct stat folder {};
    std::string name;
    if (!landing_of(path, folder, name)) return "";
    for (int at = 0; at < outputs.input_name_count; ++at) {
        const InputName& input = outputs.input_names[at];
        if (input.device == folder.st_dev && input.inode == folder.st_ino &&
            input.rule(input.name, name)) {
            return "the name is that of the " + input.what;
        }
    }
    return "";
}

void note_open(OutputFile* output, bool open) {
    for (OutputFile*& slot : outputs.open) {
        if (open && slot == nullptr) {
            slot = output;
            return;
        }
        if (!open && slot == output) slot = nullptr;
    }
}

std::string open_error(const OutputFile& output, const char* path, const char* reason) {
    return std::string(output.setting) + ": cannot write the " + output.what + " '" + path +
           "': " + reason;
}

void append(char* line, size_t capacity, const char* text) {
    size_t length = std::strlen(line);
    while (*text != '\0' && length + 1 < capacity)
        line[length++] = *text++;
    line[length] = '\0';
}

// "PROGRAM: SETTING: cannot write the WHAT 'PATH': REASON", without the heap.
void report_failure(const OutputFile& output, OutputReport& report) {
    char* const line = report.line;
    line[0] = '\0';
    append(line, sizeof report.line, program_invocation_short_name);
    append(line, sizeof report.line, ": ");
    append(line, sizeof report.line, output.setting);
    append(line, sizeof report.line, ": cannot write the ");
    append(line, sizeof report.line, output.what);
    append(line, sizeof report.line, " '");
    append(line, sizeof report.line, output.path.c_str());
    append(line, sizeof report.line, "': ");
    append(line, sizeof report.line, std::strerror(output.error_number));
    append(line, sizeof report.line, "\n");
}

void note_failure(OutputFile& output, int error_number) {
    if (output.failed) return;
    output.failed = true;
    output.error_number = error_number;
    ++outputs.failed_open;
}

}  // namespace

bool output_open(OutputFile& output, const char* path, std::string& error) {
    output_close(output, nullptr);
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
        // Two writers on one file would leave neither readable, and an
        // output over a file the run reads would feed the run its own
        // output, or replace the user's file with it.
        const std::string other = user_of(status);
        if (!other.empty()) {
            error = open_error(output, path, other.c_str());
            return false;
        }
    }
    // Nor may it take the name the run finds one of its files by: a second
    // file of that name beside the first makes both ambiguous, and one that
    // is not there yet would be found in its place.
    const std::string taken = name_taken(path);
    if (!taken.empty()) {
        error = open_error(output, path, taken.c_str());
        return false;
    }
    // Non-blocking for the open only, should a FIFO take the name meanwhile.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd;
    do {
        fd = ::open(path, flags, 0666);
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
    return true;
}

void output_flush(OutputFile& output) {
    if (output.fd < 0) output.length = 0;
    size_t done = 0;
    while (done < output.length && !output.failed) {
        const ssize_t written = ::write(output.fd, output.buffer + done, output.length - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // Nothing more goes to this file; the run ends at its next safe
            // point (output_any_failed).
            note_failure(output, written < 0 ? errno : ENOSPC);
        }
        done += written > 0 ? static_cast<size_t>(written) : 0;
    }
    output.length = 0;
}

void output_write(OutputFile& output, const char* text, size_t length) {
    if (output.fd < 0 || output.failed) return;
    if (output.length + length > sizeof output.buffer) output_flush(output);
    std::memcpy(output.buffer + output.length, text, length);
    output.length += length;
}

bool output_any_failed() {
    return outputs.failed_open != 0;
}

const int& output_failed_count() {
    return outputs.failed_open;
}

bool output_close(OutputFile& output, OutputReport* report) {
    if (report != nullptr) report->line[0] = '\0';
    if (output.fd >= 0) {
        output_flush(output);
        if (::close(output.fd) != 0 && errno != EINTR) note_failure(output, errno);
        if (output.failed) --outputs.failed_open;
        output.fd = -1;
        note_open(&output, false);
    }
    if (output.failed && !output.reported && report != nullptr) {
        report_failure(output, *report);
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

void output_note_input(const struct stat& status, const std::string& what) {
    if (outputs.input_count < MAX_INPUTS)
        outputs.inputs[outputs.input_count++] = {status.st_dev, status.st_ino, what};
}

void output_note_input_name(const struct stat& folder, const std::string& name, OutputNameRule rule,
                            const std::string& what) {
    if (outputs.input_name_count < MAX_INPUTS)
        outputs.input_names[outputs.input_name_count++] = {folder.st_dev, folder.st_ino, name, rule,
                                                           what};
}

bool output_is_open_at(const struct stat& status) {
    return output_at(status) != nullptr;
}
