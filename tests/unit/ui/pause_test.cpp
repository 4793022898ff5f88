// PAUSE over a clock that ticks at every reading, across midnight too.
#include <gtest/gtest.h>

#include "engine/handlers.h"
#include "fixture.h"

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
  engine::HandlePause(m.state);
  return readings;
}

TEST(Pause, WaitsForMoreThanTheHundredthsAcrossMidnight) {
  // Each reading is 5 hundredths on: the first is the start, then until more than n passed.
  EXPECT_EQ(ReadingsOfPause("250", 1000), 1 + 51);
  EXPECT_EQ(ReadingsOfPause("250", kDay - 12), 1 + 51);
  EXPECT_EQ(ReadingsOfPause("0", 1000), 1 + 1);
  EXPECT_EQ(ReadingsOfPause("-5", 1000), 0);
}

}  // namespace
