// The one size syntax of the command lines.
#include "cli/sizes.h"

#include <charconv>

namespace cli {

std::optional<uint64_t> ParseSize(std::string_view text) {
  uint64_t factor = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        factor = 1024;
        break;
      case 'M':
      case 'm':
        factor = 1024 * 1024;
        break;
      case 'G':
      case 'g':
        factor = 1024 * 1024 * 1024;
        break;
      default:
        break;
    }
    if (factor != 1) text.remove_suffix(1);
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Drives report 32-bit counts; a terabyte is plenty and keeps the product in range.
  constexpr uint64_t kLargest = uint64_t{1} << 40;
  if (value > kLargest / factor) return std::nullopt;
  return value * factor;
}

}  // namespace cli
