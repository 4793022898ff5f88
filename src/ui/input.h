// The one-line editor of INPUT and of the directory entry: the text stands at (column, row)
// and grows to at most maximum characters typed from 32 to 125.
#pragma once

#include <cstdint>
#include <string>

#include "engine/state.h"

namespace ui {

// Edits text in place; the caller has drawn the field and the text. Returns the key that ended
// the editing, 13 (Enter) or 27 (Esc); the text keeps what was typed either way. A text that
// is already longer than maximum can be shortened but takes nothing new.
int16_t EditLine(engine::State& state, int column, int row, int maximum, int attribute,
                 std::string& text);

}  // namespace ui
