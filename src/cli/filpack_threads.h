// filpack's -j: how many threads compress. Unless told, all the processors this process may
// run on (its affinity mask, which taskset and container limits narrow), not all the machine's.
#pragma once

#include <sched.h>

#include <charconv>
#include <string>
#include <string_view>

namespace filpack {

inline constexpr int kMaxThreads = 256;

inline int AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count < 1 ? 1 : count > kMaxThreads ? kMaxThreads : count;
}

// A -j value: a whole number from 1 to kMaxThreads.
inline bool ParseThreads(std::string_view text, int& threads) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxThreads)
    return false;
  threads = value;
  return true;
}

inline std::string BadThreads(std::string_view text) {
  return "invalid thread count '" + std::string(text) + "' (1 to " + std::to_string(kMaxThreads) +
         ")";
}

}  // namespace filpack
