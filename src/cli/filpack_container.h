// filpack's commands on the installer's packed files: create, list, test, extract.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace filpack {

bool IsContainerCommand(std::string_view command);
// args[0] is the command. Exit status: 0 all good, 1 bad usage, 2 damaged or unreadable
// input, 3 a failed write.
int RunContainerCommand(const std::vector<std::string>& args);

}  // namespace filpack
