// The screen primitives over the screen memory. The PC's video buffer lies in a larger memory
// window, so a run that leaves the 2000 cells is harmless there; here the cells beyond either
// end of the grid are dropped, which keeps an oversized box from writing past the buffer.
#include "ui/screen.h"

#include "engine/core.h"
#include "platform/console.h"

namespace ui {

void PrintAt(engine::State& state, std::string_view text, int column, int row, int attribute) {
  if (text.empty()) return;
  platform::TextScreen& screen = state.pc->screen;
  const auto attr = static_cast<uint8_t>(attribute & 0xFF);
  long offset = platform::TextScreen::Offset(column, row);
  for (char c : text) {
    if (platform::TextScreen::OnGrid(offset)) {
      screen.cells[offset] = static_cast<uint8_t>(c);
      screen.cells[offset + 1] = attr;
    }
    offset += 2;
  }
  ++screen.generation;
}

void SetAttributes(engine::State& state, int count, int column, int row, int attribute) {
  if (count <= 0) return;
  platform::TextScreen& screen = state.pc->screen;
  const auto attr = static_cast<uint8_t>(attribute & 0xFF);
  long offset = platform::TextScreen::Offset(column, row);
  for (int i = 0; i < count; ++i, offset += 2) {
    if (platform::TextScreen::OnGrid(offset)) screen.cells[offset + 1] = attr;
  }
  ++screen.generation;
}

void SaveRect(engine::State& state, int column, int row, int width, int height,
              RectBuffer& buffer) {
  if (width <= 0 || height <= 0) return;
  const size_t size = static_cast<size_t>(width) * height * 2;
  if (buffer.size() != size) buffer.assign(size, 0);
  const platform::TextScreen& screen = state.pc->screen;
  size_t pos = 0;
  for (int y = 0; y < height; ++y) {
    long offset = platform::TextScreen::Offset(column, row + y);
    for (int x = 0; x < width * 2; ++x, ++offset, ++pos) {
      buffer[pos] = platform::TextScreen::OnGrid(offset) ? screen.cells[offset] : 0;
    }
  }
}

void RestoreRect(engine::State& state, int column, int row, int width, int height,
                 const RectBuffer& buffer) {
  if (width <= 0 || height <= 0) return;
  const size_t size = static_cast<size_t>(width) * height * 2;
  if (buffer.size() < size) return;  // a buffer for another rectangle: leave the screen alone
  platform::TextScreen& screen = state.pc->screen;
  size_t pos = 0;
  for (int y = 0; y < height; ++y) {
    long offset = platform::TextScreen::Offset(column, row + y);
    for (int x = 0; x < width * 2; ++x, ++offset, ++pos) {
      if (platform::TextScreen::OnGrid(offset)) screen.cells[offset] = buffer[pos];
    }
  }
  ++screen.generation;
}

int16_t ReadKey(engine::State& state) {
  // A wait for a key is a safe point (a terminal's keyboard returns every 40 ms while none is
  // typed), so a signal or the time limit ends the run here too.
  engine::StopIfRequested(state);
  return state.pc->keyboard->ReadKey();
}

int32_t ClockHundredths(engine::State& state) {
  return state.pc->clock->Hundredths();
}

bool IsMonochrome(const engine::State& state) {
  return state.AdapterClass == 1 || state.AdapterClass == 2;
}

int ReadColour(const engine::State& state, std::string_view argument, int monochrome) {
  return IsMonochrome(state) ? monochrome : engine::ReadNumber(argument);
}

void RingBell(engine::State& state) {
  // The display rings it; the headless one notes it in the log instead.
  if (state.pc->display) state.pc->display->Bell();
}

}  // namespace ui
