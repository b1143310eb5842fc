// What caltest's --help and --version say.
#include "command_line.h"

const Usage program_usage = {
    "caltest", "[--help | --version]",
    "Checks, calibrates and tests the TREVIK programming board, from a menu.",
    "It takes no arguments: keys come from the terminal or standard input, the\n"
    "settings of the board and the output files from the environment.\n",
    nullptr};
