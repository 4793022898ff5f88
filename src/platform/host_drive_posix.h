// A drive that is a host directory: a fixed disk, or one diskette of a diskette drive. Entries
// are host files and directories whose names have an 8.3 DOS spelling; everything is opened
// beneath the directory, never leaving it whatever symbolic links say.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/drive.h"

namespace platform {

// `host_dir` is opened afresh by every OpenRoot, so a directory replaced meanwhile is seen.
std::unique_ptr<Drive> MakeHostDrive(std::string host_dir);
// One for each directory, in order: the diskettes of a set.
std::vector<std::unique_ptr<Drive>> MakeHostDrives(const std::vector<std::string>& host_dirs);

}  // namespace platform
