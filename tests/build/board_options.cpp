// Lists the options of the simulated board, one a line, as written before
// their values ("at=", ..., "none"): the manual page's check reads them from
// here rather than from the source.
#include <cstdio>

#include "sim_internal.h"

int main() {
    for (const SimOption& option : sim_options())
        std::printf("%s\n", option.name);
    return 0;
}
