// PAUSE over a clock that ticks at every reading, across midnight too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "fixture.h"
#include "platform/headless.h"
#include "ui/commands.h"

namespace {

constexpr int32_t kDay = 24 * 60 * 60 * 100;

// Clock readings that a PAUSE takes, started at the given time of day.
int ReadingsOfPause(const char* hundredths, int32_t start) {
  ui_test::Machine m;
  m.clock->now = start;
  int readings = 0;
  m.clock->on_read = [&] {
    ++readings;
    if (m.clock->now + 5 >= kDay) m.clock->now -= kDay;  // the reading restarts at midnight
  };
  m.state.ArgList[0] = hundredths;
  m.state.ArgCount = 1;
  ui::HandlePause(m.state);
  return readings;
}

TEST(Pause, WaitsForMoreThanTheHundredthsAcrossMidnight) {
  // Each reading is 5 hundredths on: the first is the start, then until more than n passed.
  EXPECT_EQ(ReadingsOfPause("250", 1000), 1 + 51);
  EXPECT_EQ(ReadingsOfPause("250", kDay - 12), 1 + 51);
  EXPECT_EQ(ReadingsOfPause("0", 1000), 1 + 1);
  EXPECT_EQ(ReadingsOfPause("-5", 1000), 0);
}

// The headless clock lets a long pause jump ahead: the longest one a script can ask for ends
// after a few hundred readings, and no earlier than asked.
TEST(Pause, VirtualClockEndsTheLongestPauseAtOnce) {
  class CountingClock : public platform::Clock {
   public:
    int readings = 0;
    int64_t skipped = 0;
    int32_t Hundredths() override {
      ++readings;
      return clock.Hundredths();
    }
    void SkipAhead(int32_t hundredths) override {
      skipped += hundredths / 11 * 11;
      clock.SkipAhead(hundredths);
    }
    platform::VirtualClock clock;
  };
  for (const char* n : {"2147483647", "8640000", "250"}) {
    ui_test::Machine m;
    auto clock = std::make_unique<CountingClock>();
    CountingClock* counting = clock.get();
    m.state.pc->clock = std::move(clock);
    m.state.ArgList[0] = n;
    m.state.ArgCount = 1;
    ui::HandlePause(m.state);
    EXPECT_LT(counting->readings, 1200) << n;
    // Every reading but the first moves on by a tick of 5 or 6 as well.
    EXPECT_GT(counting->skipped + 6 * (counting->readings - 1), std::atoll(n)) << n;
  }
}

}  // namespace
