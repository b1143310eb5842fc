// dospc: the virtual PC of the host build with an emulated 386 for a CPU, so
// that the very DOS .EXE files we ship run against the simulated board. The
// CPU is Unicorn's; memory is one host array of 1 MiB; the ports, the screen,
// the keys, the files, pacing and the trace are the host platform's own
// (platform/host, sim/); the DOS and BIOS services the programs call are
// answered here with DOS and BIOS semantics on top of them.
#pragma once

// dospc's command line: loads the .EXE, starts the host platform, runs it.
// Returns only when something is refused (with the status to end with).
int dospc_main(int argc, char** argv);
