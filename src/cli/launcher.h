// filrun's launcher: from the command line to a configured virtual PC, one run of the
// installer, and the exit status (0 the installer ended, 1 internal error, 2 bad command line,
// 3 the key script ran dry in a headless run).
#pragma once

#include <string>
#include <vector>

namespace cli {

int RunFilrun(const std::vector<std::string>& args);

}  // namespace cli
