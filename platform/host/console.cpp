// The console and the screen dump: the bytes the programs write go into the
// screen through the teletype and then to the console's sink (stdout or the
// terminal view, as the process sets it); at every key read the screen's rows
// go to the TREVIK_SCREEN file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host_console.h"
#include "host_hooks.h"
#include "host_screen.h"
#include "pc_services.h"

namespace {

void drop_bytes(const char*, uint16_t) {}

ConsoleSink sink = drop_bytes;
int screen_dump_fd = -1;
std::string screen_dump_path;
int screen_dump_error = 0;  // the errno of a failed write, 0 while none failed
bool screen_dump_reported = false;

}  // namespace

void pc_console_write(const char* bytes, uint16_t length) {
    host_start_before_output();
    if (host_pending_signal != 0) host_act_on_signal();
    for (uint16_t i = 0; i < length; ++i)
        teletype_byte(static_cast<uint8_t>(bytes[i]));
    sink(bytes, length);
}

void console_set_sink(ConsoleSink chosen) {
    sink = chosen != nullptr ? chosen : drop_bytes;
}

bool screen_dump_open(const char* path, std::string& error) {
    // Only a regular file: a FIFO without a reader would block the open (and
    // one with a slow reader every key read), a device keeps nothing.
    struct stat status {};
    const char* reason = nullptr;
    if (::stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
        reason = "not a regular file";
    } else {
        // Non-blocking for the open only, should a FIFO take the name meanwhile.
        screen_dump_fd =
            ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
        if (screen_dump_fd < 0) {
            reason = std::strerror(errno);
        } else if (::fstat(screen_dump_fd, &status) != 0 || !S_ISREG(status.st_mode) ||
                   ::fcntl(screen_dump_fd, F_SETFL,
                           ::fcntl(screen_dump_fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            ::close(screen_dump_fd);
            screen_dump_fd = -1;
            reason = "not a regular file";
        }
    }
    if (reason != nullptr) {
        error = std::string("TREVIK_SCREEN: cannot write the screen dump file '") + path +
                "': " + reason;
        return false;
    }
    screen_dump_path = path;
    screen_dump_error = 0;
    screen_dump_reported = false;
    return true;
}

void screen_dump_append() {
    if (screen_dump_fd < 0) return;
    const std::string text = screen_dump_text();
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(screen_dump_fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A dump that cannot be written (a full disk) ends the run, as a
            // failed trace does: supplies off, the failure reported at the end.
            screen_dump_error = written < 0 ? errno : ENOSPC;
            ::close(screen_dump_fd);
            screen_dump_fd = -1;
            host_end_run(HOST_OUTPUT_FAILED_STATUS);
        }
        done += static_cast<size_t>(written);
    }
}

bool screen_dump_close() {
    if (screen_dump_fd >= 0) {
        ::close(screen_dump_fd);
        screen_dump_fd = -1;
    }
    if (screen_dump_error != 0 && !screen_dump_reported) {
        std::fprintf(stderr, "TREVIK_SCREEN: cannot write the screen dump file '%s': %s\n",
                     screen_dump_path.c_str(), std::strerror(screen_dump_error));
        screen_dump_reported = true;
    }
    return screen_dump_error == 0;
}
