// Sizes as both programs take them on the command line (filrun --free, filpack --volume-size).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace cli {

// Bytes with an optional K, M or G suffix (powers of 1024); nullopt when malformed or larger
// than a terabyte.
std::optional<uint64_t> ParseSize(std::string_view text);

}  // namespace cli
