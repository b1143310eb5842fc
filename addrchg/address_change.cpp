// addrchg's main flow.
#include "address_change.h"

#include "address_entry.h"
#include "board_probe.h"
#include "formatter.h"
#include "keys.h"
#include "patch_file.h"
#include "pc_services.h"

void run_addrchg() {
    console_print("\n ZOR ");
    console_print("I/O address change utility  V2.0 ");
    console_print("\n Use this program only if you have other boards in your system that use");
    console_print("\n the address space 300 to 31F Hex");
    console_print("\n\n Enter new address (in HEX) ");

    // Line input stores at most 9 characters and the NUL; the rest of a
    // longer line is dropped.
    char entry[ENTRY_SIZE];
    if (pc_read_line(entry, ENTRY_SIZE) != 0) {
        // End of input before a line: no address, nothing touched.
        console_print("\n\n ERROR: No address entered ");
        pc_exit(1);
    }
    const uint16_t address = convert_address(entry);
    if (!address_possible(address)) {
        console_print("\n\n ERROR: Address not possible ");
        pc_exit(0);
    }

    // Ports the system has given to another device are not probed: the
    // platform has said which, and the question is asked as when no board
    // answers, since the address may be meant for another PC.
    const bool probed = pc_claim_free_ports(address);
    if (!probed || probe_board(address) == ProbeResult::not_found) {
        if (probed) console_print("\n Warning: board not found at selected address!");
        console_print("\n\n Type Y if you wish to change addresses to %X", address);
        if (!read_key().is('Y')) pc_exit(1);
        console_print(
            "\n\n Warning: the modified programs will not work until the hardware is changed");
    }

    // Every file is handed to the patcher whatever the earlier ones gave;
    // the patcher reports its own failures.
    for (uint16_t target = 0; target < TARGET_COUNT; ++target) {
        patch_file(TARGET_FILES[target], address);
    }
    console_print("\nAddress change done");
    pc_exit(0);
}
