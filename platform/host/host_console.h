// The console and the screen dump (host_console.cpp): the bytes the programs
// write go into the screen through the teletype and then to the console's
// sink; at every key read the screen's rows go to the TREVIK_SCREEN file.
#pragma once

#include <cstdint>
#include <string>

// Where console bytes go once the screen has them: the process sets stdout
// or the terminal view at start-up; until then they are dropped.
// pc_console_write, which the process's start-up hands over to: the bytes
// into the screen, then to the sink.
void console_write(const char* bytes, uint16_t length);

using ConsoleSink = void (*)(const char* bytes, uint16_t length);
void console_set_sink(ConsoleSink sink);

// The screen dump file named by TREVIK_SCREEN, begun anew by each run; a
// dump added at every key read; closed (and a failed write reported) at
// the end of the run.
bool screen_dump_open(const char* path, std::string& error);
void screen_dump_append();  // a write that fails ends the run
