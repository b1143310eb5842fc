// DOS file names on the host (dos_names.cpp).
#pragma once

#include <cstdint>
#include <string>

// The host file a DOS program means by a name, as DOS sees names: case does
// not count, blanks pad the name and the extension, which are cut to 8 and 3
// characters; '\' separates directories. Matched against the entries of the
// host directory. The program stays in the folder dospc runs in: a name with
// a drive, one from the root (a leading '\\') or one whose ".." climbs out
// of the folder is refused as DOS refuses a path it cannot find.
enum class DosName : uint8_t { found, file_not_found, path_not_found };
DosName dos_name_to_host(const std::string& dos_name, std::string& host_name);
