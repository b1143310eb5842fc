// The terminal's modes: the user's own settings, recorded once; while the
// program runs no echo of keys typed ahead, and raw for a key read; the
// user's own again on every way out.
#include "host_terminal.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "run_end.h"

namespace {

struct Modes {
    bool stdin_terminal = false;
    bool have_saved = false;
    termios saved{};                       // the user's settings, put back on the way out
    termios running{};                     // while the program runs: no echo
    volatile std::sig_atomic_t dirty = 0;  // the terminal's modes need restoring
};
Modes modes;

// Puts the user's settings back; async-signal-safe, and once only.
bool restore_at_end(RunEnding) {
    if (modes.dirty == 0) return true;
    modes.dirty = 0;
    if (modes.have_saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &modes.saved);
    return true;
}

}  // namespace

void terminal_setup(bool stdin_is_terminal) {
    modes.stdin_terminal = stdin_is_terminal;
    if (!modes.stdin_terminal) return;
    if (::tcgetattr(STDIN_FILENO, &modes.saved) != 0) {
        modes.stdin_terminal = false;
        return;
    }
    modes.have_saved = true;
    run_register_cleanup(RunCleanupStage::terminal, restore_at_end);
    modes.running = modes.saved;
    // Ctrl-Z is a key (end of input) here, not a request to stop the job.
    modes.running.c_cc[VSUSP] = _POSIX_VDISABLE;
    // Keys typed ahead are the program's input: the terminal echoes none of
    // them, wherever standard output goes.
    modes.running.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    modes.dirty = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &modes.running);
}

// Raw for one key: no line editing, no echo, Enter as CR as the PC keyboard
// gives it; Ctrl-C still sends SIGINT.
void terminal_keys_raw() {
    if (!modes.stdin_terminal) return;
    termios raw = modes.running;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
    raw.c_lflag |= ISIG;
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void terminal_keys_cooked() {
    if (!modes.stdin_terminal) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &modes.running);
}
