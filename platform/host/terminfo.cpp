// The terminal's description from terminfo (libtinfo). term.h defines a
// macro for every capability name, so it is included here only.
#include "terminfo.h"

#include <term.h>
#include <unistd.h>

#include <cstdlib>

namespace {

bool loaded = false;
std::string* collecting = nullptr;  // where tputs hands its bytes

int collect_byte(int byte) {
    *collecting += static_cast<char>(byte);
    return byte;
}

// A capability string as the terminal takes it: tputs applies the padding
// ("$<5>") instead of passing it on as text.
std::string padded(const char* capability) {
    std::string out;
    if (capability == nullptr) return out;
    collecting = &out;
    tputs(capability, 1, collect_byte);
    collecting = nullptr;
    return out;
}

// tigetstr gives (char*)-1 for a name that is no string capability, and
// nullptr for one the terminal does not have.
const char* raw_string(const char* name) {
    if (!loaded) return nullptr;
    const char* value = tigetstr(name);
    if (value == reinterpret_cast<const char*>(-1)) return nullptr;
    return value;
}

}  // namespace

bool terminfo_load(std::string& why_not) {
    const char* type = std::getenv("TERM");
    if (type == nullptr || *type == '\0') {
        why_not = "TERM is not set";
        return false;
    }
    int result = 0;
    if (setupterm(type, STDOUT_FILENO, &result) != 0) {  // 0 is OK, -1 ERR
        why_not = std::string("TERM '") + type + "' is unknown to terminfo";
        return false;
    }
    loaded = true;
    if (raw_string("cup") == nullptr || tigetflag("hc") > 0) {
        why_not = std::string("TERM '") + type + "' cannot move the cursor";
        loaded = false;
        return false;
    }
    return true;
}

std::string terminfo_string(const char* name) {
    return padded(raw_string(name));
}

int terminfo_number(const char* name) {
    if (!loaded) return -1;
    const int value = tigetnum(name);
    return value < 0 ? -1 : value;
}

std::string terminfo_format(const char* name, int first, int second) {
    const char* capability = raw_string(name);
    if (capability == nullptr) return "";
    return padded(tiparm(capability, first, second));
}
