// RunEmbeddedTool: the tools' file interface over the installer's DOS, with the child's handles
// kept apart so that none outlives it.
#include "unpack/embedded_tools.h"

#include <new>
#include <span>
#include <vector>

#include "unpack/archive/archive_tool.h"
#include "unpack/crc32/crc_tool.h"
#include "unpack/tool_files.h"

namespace unpack {
namespace {

constexpr int kCannotStart = 255;

// DosToolFiles with the child's own handle table: what the tool leaves open is closed by the
// "operating system" when it ends.
class ChildFiles : public DosToolFiles {
 public:
  explicit ChildFiles(platform::Dos& dos) : DosToolFiles(dos) {}
  ChildFiles(const ChildFiles&) = delete;
  ChildFiles& operator=(const ChildFiles&) = delete;
  ~ChildFiles() override {
    for (int handle : open_) DosToolFiles::Close(handle);
  }

  int OpenForRead(std::string_view dos_name, int& handle) override {
    const int result = DosToolFiles::OpenForRead(dos_name, handle);
    return Track(result, handle);
  }
  int Create(std::string_view dos_name, int& handle) override {
    const int result = DosToolFiles::Create(dos_name, handle);
    return Track(result, handle);
  }
  int Read(int handle, uint8_t* buffer, uint32_t count, uint32_t& done) override {
    if (!Owns(handle)) return platform::dos_error::kInvalidHandle;
    return DosToolFiles::Read(handle, buffer, count, done);
  }
  int Write(int handle, const uint8_t* data, uint32_t count, uint32_t& done) override {
    if (!Owns(handle)) return platform::dos_error::kInvalidHandle;
    return DosToolFiles::Write(handle, data, count, done);
  }
  int Close(int handle) override {
    if (!Owns(handle)) return platform::dos_error::kInvalidHandle;
    std::erase(open_, handle);
    return DosToolFiles::Close(handle);
  }

 private:
  int Track(int result, int handle) {
    if (result == 0) open_.push_back(handle);
    return result;
  }
  bool Owns(int handle) const {
    for (int h : open_) {
      if (h == handle) return true;
    }
    return false;
  }

  std::vector<int> open_;
};

}  // namespace

ToolResult RunEmbeddedTool(engine::State& state, EmbeddedTool tool, std::string_view command_tail) {
  if (command_tail.size() > kMaxCommandTail) return {kCannotStart, kCannotStart};
  try {
    ChildFiles files(state.pc->dos);
    int exit_code = 0;
    if (tool == EmbeddedTool::kArchive) {
      exit_code = archive::RunArchiveTool(command_tail, files);
    } else {
      std::vector<uint8_t>& environment = state.pc->env.Active();
      exit_code = crc32::RunCrcTool(command_tail, files, std::span<uint8_t>(environment));
    }
    return {0, exit_code & 0xFF};
  } catch (const std::bad_alloc&) {
    // The child's memory ran out: on DOS it would not have been started.
    return {kCannotStart, kCannotStart};
  }
}

}  // namespace unpack
