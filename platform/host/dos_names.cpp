// File names as DOS sees them, found among the host's files.
#include "dos_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace {

constexpr size_t NAME_LENGTH = 8;
constexpr size_t EXTENSION_LENGTH = 3;
// Characters DOS does not take in a name or an extension.
constexpr std::string_view FORBIDDEN = "\"*+,./:;<=>?[]|\\ ";

// How a name is read: as a DOS program gives it (DOS cuts a long name or
// extension to its length), or as the host directory holds it (a longer
// name is no DOS name at all).
enum class Reading : uint8_t { given_by_program, entry_of_folder };

// The 8.3 form of one name component: upper case, the blanks that pad the
// name and the extension dropped. Empty for what is no DOS name. "." and
// ".." are kept as they are.
std::string dos_form(std::string_view component, Reading reading) {
    if (component == "." || component == "..") return std::string(component);
    const size_t dot = component.find('.');
    const bool has_extension = dot != std::string_view::npos;
    std::string form;
    // One part (the name or the extension) in its DOS form onto form;
    // false when it is none.
    auto put = [&](std::string_view part, size_t length) {
        while (!part.empty() && part.back() == ' ')
            part.remove_suffix(1);
        if (part.size() > length) {
            if (reading == Reading::entry_of_folder) return false;
            part = part.substr(0, length);
        }
        for (const char c : part) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x7F || FORBIDDEN.find(c) != std::string_view::npos) {
                return false;
            }
            form += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        return true;
    };
    if (!put(component.substr(0, dot), NAME_LENGTH) || form.empty()) return "";
    if (has_extension) {
        const size_t name_end = form.size();
        form += '.';
        if (!put(component.substr(dot + 1), EXTENSION_LENGTH)) return "";
        if (form.size() == name_end + 1) form.pop_back();  // "NAME." is "NAME"
    }
    return form;
}

// The entries of the folder's directory at path (relative to the folder)
// whose DOS form is wanted: how many, and the first two in byte order.
struct Entries {
    int count = 0;
    std::string first[2];
};
bool entries_named(const std::string& directory, const std::string& wanted, Entries& found) {
    const int fd =
        open_beneath_folder(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return false;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || dos_form(name, Reading::entry_of_folder) != wanted) {
            continue;
        }
        ++found.count;
        // The same two whatever order the directory lists them in.
        std::string entry_name(name);
        if (found.count == 1 || entry_name < found.first[0]) {
            found.first[1] = found.first[0];
            found.first[0] = entry_name;
        } else if (found.count == 2 || entry_name < found.first[1]) {
            found.first[1] = entry_name;
        }
    }
    ::closedir(listing);
    return true;
}

// Where the kernel has no openat2 (before Linux 5.6, or a sandbox that
// refuses it): a walk from the folder, one component at a time, that
// follows no symbolic link at all, each ".." going back to the directory
// the walk came from and none past the folder.
int open_walking(const char* path, int flags) {
    constexpr int MAX_DEPTH = 32;
    int directories[MAX_DEPTH];
    int depth = 0;
    auto close_all = [&] {
        while (depth > 0)
            ::close(directories[--depth]);
    };
    std::string_view rest = path;
    int result = -1;
    for (;;) {
        const size_t slash = rest.find('/');
        // "a/" is the directory a.
        const std::string component(slash == 0 || rest.empty() ? std::string_view(".")
                                                               : rest.substr(0, slash));
        const int here = depth == 0 ? AT_FDCWD : directories[depth - 1];
        if (slash == std::string_view::npos) {
            if (component != "..") {
                result = ::openat(here, component.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
            } else if (depth == 0) {
                errno = EXDEV;
            } else {
                ::close(directories[--depth]);
                result = ::openat(depth == 0 ? AT_FDCWD : directories[depth - 1], ".",
                                  flags | O_CLOEXEC);
            }
            break;
        }
        rest.remove_prefix(slash + 1);
        if (component == ".") continue;
        if (component == "..") {
            if (depth == 0) {
                errno = EXDEV;
                break;
            }
            ::close(directories[--depth]);
            continue;
        }
        if (depth == MAX_DEPTH) {
            errno = ENAMETOOLONG;
            break;
        }
        const int next =
            ::openat(here, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) break;
        directories[depth++] = next;
    }
    const int saved = errno;
    close_all();
    errno = saved;
    return result;
}

}  // namespace

int open_beneath_folder(const char* path, int flags) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH;
    const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) return open_walking(path, flags);
    return fd;
}

bool dos_name_is_entry(const std::string& dos_name, std::string_view entry_name) {
    const std::string wanted = dos_form(dos_name, Reading::given_by_program);
    if (wanted.empty() || wanted == "." || wanted == "..") return false;
    return dos_form(entry_name, Reading::entry_of_folder) == wanted;
}

DosNameMatch dos_name_find(const std::string& dos_name) {
    DosNameMatch match{DosName::path_not_found, "", {}};
    // Another drive, or the root of this one, lies outside the folder.
    if (dos_name.size() >= 2 && dos_name[1] == ':') return match;
    if (!dos_name.empty() && dos_name[0] == '\\') return match;
    std::string host_path;
    size_t position = 0;
    for (;;) {
        const size_t separator = dos_name.find('\\', position);
        const bool last = separator == std::string::npos;
        const DosName missing = last ? DosName::file_not_found : DosName::path_not_found;
        const size_t end = last ? dos_name.size() : separator;
        const std::string wanted = dos_form(
            std::string_view(dos_name).substr(position, end - position), Reading::given_by_program);
        std::string found;
        if (wanted == "." || wanted == "..") {
            // Where they lead is the kernel's to say: the next step opens
            // the path beneath the folder, or finds it outside.
            found = wanted;
        } else {
            Entries entries;
            if (wanted.empty()) {
                match.result = missing;
                return match;
            }
            // A directory on the way that is missing or outside the folder.
            if (!entries_named(host_path, wanted, entries)) return match;
            if (entries.count == 0) {
                match.result = missing;
                return match;
            }
            if (entries.count > 1) {
                match.result = DosName::ambiguous;
                match.others[0] = host_path + entries.first[0];
                match.others[1] = host_path + entries.first[1];
                return match;
            }
            found = entries.first[0];
        }
        host_path.append(found);
        if (last) {
            match.result = DosName::found;
            match.host_path = host_path;
            return match;
        }
        host_path.push_back('/');
        position = separator + 1;
    }
}
