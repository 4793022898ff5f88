// The DOS date and time words as directory entries and containers store them: the date
// (year - 1980) << 9 | month << 5 | day, the time hour << 11 | minute << 5 | second / 2. The
// one place that knows the bit layout; host times are converted to it in host_io_posix.
#pragma once

#include <cstdint>

namespace platform {

struct DosDateTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

inline DosDateTime UnpackDosDate(uint16_t date, uint16_t time) {
  DosDateTime when;
  when.year = date / 512 + 1980;
  when.month = (date / 32) % 16;
  when.day = date % 32;
  when.hour = time / 2048;
  when.minute = (time / 32) % 64;
  when.second = (time % 32) * 2;
  return when;
}

// Fields out of range are cut to their bits, as DOS stores whatever it is given.
inline void PackDosDate(const DosDateTime& when, uint16_t& date, uint16_t& time) {
  date = static_cast<uint16_t>(((when.year - 1980) & 0x7F) << 9 | (when.month & 0x0F) << 5 |
                               (when.day & 0x1F));
  time = static_cast<uint16_t>((when.hour & 0x1F) << 11 | (when.minute & 0x3F) << 5 |
                               ((when.second / 2) & 0x1F));
}

}  // namespace platform
