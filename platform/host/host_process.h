// The process (process.cpp) as the test library drives it: no real process
// around, the runs in-process. The process entries use host_start.h.
#pragma once

// No pending signal, no ending under way, no abort handler; the process's
// services (host_hooks.h) connected.
void process_test_mode();
// How a run leaves once the board is safe and the files are closed: by
// default the trace, waveform and screen dump are closed and the process
// exits; the test library throws instead. nullptr: the default.
using ProcessLeave = void (*)(int status);
void process_set_leave(ProcessLeave leave);
// After a run has left without ending the process: no ending under way, no
// pending signal, the signal mask as it was before an abort blocked it.
void process_resume_after_run();
// The signal handlers of a real run installed in this process, or every
// signal back to its default.
void process_install_signal_handlers();
void process_release_signal_handlers();
