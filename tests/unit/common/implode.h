// A whole text imploded with the codec's defaults, for tests that pack compressed entries. A
// header only, like the rest of tests/unit/common.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "unpack/archive/implode.h"

namespace test_common {

// The stream, or "" when the codec refuses.
inline std::string Implode(const std::string& data) {
  size_t at = 0;
  std::string stream;
  const int result = archive::Implode(
      [&](uint8_t* buffer, size_t count) -> long {
        const size_t n = std::min(count, data.size() - at);
        std::memcpy(buffer, data.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      [&](const uint8_t* bytes, size_t count) {
        stream.append(reinterpret_cast<const char*>(bytes), count);
        return true;
      },
      {});
  return result == 0 ? stream : std::string();
}

}  // namespace test_common
