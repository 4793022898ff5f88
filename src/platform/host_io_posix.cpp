// Whole writes on host descriptors; host times as DOS stamps.
#include "platform/host_io_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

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

void ToDosTime(time_t host_time, uint16_t& date, uint16_t& time) {
  tm local{};
  localtime_r(&host_time, &local);
  DosDateTime when{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
  // DOS dates run from 1980 to 2107: earlier and later stamps are its first and last moment.
  if (when.year < 1980) when = DosDateTime{};
  if (when.year > 2107) when = DosDateTime{2107, 12, 31, 23, 59, 58};
  PackDosDate(when, date, time);
}

time_t FromDosTime(uint16_t date, uint16_t time) {
  const DosDateTime when = UnpackDosDate(date, time);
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

}  // namespace platform
