// filpack's commands on the installer's packed files: create, list, test, extract, over host
// paths. The format itself (records, walk, writer, tree and name rules) is src/unpack's.
#pragma once

#include <vector>

#include "cli/filpack_args.h"

namespace filpack {

// create, list, test and extract, in that order.
std::vector<const CommandSpec*> ContainerCommands();

}  // namespace filpack
