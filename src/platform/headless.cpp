// The headless console backends.
#include "platform/headless.h"

#include "platform/key_script.h"

namespace platform {

namespace {
constexpr int32_t kHundredthsPerDay = 24 * 60 * 60 * 100;
}

int32_t VirtualClock::Hundredths() {
  int32_t reading = now_;
  now_ += long_tick_ ? 6 : 5;
  long_tick_ = !long_tick_;
  if (now_ >= kHundredthsPerDay) now_ -= kHundredthsPerDay;  // the BIOS count restarts at midnight
  return reading;
}

void VirtualClock::SkipAhead(int32_t hundredths) {
  // Whole pairs of ticks (5 + 6), so the alternation of short and long ticks is kept.
  if (hundredths <= 0) return;
  int64_t ahead = static_cast<int64_t>(hundredths) / 11 * 11;
  now_ = static_cast<int32_t>((now_ + ahead) % kHundredthsPerDay);
}

void NullDisplay::Bell() {
  if (log_) log_("bell");
}

ScriptedKeyboard::ScriptedKeyboard(std::vector<int16_t> keys, std::unique_ptr<Keyboard> after)
    : keys_(keys.begin(), keys.end()), after_(std::move(after)) {}

int16_t ScriptedKeyboard::ReadKey() {
  while (!keys_.empty()) {
    int16_t code = keys_.front();
    keys_.pop_front();
    if (code != kCtrlCKey && code != kCtrlBreakKey) return code;
  }
  if (!after_) throw KeysExhausted();
  // The break handlers swallow Ctrl-C from the real keyboard too.
  int16_t code = after_->ReadKey();
  return code == kCtrlCKey ? 0 : code;
}

}  // namespace platform
