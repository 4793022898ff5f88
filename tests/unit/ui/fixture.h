// A bare machine for the UI: screen memory, a keyboard fed from a list, a clock that ticks at
// every reading and can look at the screen while it is being read.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/state.h"
#include "platform/console.h"
#include "platform/virtual_pc.h"

namespace ui_test {

class ListKeyboard : public platform::Keyboard {
 public:
  std::deque<int16_t> keys;
  std::function<void()> on_read;  // runs before each key is handed out
  int16_t ReadKey() override {
    if (keys.empty()) throw platform::KeysExhausted();
    if (on_read) on_read();
    const int16_t key = keys.front();
    keys.pop_front();
    return key;
  }
};

class TickingClock : public platform::Clock {
 public:
  int32_t now = 0;
  std::function<void()> on_read;
  int32_t Hundredths() override {
    if (on_read) on_read();
    now += 5;
    return now;
  }
};

class CountingRecorder : public platform::Recorder {
 public:
  int key_waits = 0;
  void KeyWait(const platform::TextScreen&) override { ++key_waits; }
  void Final(const platform::TextScreen&) override {}
};

struct Machine {
  platform::VirtualPc pc;
  engine::State state;
  ListKeyboard* keyboard;
  TickingClock* clock;
  CountingRecorder* recorder;

  Machine() {
    auto k = std::make_unique<ListKeyboard>();
    auto c = std::make_unique<TickingClock>();
    auto r = std::make_unique<CountingRecorder>();
    keyboard = k.get();
    clock = c.get();
    recorder = r.get();
    pc.keyboard = std::move(k);
    pc.clock = std::move(c);
    pc.recorder = std::move(r);
    state.pc = &pc;
    state.AdapterClass = 7;
    // A recognisable screen beneath everything, so restoring can be checked cell by cell.
    for (int i = 0; i < platform::kScreenCells; ++i) {
      pc.screen.cells[i * 2] = static_cast<uint8_t>('a' + i % 26);
      pc.screen.cells[i * 2 + 1] = static_cast<uint8_t>(i % 251);
    }
  }

  void Keys(std::initializer_list<int16_t> list) { keyboard->keys.assign(list); }

  // The characters of cells column..column+count-1 of a row.
  std::string Text(int column, int row, int count) const {
    std::string out;
    for (int c = column; c < column + count; ++c) out += static_cast<char>(pc.screen.Char(c, row));
    return out;
  }
};

}  // namespace ui_test
