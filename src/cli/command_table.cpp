// The engine's own commands first, then each layer above it, as the stack runs.
#include "cli/command_table.h"

#include "actions/commands.h"
#include "engine/commands.h"
#include "ui/commands.h"
#include "unpack/commands.h"

namespace cli {

engine::CommandHandlers InstallerCommands() {
  return engine::BindHandlers({engine::kCommandHandlers, ui::kCommandHandlers,
                               actions::kCommandHandlers, unpack::kCommandHandlers});
}

}  // namespace cli
