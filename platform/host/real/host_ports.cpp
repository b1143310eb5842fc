// The port layer of the host build with the real card: port access from
// ioperm for the card's 32 ports only, the privilege drop right after the
// grant, and real-time scheduling for the run in place of interrupt masking.
//
// The program claims its window once it knows the base (pc_claim_ports).
// caltest knows it from its address block and claims it first thing: the
// window is granted and every privilege dropped before anything is shown.
// addrchg learns its address only from the line the user types: before it
// shows anything, it is checked that ports can be granted at all and the
// privileges are dropped to the user with CAP_SYS_RAWIO alone kept; the
// claim after the address is typed grants the window, and that last
// capability goes too.
//
// No port that the kernel has given to a driver is touched: the window is
// compared with /proc/ioports, read at start as root, before it is granted.
// caltest is refused; addrchg does not probe there and asks as it does when
// no board answers.
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formatter.h"
#include "host_ports.h"
#include "host_view.h"
#include "pc_ports.h"
#include "pc_services.h"
#include "real_ports.h"
#include "run_end.h"

namespace {

// addrchg: the privileges were dropped with CAP_SYS_RAWIO kept for the
// grant of the window still to come.
bool rawio_kept = false;

// Real-time priority for the run: above every ordinary process, well below
// the kernel's own real-time threads.
constexpr int REALTIME_PRIORITY = 10;

std::string hex(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string port_range(uint16_t first, uint16_t last) {
    return hex(first) + "-" + hex(last);
}

bool kernel_locked_down() {
    FILE* file = std::fopen("/sys/kernel/security/lockdown", "r");
    if (file == nullptr) return false;
    char text[128] = "";
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    // "none [integrity] confidentiality": the bracketed mode is in force.
    return read && std::strstr(text, "[none]") == nullptr && std::strchr(text, '[') != nullptr;
}

bool has_rawio_effective() {
    return (real_effective_capabilities() >> 17) & 1;  // CAP_SYS_RAWIO
}

// Why the grant was refused and what is needed, for the user.
std::string refusal(const char* ports_text, int error_number) {
    std::string text =
        std::string("cannot get access to the board's I/O ports ") + ports_text + ": ";
    if (error_number == ENOSYS) {
        text += "this system offers no port access to programs (ioperm: " +
                std::string(std::strerror(error_number)) +
                "). The build for the real card needs a Linux PC with the card whose kernel "
                "grants port access (CONFIG_X86_IOPL_IOPERM), not a virtual machine or "
                "container without it.";
    } else if (error_number == EPERM && kernel_locked_down()) {
        text +=
            "the kernel is in lockdown (/sys/kernel/security/lockdown), which refuses port "
            "access even to root. Boot without lockdown (Secure Boot off, or lockdown=none "
            "where allowed) to use the card.";
    } else if (error_number == EPERM && geteuid() != 0) {
        text +=
            "it needs root or the capability CAP_SYS_RAWIO; run it with sudo (it returns to "
            "your user right after the ports are granted).";
    } else if (error_number == EPERM) {
        text += std::string("it runs as root but ") +
                (has_rawio_effective() ? "the kernel refused all the same"
                                       : "without the capability CAP_SYS_RAWIO (a container or a "
                                         "restricted service?); it needs CAP_SYS_RAWIO.");
    } else {
        text += std::string("ioperm: ") + std::strerror(error_number) + ".";
    }
    return text + " Nothing was done.";
}

// Keeps the timing sections short and undisturbed as far as a process can:
// a real-time priority (nothing of ordinary priority preempts them) and the
// memory locked (no page fault inside them). Skipped when not permitted.
void realtime_setup() {
    sched_param parameter{};
    parameter.sched_priority = REALTIME_PRIORITY;
    (void)sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameter);
    (void)mlockall(MCL_CURRENT);
}

}  // namespace

void pc_interrupts_mask() {}

void pc_interrupts_unmask() {
    // After a timing section: act on a signal that arrived meanwhile, and
    // let the terminal view show a long command's progress.
    run_safe_point();
    view_port_accesses(1);
}

bool host_ports_open(std::string& error) {
    const char* trace = std::getenv("TREVIK_TRACE");
    if (trace != nullptr && trace[0] != '\0') {
        error =
            "TREVIK_TRACE: the build for the real card cannot trace port accesses (each is "
            "a single in or out instruction); use the build with the simulated board.";
        return false;
    }
    const char* waveform = std::getenv("TREVIK_VCD");
    if (waveform != nullptr && waveform[0] != '\0') {
        error =
            "TREVIK_VCD: the build for the real card cannot record the board's waveform (only "
            "the simulated board knows its pins); use the build with the simulated board.";
        return false;
    }
    real_claims_read();
    real_fault_handler_install();
    return true;
}

bool host_ports_claim_first() {
    return true;
}

// Before the program shows anything without having claimed its window: the
// address comes later, so see now whether ports can be had at all.
bool host_ports_start(std::string& error) {
    uint16_t granted_base = 0;
    if (real_window(granted_base)) return true;
    const int refused = real_ports_grant(PROBE_WINDOW, CARD_PORT_COUNT, true);
    if (refused != 0) {
        error = refusal(("at the address to be typed, within 0x200-0x3FF (tried " +
                         port_range(PROBE_WINDOW, PROBE_WINDOW + 31) + ")")
                            .c_str(),
                        refused);
        return false;
    }
    (void)real_ports_grant(PROBE_WINDOW, CARD_PORT_COUNT, false);
    real_claims_tell_unknown();
    realtime_setup();
    std::string drop_error;
    if (!real_drop_privileges(true, drop_error)) {
        error = drop_error + ". Nothing was done.";
        return false;
    }
    rawio_kept = true;
    return true;
}

void pc_claim_ports(uint16_t base) {
    uint16_t granted_base = 0;
    const bool window_granted = real_window(granted_base);
    if (window_granted && base == granted_base) return;
    std::string error;
    if (window_granted) {
        error = std::string("the ports at ") + hex(base) + " are claimed after those at " +
                hex(granted_base) + ". Nothing more was done.";
    } else if (base > 0x10000 - CARD_PORT_COUNT) {
        error = std::string("the base port ") + hex(base) +
                " in the address block leaves no room for the board's 32 ports. Nothing was "
                "done.";
    } else if (const std::string in_use =
                   real_claim_overlapping(base, static_cast<uint16_t>(base + 31));
               !in_use.empty()) {
        // Another device's registers: not one access, not even the supplies
        // written 0.
        error = in_use;
    } else if (const int refused = real_ports_grant(base, CARD_PORT_COUNT, true); refused != 0) {
        error = refusal(port_range(base, static_cast<uint16_t>(base + 31)).c_str(), refused);
    } else {
        real_window_granted(base);
        real_claims_tell_unknown();
        std::string drop_error;
        if (rawio_kept) {
            if (!real_drop_last_capability()) {
                error = std::string("cannot drop CAP_SYS_RAWIO after the grant of the ports at ") +
                        hex(base) + ". Nothing was done.";
            }
        } else {
            realtime_setup();
            if (!real_drop_privileges(false, drop_error)) {
                error = drop_error + ". Nothing was done.";
            }
        }
    }
    if (!error.empty()) run_end_with_message(STATUS_FAILED, RunBoard::made_safe, error);
}

bool pc_claim_free_ports(uint16_t base) {
    uint16_t granted_base = 0;
    if (!real_window(granted_base) && base <= 0x10000 - CARD_PORT_COUNT) {
        const std::string in_use = real_claim_overlapping(base, static_cast<uint16_t>(base + 31));
        if (!in_use.empty()) {
            // Nothing is granted, and the capability kept for the grant goes
            // as it would after it.
            if (rawio_kept && !real_drop_last_capability()) {
                run_end_with_message(STATUS_FAILED, RunBoard::made_safe,
                                     "cannot drop CAP_SYS_RAWIO. Nothing was done.");
            }
            rawio_kept = false;
            // In the program's own console, its line ends and all.
            console_print("\n Warning: %s; the board is not probed there", in_use.c_str());
            return false;
        }
    }
    pc_claim_ports(base);
    return true;
}

std::string host_ports_describe() {
    uint16_t granted_base = 0;
    if (real_window(granted_base)) {
        return "real card at " +
               port_range(granted_base, static_cast<uint16_t>(granted_base + 31)) + " (ioperm)";
    }
    return "real card: its ports are granted once its address is known";
}

std::string host_ports_meter() {
    return "";
}

void host_ports_key_wait_begin() {}

void host_ports_key_wait_end(uint64_t) {}
