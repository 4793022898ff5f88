// From the DOS names the installer uses back to the host files they are, for the launcher's
// lookups and for messages that should name the file a user can open.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace cli {

// The entries of `dir` that a drive shows under the DOS name `dos_name` (folded): drives
// compare names without regard to case, so this lookup does too.
std::vector<std::filesystem::path> EntriesShownAs(const std::filesystem::path& dir,
                                                  const std::string& dos_name);

// The host file that `dos_path` (absolute or relative to the drive's current directory) names
// on its drive, or nothing when it is not one host file (a drive without a host directory, a
// name that two host names fold to).
std::optional<std::string> HostFileOf(const platform::Dos& dos, std::string_view dos_path);

}  // namespace cli
