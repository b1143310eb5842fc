// The writer of the files a run writes beside its work: the port trace, the
// waveform (sim/) and the screen dump (the host platform). Regular files
// only, no two of them (nor the process's standard output or error) the same
// file, written through a buffer of their own; a failed write is remembered,
// nothing more goes to that file, and closing reports it once on stderr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

enum class OutputMode : uint8_t { replace, append };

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
// (by name, hard link or symbolic link), or when it cannot be opened.
// replace truncates the file, append adds to it.
bool output_open(OutputFile& output, const char* path, OutputMode mode, std::string& error);
// A file the run reads, with what it is ("DOS program", "file 'wim .exe' of
// addrchg"): an output opened later may not be it. At most 16.
void output_note_input(const struct stat& status, const std::string& what);
// One of the outputs open now is the file with this status.
bool output_is_open_at(const struct stat& status);
void output_write(OutputFile& output, const char* text, size_t length);
void output_flush(OutputFile& output);
// Flushes and closes; false (after a line on stderr, once) when a write
// failed. Only write(2) and close(2): safe inside a signal handler.
bool output_close(OutputFile& output);
// A write to one of the outputs failed since the last call: true once per
// failure. Whoever takes it ends the run (supplies off first).
bool output_take_failure();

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
