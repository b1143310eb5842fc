// File names as DOS sees them, found among the host's files.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dospc.h"

namespace {

constexpr size_t NAME_LENGTH = 8;
constexpr size_t EXTENSION_LENGTH = 3;

// The 8.3 form of one name component: upper case, the blanks that pad the
// name and the extension dropped, each cut to its length. Empty for "." and
// "..", which are kept as they are, and for what DOS would refuse.
std::string canonical_component(const std::string& component) {
    if (component == "." || component == "..") return component;
    const size_t dot = component.rfind('.');
    std::string name = component.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : component.substr(dot + 1);
    auto trim = [](std::string& part, size_t length) {
        while (!part.empty() && part.back() == ' ')
            part.pop_back();
        if (part.size() > length) part.resize(length);
        for (char& c : part) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
    };
    trim(name, NAME_LENGTH);
    trim(extension, EXTENSION_LENGTH);
    if (name.empty()) return "";
    for (const char c : name + extension) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || std::string("\"*+,./:;<=>?[]|\\ ").find(c) != std::string::npos) {
            return "";
        }
    }
    return extension.empty() ? name : name + "." + extension;
}

// The entry of the host directory whose DOS form is the given one; when
// several are (a host that tells case apart), the first in byte order.
std::string find_in_directory(const std::string& directory, const std::string& wanted) {
    if (wanted == "." || wanted == "..") return wanted;
    DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
    if (listing == nullptr) return "";
    std::vector<std::string> matches;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && canonical_component(name) == wanted) {
            matches.push_back(name);
        }
    }
    ::closedir(listing);
    if (matches.empty()) return "";
    return *std::min_element(matches.begin(), matches.end());
}

}  // namespace

std::string dos_name_to_host(const std::string& dos_name) {
    std::string rest = dos_name;
    // A drive letter is the current drive's: the host's current directory.
    if (rest.size() >= 2 && rest[1] == ':') rest = rest.substr(2);
    std::string host_path;
    if (!rest.empty() && rest[0] == '\\') {
        host_path = "/";
        rest = rest.substr(1);
    }
    for (;;) {
        const size_t separator = rest.find('\\');
        const std::string component = rest.substr(0, separator);
        const std::string wanted = canonical_component(component);
        if (wanted.empty()) return "";
        const std::string found = find_in_directory(host_path, wanted);
        if (found.empty()) return "";
        host_path += found;
        if (separator == std::string::npos) return host_path;
        host_path += '/';
        rest = rest.substr(separator + 1);
    }
}
