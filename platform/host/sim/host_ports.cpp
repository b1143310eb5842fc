// The port layer of the host build with the simulated board: the PC's ports,
// interrupt mask and BIOS ticks are those of the virtual PC in sim/, whose
// clock is paced to the wall clock in an interactive run.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_ports.h"
#include "host_view.h"
#include "monotonic.h"
#include "output_file.h"
#include "pc_ports.h"
#include "pc_services.h"
#include "run_end.h"
#include "run_writer.h"
#include "sim.h"

namespace {

// The wall clock is looked at once every this many port accesses.
constexpr uint32_t PACE_CHECK_ACCESSES = 256;
// Virtual time may run this far ahead of the wall clock before we sleep.
constexpr int64_t PACE_AHEAD_NS = 2000000;
// When the virtual clock has fallen this far behind (a slow terminal, a
// stopped process), pacing starts afresh instead of racing to catch up.
constexpr int64_t PACE_BEHIND_NS = 100000000;

// The virtual clock paced to the wall clock: both clocks' readings at the
// last anchor, and the accesses left until the next look.
struct Pacing {
    bool on = false;
    uint32_t countdown = PACE_CHECK_ACCESSES;
    int64_t wall_anchor_ns = 0;
    uint64_t virtual_anchor_ns = 0;
};
Pacing pacing;

int64_t wall_now_ns() {
    return static_cast<int64_t>(monotonic_ns());
}

void pace_anchor() {
    pacing.wall_anchor_ns = wall_now_ns();
    pacing.virtual_anchor_ns = sim_now_ns();
}

// A paced wait gives way to a signal: a pending one ends the run at the
// next safe point; dospc's break (a cut of the waits) has the program run
// unpaced to its next DOS call, and pacing starts afresh after it.
bool pace_gives_way() {
    return run_signal_pending() != 0 || run_waits_cut();
}

void pace() {
    pacing.countdown = PACE_CHECK_ACCESSES;
    if (pace_gives_way()) {
        pace_anchor();
        return;
    }
    const int64_t wall = wall_now_ns() - pacing.wall_anchor_ns;
    const int64_t virtual_elapsed = static_cast<int64_t>(sim_now_ns() - pacing.virtual_anchor_ns);
    const int64_t ahead = virtual_elapsed - wall;
    if (ahead > PACE_AHEAD_NS) {
        timespec pause;
        pause.tv_sec = static_cast<time_t>(ahead / 1000000000);
        pause.tv_nsec = static_cast<long>(ahead % 1000000000);
        while (nanosleep(&pause, &pause) != 0 && !pace_gives_way()) {
        }
        if (pace_gives_way()) pace_anchor();
    } else if (ahead < -PACE_BEHIND_NS) {
        pace_anchor();
    }
}

void report(const OutputReport& report) {
    run_write_all(STDERR_FILENO, report.line, std::strlen(report.line));
}

// The trace and the waveform are completed and closed at the end of the
// run, after the supplies have gone off: those writes are in them.
bool close_outputs(RunEnding) {
    OutputReport failure;
    const bool trace_written = sim_trace_close(&failure);
    report(failure);
    const bool waveform_written = sim_vcd_close(&failure);
    report(failure);
    return trace_written && waveform_written;
}

// What ends the run at an access, looked at here without a call.
const RunEndCauses end_causes = run_end_causes();

// A pending signal, or a trace or waveform that can no longer be written,
// ends the run here.
inline void before_access() {
    if (run_end_due(end_causes)) [[unlikely]]
        run_safe_point();
    view_port_accesses(1);
    if (pacing.on && --pacing.countdown == 0) pace();
}

}  // namespace

uint8_t pc_port_in(uint16_t port) {
    before_access();
    return sim_port_in(port);
}

uint64_t pc_port_in_unchanged(uint16_t port, uint64_t most, uint8_t& value) {
    const uint32_t before_look = view_accesses_before_look();
    if (before_look <= most) most = before_look - 1;
    if (pacing.on && pacing.countdown <= most) most = pacing.countdown - 1;
    return sim_port_in_unchanged(port, most, value);
}

void pc_port_in_repeat(uint16_t port, uint64_t count) {
    if (count == 0) return;
    run_safe_point();
    view_port_accesses(static_cast<uint32_t>(count));
    if (pacing.on) pacing.countdown -= static_cast<uint32_t>(count);
    sim_port_in_repeat(port, count);
}

void pc_port_out(uint16_t port, uint8_t value) {
    before_access();
    sim_port_out(port, value);
}

void pc_interrupts_mask() {
    sim_interrupts_mask();
}

void pc_interrupts_unmask() {
    sim_interrupts_unmask();
}

uint32_t pc_bios_ticks() {
    return sim_bios_ticks();
}

bool host_ports_open(std::string& error) {
    if (!sim_configure(std::getenv("TREVIK_BOARD"), error)) return false;
    const char* trace = std::getenv("TREVIK_TRACE");
    if (trace != nullptr && trace[0] != '\0' && !sim_trace_open(trace, error)) return false;
    const char* waveform = std::getenv("TREVIK_VCD");
    if (waveform != nullptr && waveform[0] != '\0' && !sim_vcd_open(waveform, error)) {
        close_outputs(RunEnding::by_program);
        return false;
    }
    run_register_cleanup(RunCleanupStage::outputs, close_outputs);
    const char* pace_setting = std::getenv("TREVIK_PACE");
    if (pace_setting == nullptr || pace_setting[0] == '\0') {
        pacing.on = isatty(0) != 0;
    } else if (std::strcmp(pace_setting, "1") == 0) {
        pacing.on = true;
    } else if (std::strcmp(pace_setting, "0") == 0) {
        pacing.on = false;
    } else {
        error = std::string("TREVIK_PACE: '") + pace_setting +
                "' is not a valid value (use 1 to pace the virtual PC to the wall clock, 0 to "
                "run it as fast as possible)";
        return false;
    }
    pacing.countdown = PACE_CHECK_ACCESSES;
    pace_anchor();
    return true;
}

bool host_ports_claim_first() {
    return false;
}

bool host_ports_start(std::string&) {
    return true;
}

// The simulated board needs no claim: its ports answer whoever asks.
void pc_claim_ports(uint16_t) {}
bool pc_claim_free_ports(uint16_t) {
    return true;
}

std::string host_ports_describe() {
    return sim_describe();
}

std::string host_ports_meter() {
    return sim_meter();
}

void host_ports_key_wait_begin() {
    sim_set_waiting_for_key(true);
    // Whoever reads the trace while the program waits sees all of it.
    sim_trace_flush();
    run_safe_point();
}

void host_ports_key_wait_end(uint64_t waited_ns) {
    sim_set_waiting_for_key(false);
    // The wall clock ran on while the program waited; so does a paced
    // virtual clock, and the anchors stay where they were.
    if (pacing.on) sim_advance_ns(waited_ns);
}
