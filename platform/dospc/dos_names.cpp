// File names as DOS sees them, found among the host's files.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "dos_names.h"

namespace {

constexpr size_t NAME_LENGTH = 8;
constexpr size_t EXTENSION_LENGTH = 3;
// Characters DOS does not take in a name or an extension.
constexpr std::string_view FORBIDDEN = "\"*+,./:;<=>?[]|\\ ";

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
    for (const std::string* part : {&name, &extension}) {
        for (const char c : *part) {
            if (static_cast<unsigned char>(c) < 0x20 || FORBIDDEN.find(c) != std::string_view::npos)
                return "";
        }
    }
    if (!extension.empty()) {
        name += '.';
        name += extension;
    }
    return name;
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

DosName dos_name_to_host(const std::string& dos_name, std::string& host_name) {
    host_name.clear();
    // Another drive, or the root of this one, lies outside the folder.
    if (dos_name.size() >= 2 && dos_name[1] == ':') return DosName::path_not_found;
    if (!dos_name.empty() && dos_name[0] == '\\') return DosName::path_not_found;
    std::string host_path;
    int depth = 0;  // directories below the folder
    size_t position = 0;
    for (;;) {
        const size_t separator = dos_name.find('\\', position);
        const bool last = separator == std::string::npos;
        const DosName missing = last ? DosName::file_not_found : DosName::path_not_found;
        const size_t end = last ? dos_name.size() : separator;
        const std::string wanted = canonical_component(dos_name.substr(position, end - position));
        if (wanted.empty()) return missing;
        if (wanted == "..") {
            if (depth == 0) return DosName::path_not_found;
            --depth;
        } else if (wanted != ".") {
            ++depth;
        }
        const std::string found = find_in_directory(host_path, wanted);
        if (found.empty()) return missing;
        host_path.append(found);
        if (last) {
            host_name = host_path;
            return DosName::found;
        }
        host_path.push_back('/');
        position = separator + 1;
    }
}
