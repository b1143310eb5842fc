// The writer of the run's standard output and error (run_writer.cpp): the
// console stream, the terminal view, the messages of the end. A write that
// the output keeps waiting (a stopped terminal, a full pipe nobody reads)
// gives way to a signal while the run lasts, and to a bound of time once the
// run ends, when every signal is blocked.
#pragma once

#include <cstddef>
#include <cstdint>

enum class WriterMode : uint8_t {
    running,            // a wait gives way to a pending signal or a cut (dospc's break)
    ending_by_program,  // the program's own end: waits for a slow reader, until a signal waits
    ending_aborted,     // any other end: each output is waited for a bounded time only
};

// All bytes to fd, through short writes and EINTR. While the run lasts a
// write that blocks gives way to a pending signal (or a cut wait), the rest
// dropped: the signal is acted on at the next safe point. While the run ends
// fd is made non-blocking, so that no write waits without a bound. A write
// error drops the rest. Async-signal-safe.
void run_write_all(int fd, const char* bytes, size_t length);

// The end of the run has begun (run_end.h): every descriptor written from
// now on is waited for as the mode says.
void run_writer_set_mode(WriterMode mode);
void run_writer_reset();  // running, nothing given up (tests)
// A signal that arrived, blocked, while the program's own end waited for its
// output: the wait was given up for it, and the run ends with it. 0: none.
int run_writer_signal_while_waiting();
