// What addrchg's --help and --version say.
#include "command_line.h"

const Usage program_usage = {
    "addrchg", "[--help | --version]",
    "Moves the TREVIK family's programs to another I/O base address.",
    "It asks for the new address, probes the board there and rewrites the address\n"
    "in bexu.exe, wim .exe, fadl.exe and zor .exe in the current directory. It\n"
    "takes no arguments: the address comes from the terminal or standard input,\n"
    "the settings of the board and the output files from the environment.\n",
    nullptr};
