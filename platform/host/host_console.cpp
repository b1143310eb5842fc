// The console and the screen dump: the bytes the programs write go into the
// screen through the teletype and then to the console's sink (stdout or the
// terminal view, as the process sets it); at every key read the screen's rows
// go to the TREVIK_SCREEN file, through the one output writer.
#include <unistd.h>

#include <cstring>
#include <string>

#include "host_console.h"
#include "host_screen.h"
#include "output_file.h"
#include "pc_services.h"
#include "run_end.h"
#include "run_writer.h"

namespace {

void drop_bytes(const char*, uint16_t) {}

ConsoleSink sink = drop_bytes;
OutputFile screen_dump{"TREVIK_SCREEN", "screen dump file"};

bool close_screen_dump(RunEnding) {
    OutputReport report;
    const bool written = output_close(screen_dump, &report);
    run_write_all(STDERR_FILENO, report.line, std::strlen(report.line));
    return written;
}

}  // namespace

void console_write(const char* bytes, uint16_t length) {
    run_safe_point();
    for (uint16_t i = 0; i < length; ++i)
        teletype_byte(static_cast<uint8_t>(bytes[i]));
    sink(bytes, length);
}

void console_set_sink(ConsoleSink chosen) {
    sink = chosen != nullptr ? chosen : drop_bytes;
}

bool screen_dump_open(const char* path, std::string& error) {
    if (!output_open(screen_dump, path, error)) return false;
    run_register_cleanup(RunCleanupStage::outputs, close_screen_dump);
    return true;
}

void screen_dump_append() {
    if (screen_dump.fd < 0) return;
    const std::string text = screen_dump_text();
    output_write(screen_dump, text.data(), text.size());
    // Whoever reads the dump while the program waits for a key sees all of it.
    output_flush(screen_dump);
    // A dump that cannot be written (a full disk) ends the run, as a failed
    // trace does: supplies off, the failure reported at the end.
    run_safe_point();
}
