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

// An open of a file named as DOS names it (dos_names.h), with why it was
// refused: no such file (or not a regular file, or one reached through a
// symbolic link out of the folder), a directory on the way not found, a
// name that two files of the folder have (told on stderr at the end of the
// run), one of the run's own output files (trace, waveform, screen dump),
// every handle in use.
enum class FileAccess : uint8_t { read, write, read_write };
enum class FileOpen : uint8_t {
    opened,
    not_found,
    path_not_found,
    ambiguous,
    output_file,
    no_handle
};
// The opens of pc_file_open_read, pc_file_open_write and
// pc_file_open_read_write too, which the process's start-up hands over to.
FileOpen files_open(const char* name, FileAccess access, int16_t& handle);

// Writes length bytes straight to the file, past the handle's buffer (what
// it buffered is written first): the bytes that reached the file, fewer
// than length when the disk is full or a write fails; -1 for a handle not
// open for writing.
int32_t files_write(int16_t handle, const uint8_t* bytes, uint16_t length);

// The files a program will open, by name (a list ending in nullptr, kept
// as given), for files_look_up_inputs.
void files_note_inputs(const char* const* names, const char* program);
// Looks the noted files up, once: each name, and each file the folder holds
// under it, is an input of the run ("file 'NAME' of PROGRAM"), so that no
// output of the run may be written over that file or under a name DOS
// finds by that name. Called after the privileges are dropped (the lookups
// are the user's) and before the first output is opened.
void files_look_up_inputs();
// The DOS program at path (dospc): no output may take its name in its
// folder, as DOS reads names, when that name is one DOS finds it by.
void files_note_program_name(const char* path);
