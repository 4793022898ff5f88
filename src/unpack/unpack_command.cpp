// The UNPACK command: the record loop over the volumes of a packed file, each entry written
// under the target directory, compressed ones expanded by the archive tool and proved by the
// CRC32 tool, whose result comes back through the tool environment.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "actions/disk_space.h"
#include "engine/core.h"
#include "engine/dos_services.h"
#include "engine/errors.h"
#include "engine/languages.h"
#include "ui/command_args.h"
#include "ui/dialogs.h"
#include "ui/screen.h"
#include "ui/windows.h"
#include "unpack/commands.h"
#include "unpack/container.h"
#include "unpack/embedded_tools.h"

namespace unpack {
namespace {

using container::IsPlainName;
using container::IsRelativeDirectory;
using engine::State;

constexpr engine::LocalizedText kProgressTitle = {
    "Unpacking file:",
    "D\x82"
    "compression du fichier:",
    "Entpacke Datei:",
    "Desempacando el archivo:",
    "Udpakker filen:",
    "Uit te pakken bestand:",
};
constexpr engine::LocalizedText kFailureMessage = {
    "Cannot unpack files.",
    "D\x82"
    "compression des fichiers impossible.",
    "Datei kann nicht entpackt werden.",
    "No se puede desempacar los archives.",
    "Filerne kan ikke udpakkes.",
    "Bestanden kunnen niet uitgepakt worden.",
};

constexpr uint8_t kArchiveMask = 0x20;
constexpr size_t kHeaderBytes = 9;
constexpr uint8_t kMaxVersion = 20;
constexpr uint32_t kHostStepBytes = 1 << 20;
constexpr int kPathNotFound = 3;
constexpr uint32_t kToolEnvironmentBytes = 32;
constexpr std::string_view kToolEnvironmentSeed{"CRC=00000000\0\0\0", 15};
constexpr std::string_view kTemporaryName = "INSTALL.$$$";

constexpr uint8_t kEntryHeader = 10;
constexpr uint8_t kDataBlock = 20;
constexpr uint8_t kEndOfEntry = 30;
constexpr uint8_t kDirectory = 100;
constexpr uint8_t kEndOfVolume = 255;

using Header = std::array<uint8_t, kHeaderBytes>;

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t DoubleWord(const uint8_t* p) {
  return static_cast<uint32_t>(Word(p)) | (static_cast<uint32_t>(Word(p + 2)) << 16);
}

struct Entry {
  std::string name;
  uint16_t date = 0;
  uint16_t time = 0;
  uint32_t crc = 0;
  bool compressed = false;
  int handle = -1;
  std::string target;  // full DOS name
  std::string output;  // the target, or INSTALL.$$$ beside it
};

// One run of the command. Whatever way it is left (a failure, a fatal message, a signal at a
// safe point), the environment reference, the tool block and the open files are put right.
class Unpacker {
 public:
  explicit Unpacker(State& state) : state_(state), name_(state.ArgList[0]) {}
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;
  ~Unpacker() { Finish(); }

  void Run();

 private:
  bool ErrorSeen() const { return engine::ErrorCode(state_) != 0; }
  std::string PackedPath() const { return state_.ProgramDir + name_; }
  std::string TargetBase() const {
    return state_.TargetDrive + ":\\" + state_.TargetPath + sub_directory_;
  }
  void Log(const std::string& line) const { state_.pc->Log("unpack: " + line); }

  // Reads exactly `count` bytes; false on a short read or an error.
  bool ReadExact(void* buffer, uint32_t count);
  void ReadHeader(Header& header);
  bool RecordLoop();
  bool StartEntry();
  bool CopyDataBlock();
  bool EndEntry();
  bool EnterDirectory();
  bool ChangeVolume();
  bool CreateOutput();
  bool SetDateTime();
  void DropOutput();
  void Finish();

  State& state_;
  std::string name_;
  int packed_ = -1;
  int volume_ = 1;
  Header first_header_{};
  uint16_t environment_segment_ = 0;
  std::vector<uint8_t> tool_environment_;
  std::string sub_directory_;
  Entry entry_;
  bool entry_open_ = false;
  bool failed_ = false;
  int16_t progress_column_ = 0;
  int16_t progress_row_ = 0;
  int name_column_ = 0;
  int progress_colour_ = 0;
  bool window_open_ = false;
};

bool Unpacker::ReadExact(void* buffer, uint32_t count) {
  if (count == 0) return true;
  const int32_t got = engine::ReadFile(state_, packed_, count, buffer);
  return !ErrorSeen() && got == static_cast<int32_t>(count);
}

void Unpacker::ReadHeader(Header& header) {
  header.fill(0);
  if (packed_ >= 0) engine::ReadFile(state_, packed_, kHeaderBytes, header.data());
}

void Unpacker::Run() {
  const std::string_view title = engine::Select(kProgressTitle, state_.LanguageId);
  progress_column_ = engine::ParseCoordinate(state_.ArgList[1], ui::InnermostColumn(state_));
  progress_row_ = engine::ParseCoordinate(state_.ArgList[2], ui::InnermostRow(state_));
  progress_colour_ = ui::ReadColour(state_, state_.ArgList[3], ui::kMonochromeBright);
  if (state_.PromptFlag) {
    const int title_length = static_cast<int>(title.size());
    ui::OpenWindow(state_, progress_column_, progress_row_, title_length + 16, 3, progress_colour_);
    window_open_ = true;
    ui::PrintAt(state_, title, progress_column_ + 2, progress_row_ + 2, progress_colour_);
    name_column_ = progress_column_ + title_length + 3;
    state_.pc->Present();
  }
  state_.message.column = engine::ParseCoordinate(state_.ArgList[4], ui::InnermostColumn(state_));
  state_.message.row = engine::ParseCoordinate(state_.ArgList[5], ui::InnermostRow(state_));
  state_.message.colour =
      static_cast<int16_t>(ui::ReadColour(state_, state_.ArgList[6], ui::kMonochromeBright));

  failed_ = false;
  engine::ClearLastError(state_);
  platform::DosFindRecord record;
  const int found = engine::FindFirst(state_, PackedPath(), kArchiveMask, record);
  if (ErrorSeen()) {
    failed_ = true;
  } else {
    if (found != 0) engine::FatalOnLine(state_, "Compressed file not found on line ");
    volume_ = 1;
    packed_ = engine::OpenFile(state_, PackedPath(), platform::open_mode::kRead);
    if (ErrorSeen()) {
      failed_ = true;
    } else {
      if (packed_ < 0) packed_ = -1;  // nothing to read: the header test says not valid
      ReadHeader(first_header_);
      if (first_header_[0] != 0x00 || first_header_[1] != 0x5A || first_header_[2] != 0x00 ||
          first_header_[3] > kMaxVersion || first_header_[8] != volume_) {
        engine::FatalOnLine(state_, "Compressed file not valid on line ");
      }
      environment_segment_ = engine::AllocBlock(state_, kToolEnvironmentBytes);
      if (environment_segment_ == 0) {
        failed_ = true;
      } else {
        tool_environment_.assign(state_.pc->memory.Size(environment_segment_), 0);
        std::memcpy(tool_environment_.data(), kToolEnvironmentSeed.data(),
                    kToolEnvironmentSeed.size());
        state_.pc->env.Swap(&tool_environment_);
        sub_directory_.clear();
        if (!RecordLoop()) failed_ = true;
      }
    }
  }
  Finish();

  if (failed_) {
    if (state_.BeepFlag) ui::RingBell(state_);
    int16_t column = state_.message.column;
    int16_t row = state_.message.row;
    ui::MessageBox(state_, engine::Select(kFailureMessage, state_.LanguageId), column, row,
                   state_.message.colour);
  }
  if (window_open_) {
    window_open_ = false;
    ui::CloseWindow(state_);
  }
  state_.FailFlag = failed_ ? 1 : 0;
}

void Unpacker::Finish() {
  if (entry_open_) DropOutput();
  if (state_.pc->env.Swapped()) state_.pc->env.Swap(nullptr);
  if (environment_segment_ != 0) {
    engine::FreeBlock(state_, environment_segment_);
    environment_segment_ = 0;
  }
  if (packed_ >= 0) {
    engine::CloseFile(state_, packed_);
    packed_ = -1;
  }
}

bool Unpacker::RecordLoop() {
  for (;;) {
    engine::StopIfRequested(state_);
    uint8_t type = 0;
    if (packed_ >= 0) engine::ReadFile(state_, packed_, 1, &type);
    if (ErrorSeen()) return false;
    switch (type) {
      case kEntryHeader:
        if (!StartEntry()) return false;
        break;
      case kDataBlock:
        if (!CopyDataBlock()) return false;
        break;
      case kEndOfEntry:
        if (!EndEntry()) return false;
        break;
      case kDirectory:
        if (!EnterDirectory()) return false;
        break;
      case kEndOfVolume:
        if (!ChangeVolume()) return false;
        break;
      default:
        // The end of the container. An entry still open has lost its end record.
        if (entry_open_) {
          Log("the container ends inside " + entry_.target);
          return false;
        }
        return true;
    }
  }
}

bool Unpacker::StartEntry() {
  if (entry_open_) {
    Log("an entry header inside " + entry_.target);
    return false;
  }
  uint8_t length = 0;
  if (!ReadExact(&length, 1)) return false;
  std::string name(length, '\0');
  std::array<uint8_t, 13> data{};
  if (!ReadExact(name.data(), length) || !ReadExact(data.data(), data.size())) {
    Log("the container ends inside an entry header");
    return false;
  }
  if (!IsPlainName(name)) {
    Log("refused entry name \"" + name + "\"");
    return false;
  }
  if (data[12] > 1) {
    Log("entry " + name + ": unknown method " + std::to_string(data[12]));
    return false;
  }
  entry_ = Entry{};
  entry_.name = name;
  entry_.date = Word(&data[4]);
  entry_.time = Word(&data[6]);
  entry_.crc = DoubleWord(&data[8]);
  entry_.compressed = data[12] == 1;
  if (window_open_) {
    std::string cell = name.substr(0, 12);
    cell.resize(12, ' ');
    ui::PrintAt(state_, cell, name_column_, progress_row_ + 2, progress_colour_);
    state_.pc->Present();
  }
  entry_.target = TargetBase() + name;
  entry_.output = entry_.compressed ? TargetBase() + std::string(kTemporaryName) : entry_.target;
  return CreateOutput();
}

bool Unpacker::CreateOutput() {
  if (entry_.compressed) {
    // Always a fresh file: one left by an earlier run is removed, and a link in its place is
    // never written through.
    int handle = -1;
    int code = state_.pc->dos.CreateNew(entry_.output, 0, handle);
    if (code == platform::dos_error::kFileExists) {
      // By its one name: no search is needed for it.
      if (state_.pc->dos.DeleteFile(entry_.output) != 0 || ErrorSeen()) return false;
      code = state_.pc->dos.CreateNew(entry_.output, 0, handle);
    }
    if (code != 0 || ErrorSeen()) {
      if (code == platform::dos_error::kCriticalError)
        state_.LastError = platform::dos_error::kCriticalError;
      Log("cannot create " + entry_.output);
      return false;
    }
    entry_.handle = handle;
  } else {
    entry_.handle = engine::CreateFile(state_, entry_.output, 0);
    if (ErrorSeen() || entry_.handle < 0) {
      Log("cannot create " + entry_.output);
      return false;
    }
  }
  entry_open_ = true;
  return true;
}

void Unpacker::DropOutput() {
  engine::CloseFile(state_, entry_.handle);
  entry_open_ = false;
  engine::DeleteFiles(state_, entry_.output);
}

bool Unpacker::CopyDataBlock() {
  std::array<uint8_t, 4> length_bytes{};
  if (!ReadExact(length_bytes.data(), length_bytes.size())) {
    Log("the container ends inside a data block");
    return false;
  }
  const auto length = static_cast<int32_t>(DoubleWord(length_bytes.data()));
  if (!entry_open_ || length < 0) {
    Log(entry_open_ ? "a data block of negative length" : "a data block outside an entry");
    return false;
  }
  // The bytes move inside the host kernel in large steps: a step is what 2048-byte chunks
  // would do in a row, and what a full disk leaves is deleted either way.
  auto left = static_cast<uint32_t>(length);
  while (left != 0) {
    const uint32_t step = left < kHostStepBytes ? left : kHostStepBytes;
    left -= step;
    uint32_t read = 0, written = 0;
    int write_error = 0;
    const int read_error =
        state_.pc->dos.CopyData(packed_, entry_.handle, step, read, written, write_error);
    if (ErrorSeen() || read_error != 0 || write_error != 0) return false;
    if (read != step) {
      Log("the container ends inside the data of " + entry_.target);
      return false;
    }
    if (written != read) {
      Log("disk full writing " + entry_.output);
      DropOutput();
      return false;
    }
  }
  return true;
}

bool Unpacker::EndEntry() {
  if (!entry_open_) {
    Log("an end of entry outside an entry");
    return false;
  }
  if (!entry_.compressed) {
    // A stored entry is its own output: stamped through the handle it was written with, which
    // leaves it as a later open, stamp and close would, one path lookup cheaper.
    uint16_t date = entry_.date;
    uint16_t time = entry_.time;
    engine::FileDateTime(state_, entry_.handle, true, date, time);
  }
  engine::CloseFile(state_, entry_.handle);
  entry_open_ = false;
  if (ErrorSeen()) return false;
  if (!entry_.compressed) {
    Log(entry_.target);
    return true;
  }
  {
    const std::string& temporary = entry_.output;
    const ToolResult expanded = RunEmbeddedTool(state_, EmbeddedTool::kArchive,
                                                " " + temporary + " " + entry_.target + " /X/M");
    if (ErrorSeen()) return false;
    if (expanded.termination != 0 || expanded.exit_code != 0) {
      // What the tool wrote stays for whoever looks into the failure.
      Log("archive tool on " + entry_.target + " ended with " + std::to_string(expanded.exit_code));
      return false;
    }
    // One fixed name: no search needed to find it.
    if (state_.pc->dos.DeleteFile(temporary) != 0 || ErrorSeen()) return false;
    const ToolResult checked =
        RunEmbeddedTool(state_, EmbeddedTool::kCrc32, " " + entry_.target + " /E/M");
    if (ErrorSeen()) return false;
    bool bad = checked.termination != 0 || checked.exit_code != 0;
    if (!bad) {
      const auto value =
          static_cast<uint32_t>(engine::ReadNumber("&H" + engine::GetEnv(state_, "CRC")));
      bad = value != entry_.crc;
    }
    if (bad) {
      Log("CRC mismatch in " + entry_.target);
      engine::DeleteFiles(state_, entry_.target);
      return false;
    }
  }
  return SetDateTime();
}

bool Unpacker::SetDateTime() {
  const int handle = engine::OpenFile(state_, entry_.target, platform::open_mode::kRead);
  if (ErrorSeen()) return false;
  if (handle < 0) {
    Log("cannot open " + entry_.target + " to date it");
    return false;
  }
  uint16_t date = entry_.date;
  uint16_t time = entry_.time;
  engine::FileDateTime(state_, handle, true, date, time);
  engine::CloseFile(state_, handle);
  if (ErrorSeen()) return false;
  Log(entry_.target);
  return true;
}

bool Unpacker::EnterDirectory() {
  uint8_t length = 0;
  if (!ReadExact(&length, 1)) return false;
  std::string path(length, '\0');
  if (!ReadExact(path.data(), length)) {
    Log("the container ends inside a directory record");
    return false;
  }
  if (entry_open_ || !IsRelativeDirectory(path)) {
    Log("refused directory \"" + path + "\"");
    return false;
  }
  sub_directory_ = path;
  const std::string directory = TargetBase().substr(0, TargetBase().size() - 1);
  platform::DosFindRecord record;
  const int found = engine::FindFirst(state_, directory + "\\*.*", 0, record);
  if (ErrorSeen()) return false;
  if (found == kPathNotFound) {
    engine::MakeDir(state_, directory);
    if (state_.LastError != 0) {
      Log("cannot make " + directory);
      return false;
    }
  }
  return true;
}

bool Unpacker::ChangeVolume() {
  engine::CloseFile(state_, packed_);
  packed_ = -1;
  if (ErrorSeen()) return false;
  ++volume_;
  ++state_.DiskNumber;
  state_.CheckFile = name_;
  for (;;) {
    actions::PromptForDisk(state_);
    packed_ = engine::OpenFile(state_, PackedPath(), platform::open_mode::kRead);
    if (ErrorSeen()) return false;
    if (packed_ < 0) packed_ = -1;
    Header header;
    ReadHeader(header);
    if (ErrorSeen()) return false;
    if (std::equal(header.begin(), header.begin() + 8, first_header_.begin()) &&
        header[8] == volume_) {
      return true;
    }
    Log("diskette " + std::to_string(volume_) + " wanted; another was given");
    if (packed_ >= 0) engine::CloseFile(state_, packed_);
    packed_ = -1;
  }
}

}  // namespace

void HandleUnpack(State& state) {
  Unpacker unpacker(state);
  unpacker.Run();
}

}  // namespace unpack
