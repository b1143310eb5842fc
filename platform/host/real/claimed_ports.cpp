// The port ranges the kernel has given to drivers, as /proc/ioports lists
// them: one range a line, "  02f8-02ff : serial", each indented two blanks
// deeper than the range it lies in. The kernel shows the addresses only to
// a reader with CAP_SYS_ADMIN (to anyone else every range reads 0000-0000),
// so the table is read once at start, before the privileges are dropped,
// and asked before the first access to a port of the card's window.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "pc_services.h"
#include "real_ports.h"
#include "run_writer.h"

namespace {

constexpr const char* CLAIMS_PATH = "/proc/ioports";
// Far more than any PC lists; a longer table is read this far.
constexpr size_t CLAIMS_BYTES_MAX = 1 << 20;
// The kernel's names are short; a longer one is cut to this in messages.
constexpr size_t OWNER_LENGTH_MAX = 64;
// A bus's window (a PCI host or bridge window) passes ports on to the
// devices within it: the ranges listed inside it are the claims.
constexpr std::string_view BUS_WINDOW = "PCI Bus ";

struct Claims {
    bool known = false;       // the table was read with its addresses
    std::string why_unknown;  // else why not, for the user
    bool told = false;        // the line that says so has been written
    std::string text;
};
Claims claims;

// One line of the table.
struct Claim {
    int depth;
    unsigned long first;
    unsigned long last;
    std::string_view owner;
};

// The line at text[at...] into claim; at moves past it. False for a line
// that is not a range.
bool next_claim(std::string_view text, size_t& at, Claim& claim) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos) return false;
    claim.depth = static_cast<int>(indent / 2);
    const std::string range(line.substr(indent));
    int consumed = 0;
    if (std::sscanf(range.c_str(), "%lx-%lx : %n", &claim.first, &claim.last, &consumed) != 2 ||
        consumed == 0 || claim.first > claim.last) {
        return false;
    }
    claim.owner = line.substr(indent + static_cast<size_t>(consumed)).substr(0, OWNER_LENGTH_MAX);
    return true;
}

// Every range read 0000-0000: the kernel hid the addresses from this reader.
bool addresses_hidden(std::string_view text) {
    bool any = false;
    Claim claim{};
    for (size_t at = 0; at < text.size();) {
        if (!next_claim(text, at, claim)) continue;
        if (claim.first != 0 || claim.last != 0) return false;
        any = true;
    }
    return any;
}

std::string port_text(unsigned long first, unsigned long last) {
    char text[64];
    if (first == last) {
        std::snprintf(text, sizeof text, "port 0x%lX is", first);
    } else {
        std::snprintf(text, sizeof text, "ports 0x%lX-0x%lX are", first, last);
    }
    return text;
}

}  // namespace

void real_claims_read() {
    claims = Claims{};
    // Non-blocking: a FIFO put in its place must not hang the start.
    const int fd = ::open(CLAIMS_PATH, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        claims.why_unknown = std::strerror(errno);
        return;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            claims.why_unknown = std::strerror(errno);
            ::close(fd);
            return;
        }
        if (got == 0 || claims.text.size() >= CLAIMS_BYTES_MAX) break;
        claims.text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (addresses_hidden(claims.text)) {
        claims.text.clear();
        claims.why_unknown = "it shows the ranges only to root";
        return;
    }
    claims.known = true;
}

void real_claims_tell_unknown() {
    if (claims.known || claims.told) return;
    claims.told = true;
    const std::string line = std::string(program_invocation_short_name) + ": cannot read " +
                             CLAIMS_PATH + " (" + claims.why_unknown +
                             "): the board's ports are used without knowing whether the kernel "
                             "has given any of them to another device\n";
    run_write_all(STDERR_FILENO, line.data(), line.size());
}

std::string real_claim_overlapping(uint16_t first, uint16_t last) {
    if (!claims.known) return "";
    // The innermost range that overlaps: the driver, rather than the
    // device or the bus range it lies in.
    Claim found{-1, 0, 0, {}};
    Claim claim{};
    for (size_t at = 0; at < claims.text.size();) {
        if (!next_claim(claims.text, at, claim)) continue;
        if (claim.owner.substr(0, BUS_WINDOW.size()) == BUS_WINDOW) continue;
        if (claim.first <= last && claim.last >= first && claim.depth > found.depth) found = claim;
    }
    if (found.depth < 0) return "";
    return port_text(found.first, found.last) + " in use by " + std::string(found.owner) +
           " (see " + CLAIMS_PATH + ")";
}
