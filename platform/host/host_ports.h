// The host platform's port layer, implemented once in sim/ (the simulated
// machine) and once in real/ (the card through ioperm). The rest of the host
// platform (screen, terminal view, keys, files) is the same for both.
#pragma once

#include <cstdint>
#include <string>

// Called once by the process entry before program_main(). The sim layer reads
// TREVIK_BOARD, TREVIK_TRACE, TREVIK_VCD and TREVIK_PACE, and registers the
// closing of the trace and the waveform with the end of the run; the real
// layer installs its fault handler. On failure returns false with a message
// for the user.
bool host_ports_open(std::string& error);

// True where the program claims its window before it shows anything (the
// real card): the process entry then leaves the rest of the start-up to the
// program's first output, so that a refused claim comes before it. The
// simulated board needs no claim, and the start-up is done at once.
bool host_ports_claim_first();

// Called by host_start before the program shows anything: the real layer
// checks that ports can be granted at all and drops the privileges, unless
// the program has claimed its window already. False with a message.
bool host_ports_start(std::string& error);

// The line shown below the 25 screen rows: what the ports are connected to.
std::string host_ports_describe();

// What a meter would show on the board right now (supplies, pulsing pins,
// POD LEDs); empty when there is nothing to show.
std::string host_ports_meter();

// The program is about to block waiting for a key, and has got it after
// waited_ns nanoseconds of wall time: a paced virtual clock catches up.
void host_ports_key_wait_begin();
void host_ports_key_wait_end(uint64_t waited_ns);
