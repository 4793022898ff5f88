// Host helpers that the programs share, below every front end and drive.
#pragma once

#include <cstddef>

namespace platform {

// Writes all `size` bytes to `fd`, through interrupted and partial writes; false with errno
// set when the host refuses (a write of nothing at all counts as EIO). A descriptor in
// non-blocking mode is waited for. Async-signal-safe, so that a signal handler may hand the
// terminal back with it.
bool WriteAll(int fd, const void* data, size_t size);

}  // namespace platform
