// addrchg: the I/O address change utility of the programming board.
#include "address_change.h"
#include "pc_services.h"

const char* const program_files[] = {TARGET_FILES[0], TARGET_FILES[1], TARGET_FILES[2],
                                     TARGET_FILES[3], nullptr};
static_assert(TARGET_COUNT == 4);

void program_main() {
    run_addrchg();
}
