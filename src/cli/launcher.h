// filrun's launcher: from the command line to a configured virtual PC, one run of the
// installer, and the exit status (0 the installation finished, 1 internal error or an output
// that could not be written, 2 bad command line, 3 the key script ran dry in a headless run or
// the run went past its line or time limit, 4 a fatal script error, 5 quit by the user,
// 128 + N signal N).
#pragma once

#include <string>
#include <vector>

namespace cli {

int RunFilrun(const std::vector<std::string>& args);

}  // namespace cli
