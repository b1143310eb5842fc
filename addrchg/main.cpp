// addrchg: the I/O address change utility of the programming board.
#include "address_change.h"
#include "pc_services.h"

void program_main() {
    run_addrchg();
}
