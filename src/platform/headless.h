// The headless console: nothing is drawn, the time of day is virtual and keys come from a key
// script. Runs are deterministic: every clock reading moves on by one timer tick, so waits end
// at once, and a wait for a key that the script does not have ends the run.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace platform {

// Starts at 12:00:00.00; each reading returns the time and then advances it by 5 or 6
// hundredths in turn, as the 18.2 Hz timer does.
class VirtualClock : public Clock {
 public:
  int32_t Hundredths() override;
  void SkipAhead(int32_t hundredths) override;

 private:
  int32_t now_ = 12 * 60 * 60 * 100;
  bool long_tick_ = false;
};

// Shows nothing; the bell only goes to the log.
class NullDisplay : public Display {
 public:
  explicit NullDisplay(std::function<void(std::string_view)> log) : log_(std::move(log)) {}
  void Present(const TextScreen&) override {}
  void Bell() override;

 private:
  std::function<void(std::string_view)> log_;
};

// Hands out the script's keys one per reading. Ctrl-C and Ctrl-Break are swallowed, as the
// installer's break handlers do. When the script is used up, the next reading goes to `after`
// (the real keyboard, whose Ctrl-C is swallowed as well), or, without one, throws
// KeysExhausted.
class ScriptedKeyboard : public Keyboard {
 public:
  explicit ScriptedKeyboard(std::vector<int16_t> keys, std::unique_ptr<Keyboard> after = nullptr);
  int16_t ReadKey() override;
  // The script's keys not yet read.
  size_t Unused() const { return keys_.size(); }

 private:
  std::deque<int16_t> keys_;
  std::unique_ptr<Keyboard> after_;
};

}  // namespace platform
