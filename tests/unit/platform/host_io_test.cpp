// Host times as DOS stamps at both ends of DOS's range, and whole writes on a descriptor that
// takes less than it is given.
#include "platform/host_io_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace {

// Reads the fields in whatever TZ is in force, and tm_isdst = -1 leaves the summer time question
// to mktime, so the expected stamps hold in any zone the tests run in.
time_t Local(int year, int month, int day, int hour, int minute, int second) {
  tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return mktime(&local);
}

// Seven bits of years since 1980, four of month, five of day: 1992-05-06 packs as (12 << 9) | (5
// << 5) | 6 = 0x18A6. Years outside 1980 to 2107 do not fit.
uint16_t Date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Seconds are kept in steps of two, so 11 packs like 10; the first case below relies on it.
uint16_t Time(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST(HostIo, HostTimesTakeTheNearerEndOfDosRange) {
  struct Case {
    time_t host;
    uint16_t date, time;
  } cases[] = {
      {Local(1992, 5, 6, 7, 8, 11), Date(1992, 5, 6), Time(7, 8, 10)},
      {Local(1979, 12, 31, 23, 59, 59), Date(1980, 1, 1), Time(0, 0, 0)},
      {Local(2107, 12, 31, 23, 59, 58), Date(2107, 12, 31), Time(23, 59, 58)},
      // Not 2107-06-15: a stamp beyond DOS's last day is that last moment.
      {Local(2108, 6, 15, 12, 0, 0), Date(2107, 12, 31), Time(23, 59, 58)},
  };
  for (const Case& c : cases) {
    uint16_t date = 0, time = 0;
    platform::ToDosTime(c.host, date, time);
    EXPECT_EQ(date, c.date) << c.host;
    EXPECT_EQ(time, c.time) << c.host;
  }
  EXPECT_EQ(platform::FromDosTime(Date(1992, 5, 6), Time(7, 8, 10)), Local(1992, 5, 6, 7, 8, 10));
}

// The same stamp asked again under another TZ is converted again, not answered as before.
TEST(HostIo, AStampReadsInTheZoneOfTheMoment) {
  const char* old_zone = getenv("TZ");
  // Copied because a later setenv may invalidate the pointer getenv returned.
  const std::string saved = old_zone ? old_zone : "";
  const time_t t = 740000000;  // 1993-06-13 19:33:20 UTC
  uint16_t utc_date = 0, utc_time = 0, east_date = 0, east_time = 0, again_date = 0, again_time = 0;
  setenv("TZ", "UTC0", 1);
  tzset();
  platform::ToDosTime(t, utc_date, utc_time);
  setenv("TZ", "EST5", 1);
  tzset();
  platform::ToDosTime(t, east_date, east_time);
  // Back to the first zone with the same stamp: an answer kept from EST5 would show here as
  // 14:33:20.
  setenv("TZ", "UTC0", 1);
  tzset();
  platform::ToDosTime(t, again_date, again_time);
  // An unset TZ is removed again rather than set empty, since the two can select different zones.
  if (old_zone) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(utc_date, Date(1993, 6, 13));
  EXPECT_EQ(utc_time, Time(19, 33, 20));
  EXPECT_EQ(east_date, Date(1993, 6, 13));
  EXPECT_EQ(east_time, Time(14, 33, 20));
  EXPECT_EQ(again_time, utc_time);
}

TEST(HostIo, WriteAllWaitsOnANonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  // One MiB is more than a pipe holds by default, so the non-blocking end has to run into short or
  // refused writes.
  const std::string text(1 << 20, 'x');
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
      got.append(buffer, static_cast<size_t>(n));
  });
  EXPECT_TRUE(platform::WriteAll(fds[1], text.data(), text.size()));
  // The reader's loop ends only at end of file, which needs the write end closed; joining first
  // would hang.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(got, text);
}

}  // namespace
