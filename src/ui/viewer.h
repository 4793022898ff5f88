// The text file viewer: a ViewBuffer holds one whole file between two 1Ah markers, and the
// pager works on byte positions in it. A position is always the start marker or a CR; the
// line at a position is the text after it up to the next CR or 1Ah.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/state.h"

namespace ui {

// Byte 0 and the byte after the text are 1Ah; the rest of the block is slack.
struct ViewBuffer {
  std::vector<uint8_t> bytes;
};

inline constexpr uint8_t kViewMarker = 0x1A;
inline constexpr uint32_t kMaxCountedLineEnds = 65535;

// Moves k lines from p: forward it stops on a 1Ah or the k-th CR after p, backward on a 1Ah
// (the start marker) or the k-th CR before p.
uint32_t MoveForward(const ViewBuffer& buffer, uint32_t p, int k);
uint32_t MoveBackward(const ViewBuffer& buffer, uint32_t p, int k);

// The first 1Ah after the start marker, or the 65535th CR when there are that many first (the
// count of the title; the pages go on to the 1Ah);
// lines is the number of CRs passed plus 1.
uint32_t FindEnd(const ViewBuffer& buffer, uint32_t& lines);

// The line at p as 80 cells from line column `offset` on, tab stops every `tab_width`.
std::string ExpandLine(const ViewBuffer& buffer, uint32_t p, int offset, int tab_width);

// The 70-character title: name, size, date, time and line count.
std::string ViewTitle(std::string_view name, uint32_t size_bytes, uint16_t date, uint16_t time,
                      uint32_t lines);

// Pages one buffer until Enter or Esc and returns that key.
int16_t TextViewer(engine::State& state, std::string_view title, const ViewBuffer& buffer,
                   uint32_t start, uint32_t end, int tab_width, int title_colour, int text_colour,
                   int first_row, int rows);

}  // namespace ui
