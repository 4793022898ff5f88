// Argument readers shared by the UI commands: ON/OFF switches, the block of data lines that
// follows WINOPEN and WINUPDATE, and the innermost window's corner as the base of relative
// coordinates (0, 0 at top level).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/state.h"

namespace ui {

// "ON" or "OFF" in any letter case; anything else ends the run with a syntax error.
bool ReadOnOff(engine::State& state, std::string_view argument);

// A script line whose first and last characters are double quotes.
bool IsDataLine(std::string_view line);

struct DataBlock {
  std::vector<std::string> texts;  // between the quotes, placeholders substituted
  int width = 0;                   // of the longest text
  int last_line = 0;               // script line of the last data line; CurrentLine if none
};

// The data lines after CurrentLine; empty lines inside the block are skipped, the first other
// line ends it.
DataBlock ReadDataBlock(engine::State& state);

int16_t InnermostColumn(const engine::State& state);
int16_t InnermostRow(const engine::State& state);

}  // namespace ui
