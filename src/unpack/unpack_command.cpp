// The UNPACK command: the record loop over the volumes of a packed file, read through the
// container reader. A stored entry is written as its target, or as INSTALL.$$$ beside a file
// already there, which it replaces when complete; a compressed entry's data goes to INSTALL.$$$,
// is expanded by the archive tool (into the target, or beside a file already there) and proved
// by the CRC32 tool, whose result comes back through the tool environment.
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
#include "platform/dos_names.h"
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

constexpr uint32_t kHostStepBytes = 1 << 20;
// Records are read through this much of the packed file at a time; a data block starts with
// what is left of it.
constexpr uint32_t kReadAheadBytes = 32 * 1024;
// A compressed entry's data up to this size is held in memory for the archive tool, and
// INSTALL.$$$ is written only when the tool fails (it stays for whoever looks into it) or the
// target drive might not have held it: a file written and removed per entry is most of the
// cost of small entries, and on some file systems every create gets slower after thousands
// of removals. Above it, INSTALL.$$$ is written as the data comes.
constexpr size_t kMaxHeldBytes = 4 << 20;
// Free space beyond the held data before the tool may run without INSTALL.$$$ on the drive.
constexpr uint32_t kHeldSpareBytes = 64 * 1024;
constexpr uint32_t kToolEnvironmentBytes = 32;
constexpr std::string_view kToolEnvironmentSeed{"CRC=00000000\0\0\0", 15};
constexpr std::string_view kTemporaryName = "INSTALL.$$$";
// What a compressed entry is expanded into when its target exists.
constexpr std::string_view kExpandedName = "INSTALL.$$E";
// The UNPACK progress box puts its names one cell nearer the title than COPY's.
constexpr int kProgressNameGap = 3;
// The archive tool's exit code for a write that failed, a short one (a full disk) included.
constexpr int kToolWriteError = 16;

struct Entry {
  std::string name;
  uint16_t date = 0;
  uint16_t time = 0;
  uint32_t crc = 0;
  bool compressed = false;
  int handle = -1;
  bool held = false;       // the data is in Unpacker::held_, INSTALL.$$$ not made (yet)
  std::string target;      // full DOS name
  std::string output;      // the target, or INSTALL.$$$ beside it
  bool replacing = false;  // a file is there under the target's name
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

  // The packed file's bytes, through the read-ahead: its handle's position is where the
  // read-ahead ends.
  long ReadPacked(uint8_t* buffer, size_t count);
  void ClosePacked();
  void ReadHeader(container::Header& header);
  bool RecordLoop();
  bool StartEntry(const container::Record& record);
  bool IsInstallerFile(const std::string& target);
  bool CopyDataBlock(int32_t length);
  bool EndEntry();
  bool PutInPlace(const std::string& from);
  bool RemoveLeftover(const std::string& name);
  void RemoveAfterFailure(const std::string& name);
  bool EnterDirectory(const std::string& path);
  bool ChangeVolume();
  bool CreateOutput();
  bool WriteHeld();
  bool HeldFits();
  bool CreateFailed(int code, const std::string& name);
  bool SetDateTime(const std::string& name);
  void DropOutput();
  void Finish();

  State& state_;
  std::string name_;
  int packed_ = -1;
  std::vector<uint8_t> ahead_;
  size_t ahead_at_ = 0;
  bool packed_ended_ = false;
  const container::ByteSource source_ = [this](uint8_t* buffer, size_t count) {
    return ReadPacked(buffer, count);
  };
  int volume_ = 1;
  container::Header first_header_{};
  uint16_t environment_segment_ = 0;
  std::vector<uint8_t> tool_environment_;
  std::string sub_directory_;
  Entry entry_;
  bool entry_open_ = false;
  std::vector<uint8_t> held_;
  bool failed_ = false;
  ui::ProgressBox progress_;
  bool window_open_ = false;
};

long Unpacker::ReadPacked(uint8_t* buffer, size_t count) {
  if (packed_ < 0) return 0;
  if (ahead_at_ == ahead_.size()) {
    if (packed_ended_) return 0;  // a short read found the end
    ahead_.resize(kReadAheadBytes);
    ahead_at_ = 0;
    const int32_t got = engine::ReadFile(state_, packed_, kReadAheadBytes, ahead_.data());
    ahead_.resize(got > 0 ? static_cast<size_t>(got) : 0);
    if (ErrorSeen() || got < 0) return -1;
    packed_ended_ = ahead_.size() < kReadAheadBytes;
  }
  const size_t n = std::min(count, ahead_.size() - ahead_at_);
  std::memcpy(buffer, ahead_.data() + ahead_at_, n);
  ahead_at_ += n;
  return static_cast<long>(n);
}

void Unpacker::ClosePacked() {
  if (packed_ >= 0) engine::CloseFile(state_, packed_);
  packed_ = -1;
  ahead_.clear();
  ahead_at_ = 0;
  packed_ended_ = false;
}

void Unpacker::ReadHeader(container::Header& header) {
  // A file shorter than a header leaves zeros, which no header test takes.
  header.fill(0);
  (void)container::ReadExactly(source_, header.data(), header.size());
}

void Unpacker::Run() {
  const std::string_view title = engine::Select(kProgressTitle, state_.LanguageId);
  int16_t column = engine::ParseCoordinate(state_.ArgList[1], ui::InnermostColumn(state_));
  int16_t row = engine::ParseCoordinate(state_.ArgList[2], ui::InnermostRow(state_));
  const int colour = ui::ReadColour(state_, state_.ArgList[3], ui::kMonochromeBright);
  if (state_.PromptFlag) {
    progress_ = ui::OpenProgressBox(state_, title, column, row, colour, kProgressNameGap);
    window_open_ = true;
    state_.pc->Present();
  }
  state_.message.column = engine::ParseCoordinate(state_.ArgList[4], ui::InnermostColumn(state_));
  state_.message.row = engine::ParseCoordinate(state_.ArgList[5], ui::InnermostRow(state_));
  state_.message.colour =
      static_cast<int16_t>(ui::ReadColour(state_, state_.ArgList[6], ui::kMonochromeBright));

  failed_ = false;
  engine::ClearLastError(state_);
  platform::DosFindRecord record;
  const int found = engine::FindFirst(state_, PackedPath(), platform::kPlainFilesMask, record);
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
      if (!container::HeaderValid(first_header_, volume_)) {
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
    int16_t message_column = state_.message.column;
    int16_t message_row = state_.message.row;
    ui::MessageBox(state_, engine::Select(kFailureMessage, state_.LanguageId), message_column,
                   message_row, state_.message.colour);
  }
  if (window_open_) {
    window_open_ = false;
    ui::CloseProgressBox(state_);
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
  ClosePacked();
}

bool Unpacker::RecordLoop() {
  for (;;) {
    engine::StopIfRequested(state_);
    container::Record record;
    const container::Status status = container::ReadRecord(source_, record);
    if (ErrorSeen()) return false;
    switch (status) {
      case container::Status::kOk:
        break;
      case container::Status::kEnd:
        // Any other type, or none: the container is complete. An entry still open has lost its
        // end record.
        if (entry_open_) {
          Log("the container ends inside " + entry_.target);
          return false;
        }
        return true;
      case container::Status::kTruncated:
        Log(record.type == container::kEntryHeader ? "the container ends inside an entry header"
            : record.type == container::kDataBlock
                ? "the container ends inside a data block"
                : "the container ends inside a directory record");
        return false;
      default:
        Log(std::string(container::StatusText(status)) + " in " + PackedPath());
        return false;
    }
    bool done = false;
    switch (record.type) {
      case container::kEntryHeader:
        done = StartEntry(record);
        break;
      case container::kDataBlock:
        done = CopyDataBlock(record.length);
        break;
      case container::kEndOfEntry:
        done = EndEntry();
        break;
      case container::kDirectory:
        done = EnterDirectory(record.name);
        break;
      case container::kEndOfVolume:
        done = ChangeVolume();
        break;
    }
    if (!done) return false;
  }
}

bool Unpacker::StartEntry(const container::Record& record) {
  if (entry_open_) {
    Log("an entry header inside " + entry_.target);
    return false;
  }
  const std::string& name = record.name;
  if (!IsPlainName(name)) {
    Log("refused entry name \"" + name + "\"");
    return false;
  }
  if (record.entry.method > 1) {
    Log("entry " + name + ": unknown method " + std::to_string(record.entry.method));
    return false;
  }
  entry_ = Entry{};
  entry_.name = name;
  entry_.date = record.entry.date;
  entry_.time = record.entry.time;
  entry_.crc = record.entry.crc;
  entry_.compressed = record.entry.method == 1;
  if (window_open_) ui::ShowProgressName(state_, progress_, name);
  entry_.target = TargetBase() + name;
  return CreateOutput();
}

// The packed file being read and the script being run stay as they are, whatever an entry is
// called: replacing one of them would take the installation from under its own feet.
bool Unpacker::IsInstallerFile(const std::string& target) {
  platform::Dos& dos = state_.pc->dos;
  return dos.SameFile(target, PackedPath()) ||
         (!state_.ScriptPath.empty() && dos.SameFile(target, state_.ScriptPath));
}

bool Unpacker::CreateOutput() {
  platform::Dos& dos = state_.pc->dos;
  int handle = -1;
  if (!entry_.compressed) {
    // A new name is written in place (nothing there to keep, and no rename to pay for); the
    // create fails on any name that exists, a link included.
    const int code = dos.CreateNew(entry_.target, 0, handle);
    if (code == 0) {
      entry_.output = entry_.target;
      entry_.handle = handle;
      entry_open_ = true;
      return true;
    }
    if (code != platform::dos_error::kFileExists) return CreateFailed(code, entry_.target);
    entry_.replacing = true;
  } else {
    uint8_t attributes = 0;
    const int code = dos.GetAttributes(entry_.target, attributes);
    if (ErrorSeen()) return false;
    // Only a name that is not there may be expanded onto: one that cannot be looked at may be
    // a file, and the tool would write through it.
    if (code != 0 && code != platform::dos_error::kFileNotFound &&
        code != platform::dos_error::kPathNotFound) {
      return CreateFailed(code, entry_.target);
    }
    entry_.replacing = code == 0;
  }
  if (entry_.replacing && IsInstallerFile(entry_.target)) {
    Log("refused " + entry_.target + ": the installer is reading it");
    return false;
  }
  if (ErrorSeen()) return false;  // whether it is the installer's own file is not known
  // INSTALL.$$$ is always a fresh file: one left by an earlier run is removed, and a link in
  // its place is never written through. A file already there under the target's name stays
  // whole until the new one is complete.
  entry_.output = TargetBase() + std::string(kTemporaryName);
  if (entry_.compressed && dos.CouldCreateNew(entry_.output)) {
    // Held: INSTALL.$$$ is made only if it is to stay.
    entry_.held = true;
    held_.clear();
    entry_open_ = true;
    return true;
  }
  if (ErrorSeen()) return false;
  int code = dos.CreateNew(entry_.output, 0, handle);
  if (code == platform::dos_error::kFileExists) {
    // By its one name: no search is needed for it.
    if (dos.DeleteFile(entry_.output) != 0 || ErrorSeen()) return false;
    code = dos.CreateNew(entry_.output, 0, handle);
  }
  if (code != 0) return CreateFailed(code, entry_.output);
  entry_.handle = handle;
  entry_open_ = true;  // so that a failure from here on removes it
  return !ErrorSeen();
}

bool Unpacker::CreateFailed(int code, const std::string& name) {
  if (code == platform::dos_error::kCriticalError)
    state_.LastError = platform::dos_error::kCriticalError;
  Log("cannot create " + name);
  return false;
}

void Unpacker::DropOutput() {
  entry_open_ = false;
  if (entry_.held) {
    held_.clear();
    return;
  }
  engine::CloseFile(state_, entry_.handle);
  engine::DeleteFiles(state_, entry_.output);
}

// INSTALL.$$$ made fresh from the held data, which it takes over: the entry goes on as one
// written as it came. Fails as that write would have (a full disk logged and nothing left).
bool Unpacker::WriteHeld() {
  platform::Dos& dos = state_.pc->dos;
  int handle = -1;
  int code = dos.CreateNew(entry_.output, 0, handle);
  if (code == platform::dos_error::kFileExists) {
    if (dos.DeleteFile(entry_.output) != 0 || ErrorSeen()) return false;
    code = dos.CreateNew(entry_.output, 0, handle);
  }
  if (code != 0 || ErrorSeen()) return CreateFailed(code, entry_.output);
  entry_.held = false;
  entry_.handle = handle;
  const bool open = entry_open_;
  entry_open_ = true;
  const int32_t put =
      held_.empty()
          ? 0
          : engine::WriteFile(state_, handle, static_cast<uint32_t>(held_.size()), held_.data());
  const size_t size = held_.size();
  held_.clear();
  if (ErrorSeen() || put < 0) return false;
  if (static_cast<size_t>(put) != size) {
    Log("disk full writing " + entry_.target);
    DropOutput();
    return false;
  }
  entry_open_ = open;
  return true;
}

// Whether the target drive has room for the held data as INSTALL.$$$ and then some, so that
// the tool meets no full disk that INSTALL.$$$ would not have met first.
bool Unpacker::HeldFits() {
  const int drive1 =
      platform::dos_names::FoldChar(static_cast<uint8_t>(state_.TargetDrive[0])) - 'A' + 1;
  uint32_t total = 0, free = 0;
  bool invalid = false;
  engine::DiskFreeSpace(state_, drive1, total, free, invalid);
  return !invalid && !ErrorSeen() && free >= held_.size() + kHeldSpareBytes;
}

bool Unpacker::CopyDataBlock(int32_t length) {
  if (!entry_open_) {
    Log("a data block outside an entry");
    return false;
  }
  auto left = static_cast<uint32_t>(length);
  if (entry_.held && held_.size() + left > kMaxHeldBytes && !WriteHeld()) return false;
  if (entry_.held) {
    const size_t from_ahead = std::min<size_t>(left, ahead_.size() - ahead_at_);
    held_.insert(held_.end(), ahead_.begin() + static_cast<std::ptrdiff_t>(ahead_at_),
                 ahead_.begin() + static_cast<std::ptrdiff_t>(ahead_at_ + from_ahead));
    ahead_at_ += from_ahead;
    const size_t rest = left - from_ahead;
    if (rest == 0) return true;
    const size_t at = held_.size();
    held_.resize(at + rest);
    const int32_t got =
        engine::ReadFile(state_, packed_, static_cast<uint32_t>(rest), held_.data() + at);
    if (ErrorSeen() || got < 0) return false;
    if (static_cast<size_t>(got) != rest) {
      Log("the container ends inside the data of " + entry_.target);
      return false;
    }
    return true;
  }
  // First what the read-ahead holds: all of a small entry.
  if (ahead_at_ < ahead_.size() && left != 0) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(left, ahead_.size() - ahead_at_));
    const int32_t put = engine::WriteFile(state_, entry_.handle, n, ahead_.data() + ahead_at_);
    ahead_at_ += n;
    left -= n;
    if (ErrorSeen() || put < 0) return false;
    if (static_cast<uint32_t>(put) != n) {
      Log("disk full writing " + entry_.target);
      DropOutput();
      return false;
    }
  }
  // The rest moves inside the host kernel in large steps: a step is what 2048-byte chunks
  // would do in a row, and what a full disk leaves is deleted either way.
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
      Log("disk full writing " + entry_.target);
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
    // A stored entry is stamped through the handle it was written with, which leaves it as a
    // later open, stamp and close would, one path lookup cheaper.
    uint16_t date = entry_.date;
    uint16_t time = entry_.time;
    engine::FileDateTime(state_, entry_.handle, true, date, time);
  }
  if (entry_.held && !HeldFits()) {
    if (ErrorSeen() || !WriteHeld()) return false;
  }
  if (!entry_.held) engine::CloseFile(state_, entry_.handle);
  entry_open_ = false;
  if (ErrorSeen()) {
    // Our own temporary goes; a new target stays as far as it was written.
    if (entry_.output != entry_.target) RemoveAfterFailure(entry_.output);
    return false;
  }
  if (!entry_.compressed) {
    if (entry_.replacing) return PutInPlace(entry_.output);
    Log(entry_.target);
    return true;
  }
  // A file already there is expanded beside, not over: it stays whole until the new one has
  // been expanded, proved and dated.
  const std::string expanded =
      entry_.replacing ? TargetBase() + std::string(kExpandedName) : entry_.target;
  const std::string& temporary = entry_.output;
  if (entry_.replacing && !RemoveLeftover(expanded)) {
    if (!entry_.held) RemoveAfterFailure(temporary);
    return false;
  }
  const HeldFile held{temporary, held_};
  const ToolResult expansion =
      RunEmbeddedTool(state_, EmbeddedTool::kArchive, " " + temporary + " " + expanded + " /X/M",
                      entry_.held ? &held : nullptr);
  if (ErrorSeen()) {
    // A failing medium, not a failing stream: nothing to look into in our files, and a new
    // target cut short is no installed file.
    if (!entry_.held) RemoveAfterFailure(temporary);
    RemoveAfterFailure(expanded);
    return false;
  }
  if (expansion.termination != 0 || expansion.exit_code != 0) {
    Log("archive tool on " + entry_.target + " ended with " + std::to_string(expansion.exit_code));
    if (expansion.termination == 0 && expansion.exit_code == kToolWriteError) {
      // The disk is full: nothing of the entry is worth keeping, and keeping it keeps the disk
      // full.
      if (!entry_.held) state_.pc->dos.DeleteFile(temporary);
      engine::DeleteFiles(state_, expanded);
    } else if (entry_.held && WriteHeld()) {
      engine::CloseFile(state_, entry_.handle);
    }
    // Otherwise what the tool wrote stays for whoever looks into the failure.
    return false;
  }
  held_.clear();
  // One fixed name: no search needed to find it.
  // Beside a file that is there, the unproved expansion goes with any failure from here on.
  auto failed = [&] {
    if (entry_.replacing) RemoveAfterFailure(expanded);
    return false;
  };
  if (!entry_.held && (state_.pc->dos.DeleteFile(temporary) != 0 || ErrorSeen())) return failed();
  const ToolResult checked =
      RunEmbeddedTool(state_, EmbeddedTool::kCrc32, " " + expanded + " /E/M");
  if (ErrorSeen()) return failed();
  bool bad = checked.termination != 0 || checked.exit_code != 0;
  if (!bad) {
    const auto value =
        static_cast<uint32_t>(engine::ReadNumber("&H" + engine::GetEnv(state_, "CRC")));
    bad = value != entry_.crc;
  }
  if (bad) {
    Log("CRC mismatch in " + entry_.target);
    engine::DeleteFiles(state_, expanded);
    return false;
  }
  if (!SetDateTime(expanded)) return failed();
  return entry_.replacing ? PutInPlace(expanded) : true;
}

// Removes one of our temporaries after a failure, which stays the one that counts.
void Unpacker::RemoveAfterFailure(const std::string& name) {
  const int16_t error = state_.LastError;
  state_.pc->dos.DeleteFile(name);
  state_.LastError = error;
}

// Removes a file the installer left under one of its own names, by that name: a link there is
// removed as a name, never written through.
bool Unpacker::RemoveLeftover(const std::string& name) {
  const int code = state_.pc->dos.DeleteFile(name);
  if (ErrorSeen()) return false;
  if (code != 0 && code != platform::dos_error::kFileNotFound) {
    Log("cannot remove " + name);
    return false;
  }
  return true;
}

// The complete new file takes the target's place in one step: an old file of that name is
// there until then, and one that has further names (a hard link) keeps its content under them.
bool Unpacker::PutInPlace(const std::string& from) {
  engine::ReplaceFile(state_, from, entry_.target);
  if (ErrorSeen()) {
    Log("cannot replace " + entry_.target);
    RemoveAfterFailure(from);
    return false;
  }
  Log(entry_.target);
  return true;
}

bool Unpacker::SetDateTime(const std::string& name) {
  const int handle = engine::OpenFile(state_, name, platform::open_mode::kRead);
  if (ErrorSeen()) return false;
  if (handle < 0) {
    Log("cannot open " + name + " to date it");
    return false;
  }
  uint16_t date = entry_.date;
  uint16_t time = entry_.time;
  engine::FileDateTime(state_, handle, true, date, time);
  engine::CloseFile(state_, handle);
  if (ErrorSeen()) return false;
  if (!entry_.replacing) Log(entry_.target);
  return true;
}

bool Unpacker::EnterDirectory(const std::string& path) {
  // An empty path is the target directory itself.
  if (entry_open_ || !container::IsDirectoryRecordPath(path)) {
    Log("refused directory \"" + path + "\"");
    return false;
  }
  sub_directory_ = path;
  const std::string directory = TargetBase().substr(0, TargetBase().size() - 1);
  platform::DosFindRecord record;
  const int found = engine::FindFirst(state_, directory + "\\*.*", 0, record);
  if (ErrorSeen()) return false;
  if (found == platform::dos_error::kPathNotFound) {
    engine::MakeDir(state_, directory);
    if (state_.LastError != 0) {
      Log("cannot make " + directory);
      return false;
    }
  }
  return true;
}

bool Unpacker::ChangeVolume() {
  ClosePacked();
  if (ErrorSeen()) return false;
  ++volume_;
  ++state_.DiskNumber;
  state_.CheckFile = name_;
  for (;;) {
    actions::PromptForDisk(state_);
    packed_ = engine::OpenFile(state_, PackedPath(), platform::open_mode::kRead);
    if (ErrorSeen()) return false;
    if (packed_ < 0) packed_ = -1;
    container::Header header;
    ReadHeader(header);
    if (ErrorSeen()) return false;
    if (container::Continues(first_header_, header, volume_)) return true;
    Log("diskette " + std::to_string(volume_) + " wanted; another was given");
    ClosePacked();
  }
}

}  // namespace

void HandleUnpack(State& state) {
  Unpacker unpacker(state);
  unpacker.Run();
}

}  // namespace unpack
