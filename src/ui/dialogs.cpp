// WaitKey, MessageBox and QuitDialog, with their texts in the six languages (LanguageId 0..5:
// English, French, German, Spanish, Danish, Dutch) as code page 437 bytes.
#include "ui/dialogs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/languages.h"
#include "platform/console.h"
#include "ui/screen.h"
#include "ui/windows.h"

namespace ui {

namespace {

// The literal is split after \x81 because a hex escape takes in every hex digit that follows, and
// the c of the next part is one.
constexpr engine::LocalizedText kPressEnter = {
    "Press the [Enter] key to continue.",
    "Appuyez sur [Enter] pour continuer.",
    "[Enter]-Taste dr\x81"
    "cken, um fortzusetzen.",
    "Empuje el [Enter] key para continuar.",
    "Tast [Enter] for at forts\x91tte.",
    "Druk op [Enter] om verder te gaan.",
};

constexpr engine::LocalizedText kQuitQuestion = {
    "Quit the program?",    "Quitte le programme?", "Programm beenden?",
    "Termina el programa?", "Afslut programmet?",   "Programma afsluiten?",
};

// The frame adds 4 cells to the text and the shadow 2 more, so 74 columns of text just fill the 80
// of a row.
constexpr size_t kWidestText = engine::kMaxWindowWidth;

// A message too wide for a window is broken at blanks (or, lacking one, at the edge) into
// lines of at most 74 columns, so the box stays on the screen.
std::vector<std::string_view> BreakMessage(std::string_view message) {
  std::vector<std::string_view> lines;
  while (message.size() > kWidestText) {
    // The search includes index 74, the cell just past a full line, so words that fill exactly 74
    // columns stay whole.
    size_t cut = message.rfind(' ', kWidestText);
    // A blank at index 0 is no use as a break, since it would give an empty line.
    if (cut == std::string_view::npos || cut == 0) cut = kWidestText;
    lines.push_back(message.substr(0, cut));
    message.remove_prefix(cut);
    // Only the blank at the break is dropped; further ones open the next line.
    if (!message.empty() && message.front() == ' ') message.remove_prefix(1);
  }
  // An empty message still yields one empty line, so the box keeps its message row.
  lines.push_back(message);
  return lines;
}

}  // namespace

std::string_view PressEnterLine(const engine::State& state) {
  return engine::Select(kPressEnter, state.LanguageId);
}

std::string_view QuitQuestion(const engine::State& state) {
  return engine::Select(kQuitQuestion, state.LanguageId);
}

int16_t WaitKey(engine::State& state, int column, int row) {
  platform::TextScreen& screen = state.pc->screen;
  screen.MoveCursor(column, row);
  screen.ShowCursor();
  // Drawing only changes the screen memory, so the picture and cursor must be presented before the
  // wait starts.
  state.pc->Present();
  if (state.pc->recorder) state.pc->recorder->KeyWait(screen);
  int16_t key = 0;
  while (key == 0) key = ReadKey(state);
  screen.HideCursor();
  return key;
}

void MessageBox(engine::State& state, std::string_view message, int16_t& column, int16_t& row,
                int colour) {
  const std::string_view press_enter = PressEnterLine(state);
  const std::vector<std::string_view> lines = BreakMessage(message);
  // The 2 extra cells hold the cursor: the English line has 34 characters, so the width is 36 and
  // the cursor, at column + 36, is still inside the text area, which ends at column + 37.
  size_t width = press_enter.size() + 2;
  for (std::string_view line : lines) width = std::max(width, line.size());
  // One message line, a blank line, the press-Enter line.
  const int height = static_cast<int>(lines.size()) + 2;

  // OpenWindow may change column and row, so every position below is worked out after it.
  OpenWindow(state, column, row, static_cast<int>(width), height, colour);
  for (size_t i = 0; i < lines.size(); ++i) {
    PrintAt(state, lines[i], column + 2, row + 1 + static_cast<int>(i), colour);
  }
  PrintAt(state, press_enter, column + 2, row + height, colour);
  const int cursor_column = column + static_cast<int>(press_enter.size()) + 2;
  while (WaitKey(state, cursor_column, row + height) != platform::key::kEnter) {
  }
  CloseWindow(state);
}

bool WaitYesNo(engine::State& state, int column, int row, bool enter_and_esc) {
  const auto [yes, no] = engine::YesNoKeys(state.LanguageId);
  for (;;) {
    const int16_t key = WaitKey(state, column, row);
    // Special keys arrive as negated scan codes, which could pass for a letter once cut down to a
    // char.
    if (key <= 0 || key > 255) continue;
    const char letter = static_cast<char>(key);
    if ((enter_and_esc && key == platform::key::kEnter) ||
        yes.find(letter) != std::string_view::npos) {
      return true;
    }
    if ((enter_and_esc && key == platform::key::kEsc) ||
        no.find(letter) != std::string_view::npos) {
      return false;
    }
  }
}

void QuitDialog(engine::State& state, int16_t& column, int16_t& row, int colour) {
  const std::string_view question = QuitQuestion(state);
  OpenWindow(state, column, row, static_cast<int>(question.size()) + 1, 3, colour);
  PrintAt(state, question, column + 2, row + 2, colour);
  const int cursor_column = column + static_cast<int>(question.size()) + 2;
  // With false, Enter and Esc answer nothing here; only a yes or no letter ends the wait.
  const bool quit = WaitYesNo(state, cursor_column, row + 2, false);
  CloseWindow(state);
  if (quit) {
    state.pc->screen.ClearScreen();
    state.pc->Log("ended by the quit question");
    engine::QuitInstaller(state, engine::kExitQuit);
  }
}

ProgressBox OpenProgressBox(engine::State& state, std::string_view title, int16_t column,
                            int16_t row, int colour, int name_gap) {
  constexpr int kNameCells = 12;
  const int title_length = static_cast<int>(title.size());
  ProgressBox box;
  OpenWindow(state, column, row, title_length + kNameCells + 4, 3, colour);
  box.column = column;
  box.row = row;
  // The gap counts from the box's column, while the title starts 2 cells in: at column 5 a title
  // of 10 covers 7 to 16, and a gap of 4 puts the name at 19, after two blanks.
  box.name_column = column + title_length + name_gap;
  box.colour = colour;
  PrintAt(state, title, column + 2, row + 2, colour);
  return box;
}

void ShowProgressName(engine::State& state, const ProgressBox& box, std::string_view name) {
  constexpr size_t kNameCells = 12;
  // Longer names are cut so that they cannot run into the frame.
  std::string cell_text(name.substr(0, kNameCells));
  cell_text.resize(kNameCells, ' ');
  PrintAt(state, cell_text, box.name_column, box.row + 2, box.colour);
  // Nothing waits for a key while files are copied, so the terminal is shown each name here.
  state.pc->Present();
}

// CloseWindow is not told which window to close, so any window opened over the box must be closed
// first.
void CloseProgressBox(engine::State& state) {
  CloseWindow(state);
}

}  // namespace ui
