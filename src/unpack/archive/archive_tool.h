// The archive tool: one program that compresses one file into one implode stream (binary
// literals, 4096-byte dictionary) or, with /X, expands one; source and target named in its
// command tail.
#pragma once

#include <cstdint>
#include <string_view>

#include "unpack/tool_io.h"

namespace archive {

using unpack::ToolFiles;

inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitSourceOpen = 2;
inline constexpr int kExitTargetOpen = 4;
inline constexpr int kExitReadError = 8;
inline constexpr int kExitWriteError = 16;
inline constexpr int kExitCodecFailure = 128;

// Runs the tool on a command tail (up to the first carriage return, or its end) and returns
// the exit code.
int RunArchiveTool(std::string_view command_tail, ToolFiles& files);

}  // namespace archive
