// File names as DOS sees them, found among the files of the folder the
// program runs in (the current directory): the one way the host build's
// addrchg and dospc's DOS programs name a file (dos_names.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A DOS name: case does not count, blanks that pad the name and the
// extension are not part of it, the name is cut to 8 characters and the
// extension to 3, '\' separates directories. It matches an entry of the host
// directory only when that entry's own name is a valid 8.3 name equal to it
// (an entry with a longer name or extension, such as "bexu.exe~", is not
// seen at all). Two entries that are the same DOS name make it ambiguous:
// neither is taken. A name with a drive, one from the root (a leading '\'),
// and one whose ".." or symbolic link leads out of the folder is not found,
// as DOS does not find a path it cannot reach; a symbolic link that stays
// inside the folder is followed.
enum class DosName : uint8_t { found, file_not_found, path_not_found, ambiguous };
struct DosNameMatch {
    DosName result;
    std::string host_path;  // found: the host path, relative to the folder
    std::string others[2];  // ambiguous: the host paths of two entries that are the name
};
DosNameMatch dos_name_find(const std::string& dos_name);

// Whether an entry of a folder named entry_name is found by the DOS name
// dos_name (one component, no directory part), by the rules above: both
// valid names, the same in their 8.3 form ("BEXU.EXE" and "bexu.exe ", "wim
// .exe" and "WIM.EXE").
bool dos_name_is_entry(const std::string& dos_name, std::string_view entry_name);

// open(2) of a path relative to the folder that never leaves it: neither
// ".." nor a symbolic link may lead out (EXDEV then).
int open_beneath_folder(const char* path, int flags);
