// The window commands WINOPEN, WINCLOSE, WINMOVE and WINUPDATE over the window stack. Their
// window texts are the data lines that follow the command line; the command moves CurrentLine
// to the last of them.
#include <string>

#include "engine/core.h"
#include "ui/command_args.h"
#include "ui/commands.h"
#include "ui/frames.h"
#include "ui/screen.h"
#include "ui/windows.h"

namespace ui {

namespace {

int ScriptColour(const State& state, std::string_view argument) {
  return ReadColour(state, argument, kMonochromeBright) & 0xFF;
}

}  // namespace

void HandleWinOpen(State& state) {
  if (state.WindowDepth >= engine::kMaxScriptWindows)
    FatalOnLine(state, "Cannot open window on line ");
  int16_t column = engine::ParseCoordinate(state.ArgList[0], InnermostColumn(state));
  int16_t row = engine::ParseCoordinate(state.ArgList[1], InnermostRow(state));
  const int colour = ScriptColour(state, state.ArgList[2]);

  const DataBlock block = ReadDataBlock(state);
  const int height = static_cast<int>(block.texts.size());
  if (block.width == 0 || height == 0) FatalOnLine(state, "Window too small on line ");
  if (block.width > engine::kMaxWindowWidth || height > engine::kMaxWindowHeight) {
    FatalOnLine(state, "Window too large on line ");
  }

  OpenWindow(state, column, row, block.width, height, colour);
  for (int n = 1; n <= height; ++n) {
    PrintAt(state, block.texts[n - 1], column + 2, row + n, colour);
  }
  state.CurrentLine = static_cast<int16_t>(block.last_line);
}

void HandleWinClose(State& state) {
  if (state.WindowDepth == 0) FatalOnLine(state, "Cannot close window on line ");
  CloseWindow(state);
}

void HandleWinMove(State& state) {
  if (state.WindowDepth == 0) FatalOnLine(state, "Cannot move window on line ");
  engine::WindowRecord& record = state.WindowStack[state.WindowDepth];
  const int width = record.width;
  const int height = record.height;
  int16_t column = engine::ParseCoordinate(state.ArgList[0], record.column);
  int16_t row = engine::ParseCoordinate(state.ArgList[1], record.row);
  PlaceWindow(column, row, width, height);
  if (column == record.column && row == record.row) return;

  // The window itself (frame and contents, no shadow) travels; the screen it uncovers is the
  // background saved when it opened.
  RectBuffer window;
  SaveRect(state, record.column, record.row, width + 4, height + 2, window);
  RestoreRect(state, record.column, record.row, width + 6, height + 3, record.background);
  record.column = column;
  record.row = row;
  SaveRect(state, column, row, width + 6, height + 3, record.background);
  RestoreRect(state, column, row, width + 4, height + 2, window);
  if (state.ShadowFlag) LayShadow(state, column, row, width, height);
}

void HandleWinUpdate(State& state) {
  if (state.WindowDepth == 0) FatalOnLine(state, "Cannot update window on line ");
  const engine::WindowRecord& record = state.WindowStack[state.WindowDepth];
  const int column = engine::ParseCoordinate(state.ArgList[0], record.column);
  const int row = engine::ParseCoordinate(state.ArgList[1], record.row);
  const int colour = ScriptColour(state, state.ArgList[2]);

  const DataBlock block = ReadDataBlock(state);
  const int count = static_cast<int>(block.texts.size());
  // Only a block inside the frame rectangle, frame included, is written: a title may stand on
  // the top border.
  const bool fits = block.width > 0 && count > 0 && column >= record.column &&
                    column + block.width <= record.column + record.width + 4 && row >= record.row &&
                    row + count <= record.row + record.height + 2;
  if (fits) {
    for (int n = 1; n <= count; ++n) {
      std::string line = block.texts[n - 1];
      line.resize(static_cast<size_t>(block.width), ' ');
      PrintAt(state, line, column, row + n - 1, colour);
    }
  }
  state.CurrentLine = static_cast<int16_t>(block.last_line);
}

}  // namespace ui
