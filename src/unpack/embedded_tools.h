// The archive tool and the CRC32 tool run as child programs of the installer. They are entry
// functions in our own image, called in-process: a distribution of thousands of entries must
// not pay a host process for each. What a DOS child program gets, they get: a handle table of
// their own (closed when they return, however they end), the exit code, termination type 0,
// and the installer's environment block in force as their parent's environment.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/state.h"

namespace unpack {

enum class EmbeddedTool { kArchive, kCrc32 };

struct ToolResult {
  int termination = 0;  // 0 = normal end
  int exit_code = 0;
};

// The longest command tail DOS passes to a program (its length byte and closing CR aside).
inline constexpr size_t kMaxCommandTail = 127;

// A file the tool reads that is not on a drive (yet): its full DOS name and its bytes.
struct HeldFile {
  std::string_view name;
  std::span<const uint8_t> bytes;
};

// Runs the tool on `command_tail` over the installer's drives, `held` (when given) read in
// place of the file of its name. 255 and 255 when it cannot be started (a tail over 127
// characters, no memory for it).
ToolResult RunEmbeddedTool(engine::State& state, EmbeddedTool tool, std::string_view command_tail,
                           const HeldFile* held = nullptr);

}  // namespace unpack
