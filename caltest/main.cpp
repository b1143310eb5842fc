// caltest: the calibration and test utility of the programming board.
#include "command_loop.h"
#include "pc_services.h"

const char* const program_files[] = {nullptr};

void program_main() {
    run_caltest();
}
