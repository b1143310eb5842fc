// addrchg's main flow: banner, entry, range test, probe, confirmation, the
// four calls of the patcher, closing line. Ends the process through pc_exit.
#pragma once

#include <stdint.h>

constexpr uint16_t TARGET_COUNT = 4;
// Patched in this order; the blanks before the dots are part of the names.
constexpr const char* TARGET_FILES[TARGET_COUNT] = {"bexu.exe", "wim .exe", "fadl.exe", "zor .exe"};

[[noreturn]] void run_addrchg();
