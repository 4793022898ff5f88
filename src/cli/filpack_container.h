// filpack's commands on the installer's packed files: create, list, test, extract, over host
// paths. The format itself (records, walk, writer, tree and name rules) is src/unpack's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/filpack_output.h"

namespace filpack {

bool IsContainerCommand(std::string_view command);
// args[0] is the command. Exit status: 0 all good, 1 bad usage, 2 damaged or unreadable
// input, 3 a failed write.
int RunContainerCommand(Console& console, const std::vector<std::string>& args);

}  // namespace filpack
