// The archive tool: one program that compresses one file into one implode stream (binary
// literals, 4096-byte dictionary) or, with /X, expands one; source and target named in its
// command tail.
#pragma once

#include <cstdint>
#include <string_view>

namespace archive {

// What the tool needs from its operating system. Names are DOS names; results are DOS error
// codes (0 = success). Create makes a file with normal attributes or truncates an existing one.
class ToolFiles {
 public:
  virtual ~ToolFiles() = default;
  virtual int OpenForRead(std::string_view dos_name, int& handle) = 0;
  virtual int Create(std::string_view dos_name, int& handle) = 0;
  virtual int Read(int handle, uint8_t* buffer, uint32_t count, uint32_t& done) = 0;
  virtual int Write(int handle, const uint8_t* data, uint32_t count, uint32_t& done) = 0;
  virtual int Close(int handle) = 0;
  virtual void StandardOutput(std::string_view bytes) = 0;
};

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
