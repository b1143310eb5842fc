// The privilege drop after the ports are granted: back to the user who ran
// the program through sudo, and no capability left beyond what a grant still
// to come needs.
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "real_ports.h"

namespace {

constexpr uint32_t RAWIO_BIT = 1u << CAP_SYS_RAWIO;  // CAP_SYS_RAWIO is 17: word 0

struct CapabilitySets {
    uint32_t effective[2];
    uint32_t permitted[2];
};

bool capabilities_get(CapabilitySets& sets) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (int word = 0; word < 2; ++word) {
        sets.effective[word] = data[word].effective;
        sets.permitted[word] = data[word].permitted;
    }
    return true;
}

// Leaves the process with only the capabilities in keep (word 0), in the
// effective and permitted sets, none inheritable or ambient; verifies it.
bool capabilities_limit(uint32_t keep) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[0].effective = keep;
    data[0].permitted = keep;
    if (syscall(SYS_capset, &header, data) != 0) return false;
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    CapabilitySets now;
    if (!capabilities_get(now)) return false;
    return now.effective[0] == keep && now.permitted[0] == keep && now.effective[1] == 0 &&
           now.permitted[1] == 0;
}

// A user or group id from the environment: decimal, below (uid_t)-1.
bool parse_id(const char* text, unsigned long& id) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    id = std::strtoul(text, &end, 10);
    return errno == 0 && *end == '\0' && id < 0xFFFFFFFFul;
}

bool running_as(uid_t uid, gid_t gid) {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) return false;
    return ruid == uid && euid == uid && suid == uid && rgid == gid && egid == gid && sgid == gid;
}

bool fail(std::string& error, const char* step) {
    error = std::string("cannot drop the privileges to the user who started it through sudo (") +
            step + ")";
    if (errno != 0) error += std::string(": ") + std::strerror(errno);
    return false;
}

}  // namespace

uint64_t real_effective_capabilities() {
    CapabilitySets sets;
    if (!capabilities_get(sets)) return ~uint64_t{0};
    return static_cast<uint64_t>(sets.effective[1]) << 32 | sets.effective[0];
}

bool real_drop_privileges(bool keep_rawio, std::string& error) {
    const char* uid_text = std::getenv("SUDO_UID");
    const char* gid_text = std::getenv("SUDO_GID");
    if (uid_text != nullptr || gid_text != nullptr) {
        unsigned long uid_value = 0, gid_value = 0;
        errno = 0;
        if (!parse_id(uid_text, uid_value) || !parse_id(gid_text, gid_value)) {
            errno = 0;
            return fail(error, "SUDO_UID and SUDO_GID must both hold a numeric id");
        }
        const uid_t uid = static_cast<uid_t>(uid_value);
        const gid_t gid = static_cast<gid_t>(gid_value);
        if (!running_as(uid, gid)) {
            errno = 0;
            // Keep the permitted capabilities across setuid, to keep
            // CAP_SYS_RAWIO alone below.
            if (keep_rawio && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0)
                return fail(error, "keepcaps");
            if (setgroups(0, nullptr) != 0) return fail(error, "setgroups");
            if (setgid(gid) != 0) return fail(error, "setgid");
            if (setuid(uid) != 0) return fail(error, "setuid");
            prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
            errno = 0;
            if (!running_as(uid, gid)) return fail(error, "the ids did not change");
            if (getgroups(0, nullptr) != 0) return fail(error, "supplementary groups are left");
            // Neither root nor the old groups can be had back.
            if (uid != 0 && setuid(0) == 0) return fail(error, "setuid(0) still succeeds");
            if (gid != 0 && setgid(0) == 0) return fail(error, "setgid(0) still succeeds");
            errno = 0;
        }
    }
    // Root started without sudo has no one to drop to and stays root.
    if (geteuid() == 0) return true;
    errno = 0;
    if (!capabilities_limit(keep_rawio ? RAWIO_BIT : 0)) {
        return fail(error,
                    keep_rawio ? "CAP_SYS_RAWIO could not be kept alone" : "capabilities are left");
    }
    return true;
}

bool real_drop_last_capability() {
    if (geteuid() == 0) return true;
    return capabilities_limit(0);
}
