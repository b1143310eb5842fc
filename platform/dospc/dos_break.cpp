// Ctrl-C as DOS has it: the signal marks a break, and the program's INT 23h
// handler runs at its next DOS call; a DOS call waiting for a key gives way
// to it at once. A program that makes no DOS call within a second of the
// break (a loop without calls, with interrupts masked or not) is ended by
// dospc itself, as the host build ends on Ctrl-C.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "board.h"
#include "cpu.h"
#include "dos_break.h"
#include "host_view.h"
#include "monotonic.h"
#include "pc_services.h"
#include "run_end.h"
#include "sim.h"

namespace {

constexpr uint8_t INT_BREAK = 0x23;
// How long a break waits for the program's next DOS call, by the wall
// clock: whatever the pacing, the I/O time and the program, the deadline
// is a time, looked at before every block while the break is pending.
constexpr uint64_t BREAK_WAIT_NS = 1000000000;

struct BreakState {
    // Not 0 from the Ctrl-C until the program's INT 23h runs.
    volatile std::sig_atomic_t seen = 0;
    // The wall time the program's next DOS call is waited for until, set
    // by the first Ctrl-C of the break (a lock-free atomic is safe to
    // write in the handler).
    std::atomic<uint64_t> deadline_ns{0};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);
BreakState state;

// SIGINT: DOS notices Ctrl-C at the next DOS call. A key read waiting for
// input, a write waiting for its output and a paced wait are cut short, so
// that the program comes to its next call at once.
void on_break_signal(int) {
    const int saved_errno = errno;
    if (state.seen == 0) state.deadline_ns.store(monotonic_ns() + BREAK_WAIT_NS);
    state.seen = 1;
    run_cut_waits();
    errno = saved_errno;
}

// Called by the host platform on every way out the program did not choose
// (SIGTERM, SIGHUP, SIGQUIT, a fault of the process): the board is left safe.
void on_abort() {
    supplies_off_at(sim_board_base());
}

}  // namespace

const volatile std::sig_atomic_t* break_pending_flag() {
    return &state.seen;
}

void break_check_deadline() {
    if (state.seen != 0 && monotonic_ns() >= state.deadline_ns.load())
        run_end(STATUS_SIGNAL + SIGINT, RunBoard::made_safe);
}

// Runs the program's INT 23h handler as DOS does: the DOS call is given up
// and IP points back at it, so a handler that returns with IRET has the call
// made again; FLAGS, CS and IP are pushed as an interrupt pushes them.
void run_break_handler() {
    // A run that the user's Ctrl-C reached leaves the terminal as the host
    // build's Ctrl-C does: nothing of the view on the user's screen.
    view_keep_no_text_at_end();
    state.seen = 0;
    run_clear_cut();
    const uint16_t ip = static_cast<uint16_t>(cpu_get(Register::ip) - 2);
    const uint16_t cs = cpu_get(Register::cs);
    const uint16_t ss = cpu_get(Register::ss);
    uint16_t sp = cpu_get(Register::sp);
    for (const uint16_t word : {cpu_get(Register::flags), cs, ip}) {
        sp = static_cast<uint16_t>(sp - 2);
        guest_byte(ss, sp) = static_cast<uint8_t>(word);
        guest_byte(ss, static_cast<uint16_t>(sp + 1)) = static_cast<uint8_t>(word >> 8);
    }
    cpu_set(Register::sp, sp);
    cpu_memory_written(ss, sp, 6);
    const uint16_t vector_offset =
        static_cast<uint16_t>(guest_byte(0, INT_BREAK * 4) | guest_byte(0, INT_BREAK * 4 + 1) << 8);
    const uint16_t vector_segment = static_cast<uint16_t>(guest_byte(0, INT_BREAK * 4 + 2) |
                                                          guest_byte(0, INT_BREAK * 4 + 3) << 8);
    if (vector_segment == 0 && vector_offset == 0) {
        // No handler of the program's own: DOS ends it.
        run_end(0xFF, RunBoard::made_safe);
    }
    cpu_set(Register::flags,
            static_cast<uint16_t>(cpu_get(Register::flags) & ~0x0300));  // IF and TF off
    cpu_set(Register::cs, vector_segment);
    cpu_set(Register::ip, vector_offset);
}

void break_handling_start() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked key read returns with EINTR
    action.sa_handler = on_break_signal;
    // Ctrl-C ignored by whoever started dospc (a background job of a
    // shell) stays ignored.
    struct sigaction before {};
    sigaction(SIGINT, nullptr, &before);
    if ((before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_IGN)
        sigaction(SIGINT, &action, nullptr);
    pc_set_abort_handler(on_abort);
}
