// Byte-wise buffered binary files: a small fixed table of handles, each with
// its own 512-byte buffer. Writes overwrite the existing file in place. A
// file is named as DOS names it, and found in the folder the program runs
// in (dos_names.h). The system calls go through one table (file_calls),
// which the test library replaces to make them fail.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <string>

#include "dos_names.h"
#include "host_files.h"
#include "output_file.h"
#include "pc_services.h"
#include "run_end.h"
#include "run_writer.h"

constexpr FileSystemCalls SYSTEM_FILE_CALLS = {
    [](const char* name, int flags) { return open_beneath_folder(name, flags); },
    [](int fd, void* buffer, size_t length) { return ::read(fd, buffer, length); },
    [](int fd, const void* bytes, size_t length) { return ::write(fd, bytes, length); },
    [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); },
    [](int fd) { return ::close(fd); },
};

namespace {

constexpr int FILE_BUFFER_BYTES = 512;

enum class Access { closed, read, write, read_write };
// What the buffer holds: bytes read ahead of the handle's position, or bytes
// written that have not reached the file yet.
enum class Buffered { nothing, read_ahead, to_write };

struct OpenFile {
    Access access;
    int fd;
    std::string name;  // as the program named it, for a message at the end
    bool failed;       // a write has failed: every later write and the close report it
    int error_number;  // why it failed
    Buffered holds;
    int length;    // bytes in the buffer
    int position;  // read ahead: next byte to hand out
    uint8_t buffer[FILE_BUFFER_BYTES];
};

constexpr int MAX_NOTES = 8;

// The files the program will open, noted to be looked up later.
struct InputsToLookUp {
    const char* const* names = nullptr;
    std::string program;
    bool looked_up = false;
};

struct Files {
    OpenFile open[HOST_FILE_HANDLES];
    FileSystemCalls calls = SYSTEM_FILE_CALLS;
    // Lines for stderr, written once the run has ended and the terminal is
    // back: a name that was ambiguous, a file that could not be written in
    // full at the end. The first few only.
    std::string notes[MAX_NOTES];
    int note_count = 0;
    InputsToLookUp inputs_to_look_up;
};
Files files;

void note(const std::string& text) {
    if (files.note_count < MAX_NOTES)
        files.notes[files.note_count++] = std::string(program_invocation_short_name) + ": " + text;
}

bool write_notes_at_end(RunEnding ending) {
    if (ending == RunEnding::in_signal_handler) return true;
    for (int at = 0; at < files.note_count; ++at) {
        const std::string line = files.notes[at] + "\n";
        run_write_all(STDERR_FILENO, line.data(), line.size());
    }
    files.note_count = 0;
    return true;
}

OpenFile* file_of(int16_t handle) {
    if (handle < 0 || handle >= HOST_FILE_HANDLES || files.open[handle].access == Access::closed) {
        return nullptr;
    }
    return &files.open[handle];
}

bool can_read(const OpenFile& file) {
    return file.access == Access::read || file.access == Access::read_write;
}

bool can_write(const OpenFile& file) {
    return file.access == Access::write || file.access == Access::read_write;
}

// Writes out what the buffer holds to write; false when this write failed.
// The buffer is emptied either way.
bool flush_buffer(OpenFile& file) {
    if (file.holds != Buffered::to_write) return true;
    bool wrote = true;
    int done = 0;
    while (done < file.length) {
        const ssize_t written =
            files.calls.write(file.fd, file.buffer + done, static_cast<size_t>(file.length - done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            wrote = false;
            file.failed = true;
            file.error_number = written < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<int>(written);
    }
    file.holds = Buffered::nothing;
    file.length = 0;
    return wrote;
}

// At the end of a run the program's files are flushed and closed, except
// inside a fault's signal handler, where the buffers are left as they are.
// A file that cannot be written in full then is told on stderr, and the run
// ends with the status of a failed output.
bool close_files_at_end(RunEnding ending) {
    if (ending == RunEnding::in_signal_handler) return true;
    bool written = true;
    for (int16_t handle = 0; handle < HOST_FILE_HANDLES; ++handle) {
        if (files.open[handle].access == Access::closed) continue;
        const std::string name = files.open[handle].name;
        if (pc_file_close(handle) != 0) {
            note("'" + name + "' could not be written in full: " +
                 std::strerror(files.open[handle].error_number));
            written = false;
        }
    }
    return written;
}

// Before a write that follows reads: the file's position goes back over the
// bytes read ahead and not handed out, so the write lands where the reads
// stopped.
bool drop_read_ahead(OpenFile& file) {
    if (file.holds != Buffered::read_ahead) return true;
    const off_t unread = file.length - file.position;
    file.holds = Buffered::nothing;
    file.length = 0;
    file.position = 0;
    return unread == 0 || files.calls.seek(file.fd, -unread, SEEK_CUR) >= 0;
}

FileOpen open_file(const char* name, int flags, Access access, int16_t& handle) {
    handle = -1;
    run_register_cleanup(RunCleanupStage::files, close_files_at_end);
    run_register_cleanup(RunCleanupStage::outputs, write_notes_at_end);
    int16_t free_handle = 0;
    while (free_handle < HOST_FILE_HANDLES && files.open[free_handle].access != Access::closed)
        ++free_handle;
    if (free_handle == HOST_FILE_HANDLES) return FileOpen::no_handle;
    const DosNameMatch match = dos_name_find(name);
    switch (match.result) {
        case DosName::found:
            break;
        case DosName::file_not_found:
            return FileOpen::not_found;
        case DosName::path_not_found:
            return FileOpen::path_not_found;
        case DosName::ambiguous:
            note(std::string("'").append(name) + "' is the name of two files here, '" +
                 match.others[0] + "' and '" + match.others[1] + "': neither is opened");
            return FileOpen::ambiguous;
    }
    // Non-blocking for the open only: a FIFO of that name must not hang it.
    int fd;
    do {
        fd = files.calls.open(match.host_path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    // EXDEV: a symbolic link that leads out of the folder.
    if (fd < 0) return FileOpen::not_found;
    // Only a regular file is a file here. A directory, a FIFO or a device
    // of that name is refused as a missing file is: a directory reads as
    // empty, and a device's data may never end. The run's own trace,
    // waveform or screen dump is not the program's to read or write.
    struct stat status {};
    FileOpen refused = FileOpen::opened;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        refused = FileOpen::not_found;
    } else if (output_is_open_at(status)) {
        refused = FileOpen::output_file;
    }
    if (refused != FileOpen::opened) {
        files.calls.close(fd);
        return refused;
    }
    OpenFile& file = files.open[free_handle];
    file.access = access;
    file.fd = fd;
    file.name = name;
    file.failed = false;
    file.error_number = 0;
    file.holds = Buffered::nothing;
    file.length = 0;
    file.position = 0;
    handle = free_handle;
    return FileOpen::opened;
}

}  // namespace

void files_use_calls(const FileSystemCalls& calls) {
    files.calls = calls;
}

// No O_CREAT and no O_TRUNC: only an existing file opens, and what is not
// overwritten stays as it was.
FileOpen files_open(const char* name, FileAccess access, int16_t& handle) {
    switch (access) {
        case FileAccess::read:
            return open_file(name, O_RDONLY, Access::read, handle);
        case FileAccess::write:
            return open_file(name, O_WRONLY, Access::write, handle);
        case FileAccess::read_write:
            break;
    }
    return open_file(name, O_RDWR, Access::read_write, handle);
}

namespace {

// The name as an input of the run in the folder at folder_path.
void note_input_name(const std::string& folder_path, const std::string& name,
                     const std::string& what) {
    struct stat folder {};
    if (::stat(folder_path.c_str(), &folder) == 0) {
        output_note_input_name(folder, name, dos_name_is_entry, what);
    }
}

}  // namespace

void files_note_inputs(const char* const* names, const char* program) {
    files.inputs_to_look_up.names = names;
    files.inputs_to_look_up.program = program;
    files.inputs_to_look_up.looked_up = false;
}

void files_note_program_name(const char* path) {
    const std::string whole = path;
    const size_t slash = whole.rfind('/');
    const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    // A name DOS would not see (too long, a character DOS refuses) finds
    // nothing, and no other file can take it.
    if (!dos_name_is_entry(name, name)) return;
    note_input_name(slash == std::string::npos ? "." : whole.substr(0, slash + 1), name,
                    "DOS program");
}

void files_look_up_inputs() {
    if (files.inputs_to_look_up.looked_up || files.inputs_to_look_up.names == nullptr) return;
    files.inputs_to_look_up.looked_up = true;
    const char* program = files.inputs_to_look_up.program.c_str();
    for (const char* const* names = files.inputs_to_look_up.names; *names != nullptr; ++names) {
        const std::string what = std::string("file '") + *names + "' of " + program;
        note_input_name(".", *names, what);
        const DosNameMatch match = dos_name_find(*names);
        const std::string* paths = &match.host_path;
        int count = match.result == DosName::found ? 1 : 0;
        if (match.result == DosName::ambiguous) {
            paths = match.others;
            count = 2;
        }
        for (int at = 0; at < count; ++at) {
            // A path handle only: nothing is read, a FIFO does not block.
            const int fd = open_beneath_folder(paths[at].c_str(), O_PATH);
            struct stat status {};
            if (fd >= 0 && ::fstat(fd, &status) == 0) {
                output_note_input(status, what);
            }
            if (fd >= 0) ::close(fd);
        }
    }
}

int32_t files_write(int16_t handle, const uint8_t* bytes, uint16_t length) {
    OpenFile* file = file_of(handle);
    if (file == nullptr || !can_write(*file) || !flush_buffer(*file) || !drop_read_ahead(*file)) {
        return -1;
    }
    uint16_t done = 0;
    while (done < length) {
        const ssize_t written = files.calls.write(file->fd, bytes + done, length - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done = static_cast<uint16_t>(done + written);
    }
    return done;
}

int16_t pc_file_read_byte(int16_t handle) {
    OpenFile* file = file_of(handle);
    if (file == nullptr || !can_read(*file)) return -1;
    if (!flush_buffer(*file)) return -1;
    if (file->holds != Buffered::read_ahead || file->position == file->length) {
        // The search of a long file answers a signal at once, not at its end.
        run_safe_point();
        ssize_t got;
        do {
            got = files.calls.read(file->fd, file->buffer, FILE_BUFFER_BYTES);
        } while (got < 0 && errno == EINTR);
        file->holds = Buffered::nothing;
        if (got <= 0) return -1;
        file->holds = Buffered::read_ahead;
        file->length = static_cast<int>(got);
        file->position = 0;
    }
    return file->buffer[file->position++];
}

int16_t pc_file_write_byte(int16_t handle, uint8_t byte) {
    OpenFile* file = file_of(handle);
    if (file == nullptr || !can_write(*file) || file->failed) return -1;
    if (!drop_read_ahead(*file)) return -1;
    if (file->length == FILE_BUFFER_BYTES && !flush_buffer(*file)) return -1;
    file->holds = Buffered::to_write;
    file->buffer[file->length++] = byte;
    return 0;
}

int16_t pc_file_close(int16_t handle) {
    OpenFile* file = file_of(handle);
    if (file == nullptr) return -1;
    bool ok = flush_buffer(*file) && !file->failed;
    // No retry on EINTR: the descriptor is gone.
    if (files.calls.close(file->fd) != 0) {
        if (ok) file->error_number = errno;
        ok = false;
    }
    file->access = Access::closed;
    file->fd = -1;
    file->name.clear();
    return ok ? 0 : -1;
}

int16_t pc_file_seek(int16_t handle, uint64_t offset) {
    OpenFile* file = file_of(handle);
    if (file == nullptr || !flush_buffer(*file)) return -1;
    file->holds = Buffered::nothing;  // bytes read ahead belong to the old position
    file->length = 0;
    file->position = 0;
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    return files.calls.seek(file->fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

void files_close_all() {
    for (int16_t handle = 0; handle < HOST_FILE_HANDLES; ++handle) {
        if (files.open[handle].access != Access::closed) pc_file_close(handle);
    }
}
