// Loading a DOS program into guest memory (exe_loader.cpp).
#pragma once

#include <cstdint>
#include <string>

// The program segment prefix of the one program; the image follows it, at
// a 4 KiB page (0x8000), so that code and data of our programs lie on pages
// of their own (platform/dos/dos_exe.ld).
constexpr uint16_t PSP_SEGMENT = 0x07F0;
constexpr uint16_t ENVIRONMENT_SEGMENT = 0x0700;

struct ExeStart {
    uint16_t code_segment;
    uint16_t instruction_pointer;
    uint16_t stack_segment;
    uint16_t stack_pointer;
    uint32_t image_begin;  // linear address and length of the load module
    uint32_t image_length;
};

// Loads an MZ .EXE (the whole file in bytes) as DOS does: the load module at
// the segment after the PSP with its relocations applied, the PSP with the
// command tail (at most 126 characters), CS:IP and SS:SP from the header.
// False with a message when the file is not an .EXE or its header does not
// fit the file or the memory.
bool exe_load(const std::string& file, const std::string& command_tail, ExeStart& start,
              std::string& error);
// The file (or its first bytes) begins with an .EXE header; false with the
// message when it does not.
bool exe_is_signed(const std::string& file, std::string& error);
