// RunEmbeddedTool: the tools' file interface over the installer's DOS, with the child's handles
// kept apart so that none outlives it.
#include "unpack/embedded_tools.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "platform/dos_names.h"
#include "unpack/archive/archive_tool.h"
#include "unpack/crc32/crc_tool.h"
#include "unpack/tool_files.h"

namespace unpack {
namespace {

// Serves both as the start error and as the exit code when the tool did not run to its end.
constexpr int kCannotStart = 255;

// DosToolFiles with the child's own handle table: what the tool leaves open is closed by the
// "operating system" when it ends.
class ChildFiles : public DosToolFiles {
 public:
  // `held` may be null, for no held file. Otherwise only the pointer is kept, so the file must
  // outlive this object.
  ChildFiles(platform::Dos& dos, const HeldFile* held) : DosToolFiles(dos), held_(held) {}
  // A copy would hold the same handles and close them a second time.
  ChildFiles(const ChildFiles&) = delete;
  ChildFiles& operator=(const ChildFiles&) = delete;
  ~ChildFiles() override {
    // Calls the base class directly, because this class's Close would erase from `open_` while the
    // loop runs over it. The held handle is skipped, as DOS never gave it out.
    for (int handle : open_) {
      if (handle != kHeldHandle) DosToolFiles::Close(handle);
    }
  }

  int OpenForRead(std::string_view dos_name, int& handle) override {
    // The held file goes before one of the same name on disk. There is a single position for it,
    // so opening it again starts from the beginning.
    if (IsHeld(dos_name)) {
      handle = kHeldHandle;
      held_position_ = 0;
      return Track(0, handle);
    }
    const int result = DosToolFiles::OpenForRead(dos_name, handle);
    return Track(result, handle);
  }
  int Create(std::string_view dos_name, int& handle) override {
    const int result = DosToolFiles::Create(dos_name, handle);
    return Track(result, handle);
  }
  int Read(int handle, uint8_t* buffer, uint32_t count, uint32_t& done) override {
    if (!Owns(handle)) return platform::dos_error::kInvalidHandle;
    if (handle == kHeldHandle) {
      // At the end this gives 0 bytes and success, which the CRC tool takes as the end of the
      // file. A held file of 40000 bytes, read 32768 at a time, gives 32768, 7232 and then 0.
      done = static_cast<uint32_t>(std::min<size_t>(count, held_->bytes.size() - held_position_));
      std::memcpy(buffer, held_->bytes.data() + held_position_, done);
      held_position_ += done;
      return 0;
    }
    return DosToolFiles::Read(handle, buffer, count, done);
  }
  int Write(int handle, const uint8_t* data, uint32_t count, uint32_t& done) override {
    if (!Owns(handle)) return platform::dos_error::kInvalidHandle;
    // The held file can only be read.
    if (handle == kHeldHandle) return platform::dos_error::kAccessDenied;
    return DosToolFiles::Write(handle, data, count, done);
  }
  bool SameFile(std::string_view a, std::string_view b) override {
    // Two names that both match the held file are the same file; a held one and any other name
    // never are.
    if (IsHeld(a) || IsHeld(b)) return IsHeld(a) && IsHeld(b);
    return DosToolFiles::SameFile(a, b);
  }
  int Close(int handle) override {
    // Refuses a handle this child did not open, so a tool cannot close one that belongs to the
    // installer.
    if (!Owns(handle)) return platform::dos_error::kInvalidHandle;
    std::erase(open_, handle);
    return handle == kHeldHandle ? 0 : DosToolFiles::Close(handle);
  }

 private:
  // Beyond any DOS handle; the tools open their input once.
  static constexpr int kHeldHandle = 0x7FFF;

  // Compares the spelling only, character by character after folding: another path to the same
  // file does not match. The casts keep characters above 127 from turning negative where char is
  // signed.
  bool IsHeld(std::string_view dos_name) const {
    if (!held_ || dos_name.size() != held_->name.size()) return false;
    for (size_t i = 0; i < dos_name.size(); ++i) {
      if (platform::dos_names::FoldChar(static_cast<uint8_t>(dos_name[i])) !=
          platform::dos_names::FoldChar(static_cast<uint8_t>(held_->name[i])))
        return false;
    }
    return true;
  }

  // Notes a handle only when the open succeeded, and passes the result through, so both ways of
  // opening can end with it.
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
  const HeldFile* held_;
  size_t held_position_ = 0;
};

}  // namespace

ToolResult RunEmbeddedTool(engine::State& state, EmbeddedTool tool, std::string_view command_tail,
                           const HeldFile* held) {
  // A tail that is too long is refused before any file or environment is touched.
  if (command_tail.size() > kMaxCommandTail) return {kCannotStart, kCannotStart};
  try {
    // Lives inside the try block, so its destructor closes the leftover handles on a normal return
    // and also when memory runs out in the tool.
    ChildFiles files(state.pc->dos, held);
    int exit_code = 0;
    if (tool == EmbeddedTool::kArchive) {
      exit_code = archive::RunArchiveTool(command_tail, files);
    } else {
      // A reference, not a copy: with /E the CRC tool writes its digits straight into the
      // installer's active environment.
      std::vector<uint8_t>& environment = state.pc->env.Active();
      exit_code = crc32::RunCrcTool(command_tail, files, std::span<uint8_t>(environment));
    }
    // Only the low byte is kept, as a DOS exit code is one byte.
    return {0, exit_code & 0xFF};
  } catch (const std::bad_alloc&) {
    // The child's memory ran out: on DOS it would not have been started.
    return {kCannotStart, kCannotStart};
  }
}

}  // namespace unpack
