// The handlers of all 50 script commands, bound from the lists of the folders that implement
// them. Only the program knows every layer, so the engine is handed this table from here.
#pragma once

#include "engine/interpreter.h"

namespace cli {

engine::CommandHandlers InstallerCommands();

}  // namespace cli
