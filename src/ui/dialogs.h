// The small dialogs that commands build on: a wait for one key with the cursor shown, a
// message box closed by Enter, and the quit question. The boxes are windows pushed on the
// window stack for the call and popped before it returns.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/state.h"

namespace ui {

// Shows the cursor on the cell, waits for any key and hides the cursor again.
int16_t WaitKey(engine::State& state, int column, int row);

// The one yes/no key loop (ASK and the quit question): waits at the cell until a letter of the
// current language answers; true for yes. With enter_and_esc, Enter answers yes and Esc no.
bool WaitYesNo(engine::State& state, int column, int row, bool enter_and_esc);

// A box with the message and the localized press-Enter line; returns after Enter. column and
// row are in-out as for OpenWindow. Callers ring the bell first when BeepFlag is on.
void MessageBox(engine::State& state, std::string_view message, int16_t& column, int16_t& row,
                int colour);

// Asks whether to quit; returns after a no, ends the program after a yes.
void QuitDialog(engine::State& state, int16_t& column, int16_t& row, int colour);

// The box of COPY, DELETE and UNPACK that names the file being worked on: the title, and
// beside it each name blank-filled to 12 characters over the one before, name_gap cells after
// the title's end (UNPACK's box has one less than the others).
struct ProgressBox {
  int16_t column = 0;  // as placed
  int16_t row = 0;
  int name_column = 0;
  int colour = 0;
};
ProgressBox OpenProgressBox(engine::State& state, std::string_view title, int16_t column,
                            int16_t row, int colour, int name_gap = 4);
void ShowProgressName(engine::State& state, const ProgressBox& box, std::string_view name);
void CloseProgressBox(engine::State& state);

// The texts of the current language, code page 437.
std::string_view PressEnterLine(const engine::State& state);
std::string_view QuitQuestion(const engine::State& state);

}  // namespace ui
