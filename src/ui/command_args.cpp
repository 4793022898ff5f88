// Argument readers shared by the UI commands.
#include "ui/command_args.h"

#include "engine/core.h"

namespace ui {

bool ReadOnOff(engine::State& state, std::string_view argument) {
  const std::string word = engine::FoldUpper(argument);
  if (word == "ON") return true;
  if (word == "OFF") return false;
  engine::FatalOnLine(state, "Syntax error on line ");
}

bool IsDataLine(std::string_view line) {
  // The empty test comes first because front() and back() need a character. A lone quote passes,
  // being both first and last.
  return !line.empty() && line.front() == '"' && line.back() == '"';
}

// Leaves CurrentLine where it is; last_line tells the caller how far the block reaches.
DataBlock ReadDataBlock(engine::State& state) {
  DataBlock block;
  block.last_line = state.CurrentLine;
  const int line_count = static_cast<int>(state.InstallScript.size());
  for (int n = state.CurrentLine + 1; n <= line_count; ++n) {
    // Script lines count from 1, the vector from 0.
    const std::string& line = state.InstallScript[n - 1];
    if (line.empty()) continue;
    if (!IsDataLine(line)) break;
    std::string text = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
    engine::SubstitutePlaceholders(state, text);
    // Measured after substitution, so width fits the expanded text.
    if (static_cast<int>(text.size()) > block.width) block.width = static_cast<int>(text.size());
    block.texts.push_back(std::move(text));
    // Blank lines don't move this: data on 11 and 13, blanks on 12 and 14, gives 13.
    block.last_line = n;
  }
  return block;
}

int16_t InnermostColumn(const engine::State& state) {
  // At depth 0 this reads entry 0, so the stack needs that entry even with no window open.
  return state.WindowStack[state.WindowDepth].column;
}

int16_t InnermostRow(const engine::State& state) {
  return state.WindowStack[state.WindowDepth].row;
}

}  // namespace ui
