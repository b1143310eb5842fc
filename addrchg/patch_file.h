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

// Finds the first complete marker "300HEX" in the named file and rewrites
// the two bytes behind it with the port, low byte first, in place: the file
// keeps its length and every other byte. Reports on the console as it goes.
// Returns 0 when the file was rewritten, 1 when it was not found, holds no
// complete address block, or could not be opened for writing or written.
int16_t patch_file(const char* name, uint16_t port);
