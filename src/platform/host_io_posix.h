// Host helpers that the programs share, below every front end and drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

// Writes all `size` bytes to `fd`, through interrupted and partial writes; false with errno
// set when the host refuses (a write of nothing at all counts as EIO). A descriptor in
// non-blocking mode is waited for. Async-signal-safe, so that a signal handler may hand the
// terminal back with it.
bool WriteAll(int fd, const void* data, size_t size);

// Makes the entries of the directory `host_dir` durable (a rename into it that replaced a
// file); false with errno set.
bool SyncDirectory(const std::string& host_dir);

// A host time (local time) as a DOS date and time. DOS counts 1980-01-01 00:00:00 to
// 2107-12-31 23:59:58 in two-second steps; a time outside takes the nearer end.
void ToDosTime(time_t host_time, uint16_t& date, uint16_t& time);
// The local host time of a DOS date and time.
time_t FromDosTime(uint16_t date, uint16_t time);

}  // namespace platform
