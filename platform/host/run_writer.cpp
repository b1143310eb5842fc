// The writer that gives way: a write blocked by its output waits in poll on
// the output and the wake-up pipe, so that a signal ends the wait, and once
// the run ends a wait has a bound.
#include "run_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "monotonic.h"
#include "run_signals.h"

namespace {

// Descriptors whose waits were given up at most: standard output, standard
// error and one more.
constexpr int GIVEN_UP_MAX = 3;

struct Writer {
    WriterMode mode = WriterMode::running;
    // The descriptors whose wait was given up while the run ends: nothing
    // more is written to them. Another descriptor is still written.
    int given_up[GIVEN_UP_MAX] = {-1, -1, -1};
    // A signal that arrived, blocked, while the program's own end waited for
    // its output.
    int signal_while_waiting = 0;
};
Writer writer;

// A stopped terminal (Ctrl-S) or a full pipe may keep the last writes of a
// run that was cut short from going out: they are given up after this, for
// each output. At the program's own end its last writes are waited for (a
// slow reader) until a signal arrives, which is looked for this often.
constexpr uint64_t OUTPUT_WAIT_AFTER_ABORT_NS = 1000000000;
constexpr int OUTPUT_WAIT_SLICE_MS = 100;

bool given_up(int fd) {
    for (const int listed : writer.given_up) {
        if (listed == fd) return true;
    }
    return false;
}

void give_up(int fd) {
    for (int& slot : writer.given_up) {
        if (slot < 0) {
            slot = fd;
            return;
        }
    }
}

bool should_give_way() {
    return writer.mode == WriterMode::running && (run_signal_pending() != 0 || run_waits_cut());
}

// Waits until fd takes bytes again; false when the write is to give way or
// to be given up. deadline_ns (0: not started) bounds the waits of an
// aborted end.
bool wait_writable(int fd, uint64_t& deadline_ns) {
    pollfd watched[2] = {{fd, POLLOUT, 0}, {run_wake_fd(), POLLIN, 0}};
    for (;;) {
        int wait_ms = -1;
        if (writer.mode == WriterMode::ending_by_program) wait_ms = OUTPUT_WAIT_SLICE_MS;
        if (writer.mode == WriterMode::ending_aborted) {
            const uint64_t now = monotonic_ns();
            if (deadline_ns == 0) deadline_ns = now + OUTPUT_WAIT_AFTER_ABORT_NS;
            if (now >= deadline_ns) {
                give_up(fd);
                return false;
            }
            wait_ms = static_cast<int>((deadline_ns - now) / 1000000) + 1;
        }
        const int ready = ::poll(watched, watched[1].fd >= 0 ? 2 : 1, wait_ms);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && (watched[1].revents & POLLIN) != 0) run_wake_drain();
        if (should_give_way()) return false;
        if (ready == 0 && writer.mode == WriterMode::ending_by_program) {
            const int waiting = run_signal_waiting();
            if (waiting != 0) {
                // A signal wants the end: the slow reader is not waited for.
                if (writer.signal_while_waiting == 0) writer.signal_while_waiting = waiting;
                give_up(fd);
                return false;
            }
        }
        if (ready > 0 && watched[0].revents != 0)
            return (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }
}

}  // namespace

void run_write_all(int fd, const char* bytes, size_t length) {
    if (given_up(fd)) return;
    // While ending every signal is blocked, so no handler can make a write
    // return: the output is non-blocking for the rest of the process.
    if (writer.mode != WriterMode::running) run_make_nonblocking(fd);
    uint64_t deadline_ns = 0;
    while (length > 0) {
        run_set_blocked_write(fd);
        // A signal that came before the line above finds no write to cut
        // short: it is seen here.
        if (should_give_way()) {
            run_set_blocked_write(-1);
            return;
        }
        const ssize_t written = ::write(fd, bytes, length);
        run_set_blocked_write(-1);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && wait_writable(fd, deadline_ns)) continue;
            return;  // a closed, broken or full output must not stop the program
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

void run_writer_set_mode(WriterMode mode) {
    writer.mode = mode;
}

void run_writer_reset() {
    writer = Writer{};
}

int run_writer_signal_while_waiting() {
    return writer.signal_while_waiting;
}
