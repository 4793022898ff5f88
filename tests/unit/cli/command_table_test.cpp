// The program's CommandHandlers: every keyword of the command table has its handler.
#include <gtest/gtest.h>

#include <stdexcept>

#include "cli/command_table.h"
#include "engine/commands.h"

namespace cli {
namespace {

TEST(CommandTable, EveryCommandHasAHandler) {
  const engine::CommandHandlers handlers = InstallerCommands();
  for (size_t i = 0; i < handlers.size(); ++i) {
    EXPECT_NE(handlers[i], nullptr) << engine::kCommandTable[i].keyword;
  }
}

TEST(CommandTable, BindingRefusesUnknownAndDoubledKeywords) {
  constexpr engine::CommandHandler kUnknown[] = {{"GOTO", engine::HandleJump}};
  EXPECT_THROW(engine::BindHandlers({kUnknown}), std::logic_error);
  EXPECT_THROW(engine::BindHandlers({engine::kCommandHandlers, engine::kCommandHandlers}),
               std::logic_error);
}

}  // namespace
}  // namespace cli
