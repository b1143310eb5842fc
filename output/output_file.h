// The writer of the files a run writes beside its work: the port trace, the
// waveform (sim/) and the screen dump (the host platform). Regular files
// only, no two of them (nor the process's standard output or error) the same
// file, written through a buffer of their own; a failed write is remembered,
// nothing more goes to that file, and closing gives the line that reports it,
// once. It writes nothing but these files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct stat;

struct OutputFile {
    OutputFile(const char* setting_name, const char* description)
        : setting(setting_name), what(description) {}
    const char* setting;  // the variable that names the file, e.g. "TREVIK_TRACE"
    const char* what;     // e.g. "trace file"
    std::string path;
    int fd = -1;
    bool failed = false;
    bool reported = false;
    int error_number = 0;
    size_t length = 0;
    char buffer[1 << 16] = {};
};

// Opens path for the output: refused, with "SETTING: cannot write the WHAT
// 'PATH': REASON" in error, when it is not a regular file (a FIFO, a device,
// a directory), when another open output, the standard output or error,
// standard input's file or a file noted as an input of the run is that file
// (by name, hard link or symbolic link), when its name in its folder
// (after any symbolic links) is a name noted as an input's, or when it
// cannot be opened. Each run begins its files anew: what the file held
// before is dropped.
bool output_open(OutputFile& output, const char* path, std::string& error);
// A file the run reads, with what it is ("DOS program", "file 'wim .exe' of
// addrchg"): an output opened later may not be it. At most 16.
void output_note_input(const struct stat& status, const std::string& what);
// A name by which the run finds a file in a folder (addrchg's four names,
// dospc's program), with what the file is and the rule that tells whether
// an entry of that folder is found by the name (the host's DOS names): no
// output may be created, or written, under such a name, where it would be
// found in the file's place or beside it. At most 16.
using OutputNameRule = bool (*)(const std::string& name, std::string_view entry);
void output_note_input_name(const struct stat& folder, const std::string& name, OutputNameRule rule,
                            const std::string& what);
// One of the outputs open now is the file with this status.
bool output_is_open_at(const struct stat& status);
void output_write(OutputFile& output, const char* text, size_t length);
void output_flush(OutputFile& output);
// The line that reports a failed output: "SETTING: cannot write the WHAT
// 'PATH': REASON" and a line end.
struct OutputReport {
    char line[600];
};
// Flushes and closes; false when a write to the file failed. The first close
// after a failure puts the line that reports it into report (when given);
// the line is empty otherwise. Only write(2) and close(2): safe inside a
// signal handler.
bool output_close(OutputFile& output, OutputReport* report);

// How many open outputs have had a write fail: the run ends at its next
// safe point while this is not 0 (supplies off first); closing a failed
// output takes it off the count.
bool output_any_failed();
// That count where the port layer looks at it before every simulated
// access, without a call: it takes the reference once.
const int& output_failed_count();

// Room for a line of up to length bytes, formatted in place: the buffer's
// free end (flushed first when too full); output_commit() takes the bytes
// up to end. (Without an open file the room is scratch, and nothing is kept.)
inline char* output_reserve(OutputFile& output, size_t length) {
    if (output.length + length > sizeof output.buffer) output_flush(output);
    return output.buffer + output.length;
}
inline void output_commit(OutputFile& output, const char* end) {
    if (output.fd >= 0 && !output.failed) output.length = static_cast<size_t>(end - output.buffer);
}
// Writes the decimal digits of value at out; returns the end.
char* output_put_decimal(char* out, uint64_t value);
