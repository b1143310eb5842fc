// The process entry of the host build: the command line is answered first
// (--help, --version, a refused argument), the files the program opens are
// noted, the process and the ports are set up, then what the program shows
// (with the real card: at its first output, after it has claimed its
// ports), then the program's own main flow runs; its return ends the
// process with status 0.
#include <cerrno>
#include <string>

#include "command_line.h"
#include "host_files.h"
#include "host_ports.h"
#include "host_start.h"
#include "pc_services.h"
#include "run_end.h"

int main(int argc, char** argv) {
    int first_operand = 0;
    const int answered = command_line_read(argc, argv, program_usage, first_operand);
    if (answered >= 0) return answered;
    if (!host_open_closed_standard_streams()) return STATUS_FAILED;
    std::string error;
    // None of the trace, the waveform and the screen dump may be one of the
    // program's own files. They are looked up before the first of those is
    // opened: with the simulated board now, before the trace; with the card
    // by host_start, once the privileges are dropped (none is looked up as
    // root).
    files_note_inputs(program_files, program_invocation_short_name);
    if (!host_ports_claim_first()) files_look_up_inputs();
    // Signals first, so that the port layer's own fault handler goes on top.
    if (!host_start_process(error) || !host_ports_open(error)) {
        command_line_complain(error.c_str());
        return STATUS_FAILED;
    }
    if (host_ports_claim_first()) {
        host_defer_start();
    } else if (!host_start(error)) {
        run_end_with_message(STATUS_FAILED, RunBoard::made_safe, error);
    }
    program_main();
    pc_exit(0);
}
