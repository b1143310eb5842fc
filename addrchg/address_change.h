// addrchg's main flow: banner, entry, range test, probe, confirmation, the
// four calls of the patcher, closing line. Ends the process through pc_exit.
#pragma once

[[noreturn]] void run_addrchg();
