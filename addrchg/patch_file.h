// The executable patcher: writes a new base port into the address block of
// one of the family's executables.
#pragma once

#include <stdint.h>

// The one array that holds the file's bytes. The fuzz tests build the
// patcher with a far smaller array, so that short inputs span many windows.
#ifndef TREVIK_FILE_IMAGE_SIZE
#define TREVIK_FILE_IMAGE_SIZE 60000
#endif
constexpr uint16_t FILE_IMAGE_SIZE = TREVIK_FILE_IMAGE_SIZE;
static_assert(FILE_IMAGE_SIZE > 16, "the array holds at least a window's overlap and a block");

// What became of one file.
enum class PatchResult : uint8_t {
    changed,              // the word behind the marker now holds the new port
    not_found,            // "File not found": it could not be opened for reading
    no_address,           // no marker, or no room for the word behind it
    not_writable,         // "Cannot open file": it could not be opened for writing
    recheck_failed,       // read again just before the write: unreadable, cut short or marker gone
    not_written,          // "Cannot write file": the write failed, the file is unchanged
    half_written,         // the write failed after one of the word's two bytes
    may_be_half_written,  // the write failed, and what the word holds now could not be read
};

// Finds the first complete marker "300HEX" in the named file and writes the
// port into the two bytes behind it, low byte first, in place: the file keeps
// its length, and only those two bytes are written, after the marker has
// been read again right before them. Reports on the console as it goes.
PatchResult patch_file(const char* name, uint16_t port);
