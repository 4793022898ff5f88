// The CRC32 tool: one program computing the CRC-32 of one file named in its command tail,
// reporting it on its standard output and, with /E, into its parent's environment block.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "unpack/tool_io.h"

namespace crc32 {

using unpack::ToolFiles;

inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitOpenFailed = 2;
inline constexpr int kExitReadFailed = 4;

// Runs the tool on a command tail (everything up to the first carriage return counts; a tail
// without one ends at its end) and returns the exit code. `parent_environment` is the parent's
// environment block ("NAME=value" entries, each ended by a zero byte, then an empty entry);
// with /E the eight characters after the first "CRC=" are overwritten in place, and nothing
// else in it changes. An empty span stands for a parent without an environment.
int RunCrcTool(std::string_view command_tail, ToolFiles& files,
               std::span<uint8_t> parent_environment = {});

// Overwrites the value of the first "CRC=" entry with `digits` (eight characters). Returns
// false, writing nothing, when there is no such entry or its value is shorter than eight
// characters (writing then would run over the entry's end).
bool StoreInEnvironment(std::span<uint8_t> environment, std::string_view digits);

}  // namespace crc32
