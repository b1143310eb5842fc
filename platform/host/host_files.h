// The file table behind the DOS file services (files.cpp).
#pragma once

#include <functional>

void files_reset();
void files_close_all();  // flushes every open file (exit)
// Tests: failures as a full disk, a bad sector or a bad handle would give
// them, after the count given (negative: never); a call at every open.
void files_fail_writes_after(long after_bytes);
void files_fail_reads_after(long after_bytes);
void files_fail_seek_after(long after_seeks);
void files_set_open_hook(std::function<void(const char* name, bool for_writing)> hook);
