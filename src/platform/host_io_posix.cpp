// Whole writes on host descriptors; host times as DOS stamps.
#include "platform/host_io_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dos_date.h"

namespace platform {

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SyncDirectory(const std::string& host_dir) {
  const int fd = open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  errno = error;
  return synced;
}

namespace {

// The last stamp converted and the TZ it was converted under: the files of one directory
// share few stamps, and a search, an open and a copy ask for the same one in turn.
struct LastLocalTime {
  bool valid = false;
  time_t host = 0;
  uint16_t date = 0, time = 0;
  std::string zone;
};
thread_local LastLocalTime last_local_time;  // per thread: helpers may read stamps too

std::string_view ZoneNow() {
  const char* zone = getenv("TZ");
  return zone ? zone : "\n";  // unset: no TZ value is a newline
}

}  // namespace

void ToDosTime(time_t host_time, uint16_t& date, uint16_t& time) {
  const std::string_view zone = ZoneNow();
  LastLocalTime& last = last_local_time;
  if (last.valid && last.host == host_time && last.zone == zone) {
    date = last.date;
    time = last.time;
    return;
  }
  tm local{};
  localtime_r(&host_time, &local);
  DosDateTime when{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
  // DOS dates run from 1980 to 2107: earlier and later stamps are its first and last moment.
  if (when.year < 1980) when = DosDateTime{};
  if (when.year > 2107) when = DosDateTime{2107, 12, 31, 23, 59, 58};
  PackDosDate(when, date, time);
  last.valid = true;
  last.host = host_time;
  last.date = date;
  last.time = time;
  last.zone.assign(zone);
}

namespace {

time_t FromDosTimeSlow(const DosDateTime& when) {
  tm local{};
  local.tm_year = when.year - 1900;
  local.tm_mon = when.month - 1;
  local.tm_mday = when.day;
  local.tm_hour = when.hour;
  local.tm_min = when.minute;
  local.tm_sec = when.second;
  local.tm_isdst = -1;
  return mktime(&local);
}

// mktime reads the time zone's file again on every call; a stretch of time known to hold no
// change of the zone's offset is converted by arithmetic, for as long as TZ says the same.
struct SteadyOffset {
  time_t from = 1, to = 0;  // [from, to): empty until a conversion fills it
  long offset = 0;          // seconds east of UTC
  std::string zone;         // TZ when it was found
};
SteadyOffset steady_offset;

}  // namespace

time_t FromDosTime(uint16_t date, uint16_t time) {
  const DosDateTime when = UnpackDosDate(date, time);
  if (when.month < 1 || when.month > 12 || when.day < 1 || when.day > 31 || when.hour > 23 ||
      when.minute > 59 || when.second > 59) {
    return FromDosTimeSlow(when);  // as mktime normalises it
  }
  // Days from the civil date (proleptic Gregorian), as if the local time were UTC.
  const int y = when.year - (when.month <= 2);
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (when.month + (when.month > 2 ? -3 : 9)) + 2) / 5 + when.day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = int64_t{era} * 146097 + doe - 719468;
  const time_t as_utc =
      static_cast<time_t>(days * 86400 + when.hour * 3600 + when.minute * 60 + when.second);
  const std::string_view zone_now = ZoneNow();
  const time_t guess = as_utc - steady_offset.offset;
  if (zone_now == steady_offset.zone && guess - 86400 >= steady_offset.from &&
      guess + 86400 < steady_offset.to) {
    return guess;
  }
  const time_t t = FromDosTimeSlow(when);
  // The offset at t, and a month around it that keeps it: only then is arithmetic exact (a
  // time in a gap or a doubled hour stays mktime's to decide). No zone changes its offset twice
  // within three days.
  constexpr time_t kStep = 3 * 86400;
  constexpr int kSteps = 10;
  tm at{};
  if (!localtime_r(&t, &at) || as_utc - at.tm_gmtoff != t) return t;
  for (int k = -kSteps; k <= kSteps; ++k) {
    const time_t probe = t + k * kStep;
    tm there{};
    if (!localtime_r(&probe, &there) || there.tm_gmtoff != at.tm_gmtoff) return t;
  }
  steady_offset =
      SteadyOffset{t - kSteps * kStep, t + kSteps * kStep, at.tm_gmtoff, std::string(zone_now)};
  return t;
}

}  // namespace platform
