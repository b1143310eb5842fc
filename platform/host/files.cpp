// Byte-wise buffered binary files: a small fixed table of handles, each with
// its own 512-byte buffer. Writes overwrite the existing file in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <utility>

#include "host_files.h"
#include "pc_services.h"
#include "run_end.h"

namespace {

constexpr int FILE_HANDLES = 8;
constexpr int FILE_BUFFER_BYTES = 512;

enum class FileMode { closed, reading, writing };

struct OpenFile {
    FileMode mode;
    int fd;
    bool failed;   // a write has failed: every later write and the close report it
    int length;    // bytes in the buffer (reading: read in; writing: waiting)
    int position;  // reading: next byte to hand out
    uint8_t buffer[FILE_BUFFER_BYTES];
};

OpenFile files[FILE_HANDLES];
long write_failure_after = -1;  // bytes the files take before writes fail; negative: never
long read_failure_after = -1;   // bytes the files give before reads fail; negative: never
long seek_failure_after = -1;   // seeks that succeed before one fails once; negative: never
std::function<void(const char*, bool)> open_hook;  // tests: called at every open

OpenFile* file_of(int16_t handle) {
    if (handle < 0 || handle >= FILE_HANDLES || files[handle].mode == FileMode::closed) {
        return nullptr;
    }
    return &files[handle];
}

// One write to the file, shortened and then failed by an injected failure.
ssize_t file_write(int fd, const uint8_t* bytes, size_t length) {
    if (write_failure_after >= 0) {
        if (write_failure_after == 0) {
            errno = ENOSPC;
            return -1;
        }
        if (length > static_cast<size_t>(write_failure_after)) {
            length = static_cast<size_t>(write_failure_after);
        }
    }
    const ssize_t written = ::write(fd, bytes, length);
    if (written > 0 && write_failure_after >= 0) write_failure_after -= written;
    return written;
}

bool flush_buffer(OpenFile& file) {
    int done = 0;
    while (done < file.length) {
        const ssize_t written =
            file_write(file.fd, file.buffer + done, static_cast<size_t>(file.length - done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            file.failed = true;
            break;
        }
        done += static_cast<int>(written);
    }
    file.length = 0;
    return !file.failed;
}

// At the end of a run the program's files are flushed and closed, except
// inside a fault's signal handler, where the buffers are left as they are.
bool close_files_at_end(RunEnding ending) {
    if (ending != RunEnding::in_signal_handler) files_close_all();
    return true;
}

int16_t open_file(const char* name, int flags, FileMode mode) {
    run_before_first_output();
    run_register_cleanup(RunCleanupStage::files, close_files_at_end);
    if (open_hook) open_hook(name, mode == FileMode::writing);
    for (int16_t handle = 0; handle < FILE_HANDLES; ++handle) {
        OpenFile& file = files[handle];
        if (file.mode != FileMode::closed) continue;
        // Non-blocking for the open only: a FIFO of that name must not hang it.
        int fd;
        do {
            fd = ::open(name, flags | O_CLOEXEC | O_NONBLOCK);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return -1;
        // Only a regular file is a file here. A directory, a FIFO or a device
        // of that name is refused as a missing file is: a directory reads as
        // empty, and a device's data may never end.
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            ::close(fd);
            return -1;
        }
        file.mode = mode;
        file.fd = fd;
        file.failed = false;
        file.length = 0;
        file.position = 0;
        return handle;
    }
    return -1;  // every handle in use
}

}  // namespace

int16_t pc_file_open_read(const char* name) {
    return open_file(name, O_RDONLY, FileMode::reading);
}

// No O_CREAT and no O_TRUNC: only an existing file opens, and what is not
// overwritten stays as it was.
int16_t pc_file_open_write(const char* name) {
    return open_file(name, O_WRONLY, FileMode::writing);
}

int16_t pc_file_read_byte(int16_t handle) {
    OpenFile* file = file_of(handle);
    if (file == nullptr || file->mode != FileMode::reading) return -1;
    if (read_failure_after == 0) return -1;
    if (read_failure_after > 0) --read_failure_after;
    if (file->position == file->length) {
        // The search of a long file answers a signal at once, not at its end.
        run_check_signal();
        ssize_t got;
        do {
            got = ::read(file->fd, file->buffer, FILE_BUFFER_BYTES);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return -1;
        file->length = static_cast<int>(got);
        file->position = 0;
    }
    return file->buffer[file->position++];
}

int16_t pc_file_write_byte(int16_t handle, uint8_t byte) {
    OpenFile* file = file_of(handle);
    if (file == nullptr || file->mode != FileMode::writing || file->failed) return -1;
    if (file->length == FILE_BUFFER_BYTES && !flush_buffer(*file)) return -1;
    file->buffer[file->length++] = byte;
    return 0;
}

int16_t pc_file_close(int16_t handle) {
    OpenFile* file = file_of(handle);
    if (file == nullptr) return -1;
    bool ok = true;
    if (file->mode == FileMode::writing) ok = flush_buffer(*file) && !file->failed;
    if (::close(file->fd) != 0) ok = false;  // no retry on EINTR: the descriptor is gone
    file->mode = FileMode::closed;
    file->fd = -1;
    return ok ? 0 : -1;
}

int16_t pc_file_seek(int16_t handle, uint64_t offset) {
    OpenFile* file = file_of(handle);
    if (file == nullptr) return -1;
    if (file->mode == FileMode::writing && (!flush_buffer(*file) || file->failed)) return -1;
    file->length = 0;  // a reading handle's buffer holds bytes of the old position
    file->position = 0;
    if (seek_failure_after == 0) {
        seek_failure_after = -1;  // this one seek fails, the next ones work again
        return -1;
    }
    if (seek_failure_after > 0) --seek_failure_after;
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    return ::lseek(file->fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

void files_close_all() {
    for (int16_t handle = 0; handle < FILE_HANDLES; ++handle) {
        if (files[handle].mode != FileMode::closed) pc_file_close(handle);
    }
}

void files_reset() {
    files_close_all();
    write_failure_after = -1;
    read_failure_after = -1;
    seek_failure_after = -1;
    open_hook = nullptr;
}

void files_fail_writes_after(long after_bytes) {
    write_failure_after = after_bytes < 0 ? -1 : after_bytes;
}

void files_fail_reads_after(long after_bytes) {
    read_failure_after = after_bytes < 0 ? -1 : after_bytes;
}

void files_fail_seek_after(long after_seeks) {
    seek_failure_after = after_seeks < 0 ? -1 : after_seeks;
}

void files_set_open_hook(std::function<void(const char* name, bool for_writing)> hook) {
    open_hook = std::move(hook);
}
