// The input commands: ASK records a yes or no in the AnswerFlag, INPUT edits one of the 26
// ScriptVariables in a field of the innermost window, PROMPT switches the dialog titles and
// progress boxes of the installation commands.
#include "ui/input.h"

#include <string>

#include "engine/core.h"
#include "platform/console.h"
#include "ui/command_args.h"
#include "ui/commands.h"
#include "ui/dialogs.h"
#include "ui/screen.h"

namespace ui {

int16_t EditLine(engine::State& state, int column, int row, int maximum, int attribute,
                 std::string& text) {
  for (;;) {
    const int16_t key = WaitKey(state, column + static_cast<int>(text.size()), row);
    if (key == platform::key::kEnter || key == platform::key::kEsc) return key;
    if (key == platform::key::kBackspace) {
      if (text.empty()) continue;
      text.pop_back();
      PrintAt(state, text + ' ', column, row, attribute);
    } else if (key >= 32 && key <= 125) {
      // "~" would start a placeholder, and 127 and above are refused with it.
      if (static_cast<int>(text.size()) >= maximum) continue;
      text += static_cast<char>(key);
      PrintAt(state, text, column, row, attribute);
    }
  }
}

}  // namespace ui

namespace ui {

namespace {

constexpr int kLongestInput = 32;

}  // namespace

void HandleAsk(State& state) {
  const int column = engine::ParseCoordinate(state.ArgList[0], InnermostColumn(state));
  const int row = engine::ParseCoordinate(state.ArgList[1], InnermostRow(state));
  state.AnswerFlag = WaitYesNo(state, column, row, true) ? 1 : 0;
}

void HandleInput(State& state) {
  if (state.WindowDepth == 0) FatalOnLine(state, "Cannot input a string on line ");
  const std::string letter = engine::FoldUpper(state.ArgList[0]);
  if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') {
    FatalOnLine(state, "Invalid string on line ");
  }
  const int32_t length = engine::ReadNumber(state.ArgList[1]);
  if (length < 1 || length > kLongestInput) return;
  const int column = engine::ParseCoordinate(state.ArgList[2], InnermostColumn(state));
  const int row = engine::ParseCoordinate(state.ArgList[3], InnermostRow(state));
  const int colour = ReadColour(state, state.ArgList[4], kMonochromeReverse);

  const engine::WindowRecord& window = state.WindowStack[state.WindowDepth];
  const bool inside = column >= window.column + 2 &&
                      column + length <= window.column + window.width + 2 &&
                      row >= window.row + 1 && row <= window.row + window.height;
  if (!inside) return;

  std::string& variable = state.ScriptVariables[letter[0] - 'A'];
  variable.clear();
  PrintAt(state, std::string(static_cast<size_t>(length), ' '), column, row, colour);
  while (EditLine(state, column, row, length, colour, variable) == platform::key::kEsc) {
  }
}

void HandlePrompt(State& state) {
  state.PromptFlag = ReadOnOff(state, state.ArgList[0]);
}

}  // namespace ui
