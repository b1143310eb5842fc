// The file table behind the DOS file services (host_files.cpp).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Files open at once at most: handles 0 to HOST_FILE_HANDLES - 1.
constexpr int16_t HOST_FILE_HANDLES = 8;

// The system calls the file table makes, as one table: SYSTEM_FILE_CALLS
// until files_use_calls installs another. The test library installs its own,
// which fail as a full disk, a bad sector or a bad handle would.
struct FileSystemCalls {
    int (*open)(const char* name, int flags);
    ssize_t (*read)(int fd, void* buffer, size_t length);
    ssize_t (*write)(int fd, const void* bytes, size_t length);
    off_t (*seek)(int fd, off_t offset, int whence);
    int (*close)(int fd);
};
extern const FileSystemCalls SYSTEM_FILE_CALLS;
void files_use_calls(const FileSystemCalls& calls);

void files_close_all();  // flushes every open file (exit)
