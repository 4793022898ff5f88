// One medium as the DOS kernel sees it: a fixed disk, or one diskette of a diskette drive. The
// kernel parses DOS paths and walks them here one directory at a time, so a drive never sees a
// path: only an open directory and one name in it, either a DOS name (folded, 8.3) for what is
// to be made, or the drive's own name of an existing entry as Lookup or List gave it.
//
// Every operation returns a DOS error code (0 = success). dos_error::kCriticalError means the
// medium itself failed (a read error); the kernel reports it as a critical error. Attributes,
// dates and times are DOS ones.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace dos_error {
inline constexpr int kOk = 0;
inline constexpr int kInvalidFunction = 1;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kMemoryBlocksDestroyed = 7;  // what a refused allocation reports
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kInvalidMemoryBlock = 9;
inline constexpr int kInvalidDrive = 15;
inline constexpr int kCurrentDirectory = 16;
inline constexpr int kNotSameDevice = 17;
inline constexpr int kNoMoreFiles = 18;
inline constexpr int kDiskFull = 39;         // a short write, as the installer records it
inline constexpr int kFileAlreadyOpen = 55;  // a text-file number already in use
inline constexpr int kCriticalError = 71;    // what the installer's critical-error handler records
inline constexpr int kFileExists = 80;
}  // namespace dos_error

namespace attr {
inline constexpr uint8_t kReadOnly = 0x01;
inline constexpr uint8_t kHidden = 0x02;
inline constexpr uint8_t kSystem = 0x04;
inline constexpr uint8_t kVolumeLabel = 0x08;
inline constexpr uint8_t kDirectory = 0x10;
inline constexpr uint8_t kArchive = 0x20;
}  // namespace attr

// Access modes of an open.
namespace open_mode {
inline constexpr int kRead = 0;
inline constexpr int kWrite = 1;
inline constexpr int kReadWrite = 2;
}  // namespace open_mode

// What an entry is. From Stat without following, a link is `link` with kind kOther; following,
// `link` says the entry was one and the rest describes what it leads to.
struct EntryInfo {
  enum class Kind : uint8_t { kFile, kDirectory, kOther } kind = Kind::kOther;
  bool link = false;
  bool writable = false;  // not read-only
  uint64_t size_bytes = 0;
  uint64_t names = 1;  // names of the same file; its space comes back only with the last
  uint16_t date = 0x21;
  uint16_t time = 0;
  std::array<uint64_t, 2> identity{};  // equal for two names of one file
};

struct ListedEntry {
  std::string dos_spelling;                        // 8.3, case kept
  std::string name;                                // the drive's own name of the entry
  EntryInfo::Kind kind = EntryInfo::Kind::kOther;  // kOther: not known without a Stat
};

// An open file. Positions are the kernel's; the file has none of its own.
class DriveFile {
 public:
  virtual ~DriveFile() = default;
  virtual uint64_t SizeBytes() = 0;
  virtual int Read(uint64_t position, void* buffer, uint32_t count, uint32_t& done) = 0;
  // `done` < count without an error when the medium is full. `done` counts what was written
  // before an error too.
  virtual int Write(uint64_t position, const void* buffer, uint32_t count, uint32_t& done) = 0;
  virtual int Truncate(uint64_t size_bytes) = 0;
  virtual int GetDateTime(uint16_t& date, uint16_t& time) = 0;
  // Kept until the file is closed, whatever is written after.
  virtual int SetDateTime(uint16_t date, uint16_t time) = 0;
  // The last updates of a close: the date set, the archive bit when `modified`.
  virtual void Finish(bool modified) = 0;
  // Lets the file go, after Finish; an error says that what was written may be lost. A medium
  // that writes through has nothing to report.
  virtual int Close() { return 0; }
  // The file's DOS attributes, as a directory gives them for its name.
  virtual int Attributes(uint8_t& attributes) = 0;
  // Copies `count` bytes at `position` to `target` at `target_position` without a trip through
  // the caller, where the medium can; kInvalidFunction when it cannot (the kernel then copies
  // through a buffer). `done` < count without an error: the target is full or this file ended.
  virtual int CopyTo(DriveFile& target, uint64_t position, uint64_t target_position, uint64_t count,
                     uint64_t& done) = 0;
};

class DriveDirectory {
 public:
  virtual ~DriveDirectory() = default;

  // The entry that the DOS name `dos_name` (folded) means into `name`, "" when none. `typed`:
  // the name as typed, cut to 8.3, for an exact-case match; "" when not typed. A directory
  // that cannot be read is an error (kCriticalError for a failing medium), never "none".
  virtual int Lookup(const std::string& dos_name, const std::string& typed, std::string& name) = 0;
  // kPathNotFound only when there is no such directory; a failing medium is kCriticalError.
  virtual int OpenDirectory(const std::string& name, std::unique_ptr<DriveDirectory>& out) = 0;
  // A walk's shortcut: of the directories `typed[first]`, `typed[first + 1]`, ... (each below
  // the one before, at most `count`), as many in a row as the drive can open at once, each
  // exactly what Lookup and OpenDirectory would give; how many into `out` (0: none, `out`
  // untouched). `site`, when given, takes their names as the walk adds them.
  virtual size_t OpenDirectories(const std::vector<std::string>& /*typed*/, size_t /*first*/,
                                 size_t /*count*/, std::unique_ptr<DriveDirectory>& /*out*/,
                                 std::string* /*site*/) {
    return 0;
  }
  // Every entry with an 8.3 spelling, in no particular order; "." and ".." are not entries.
  // All or an error: a listing cut short by a read error is kCriticalError, never a short one.
  virtual int List(std::vector<ListedEntry>& entries) = 0;
  // False when the entry is gone or, following, leads off the drive or nowhere.
  virtual bool Stat(const std::string& name, bool follow, EntryInfo& info) = 0;
  // The directory's own date (its "." entry; the volume label's for the root).
  virtual bool DateTime(uint16_t& date, uint16_t& time) = 0;
  // `info` from a following Stat. `listed`: the entry came from List on this directory.
  virtual uint8_t Attributes(const std::string& name, const EntryInfo& info, bool listed) = 0;
  virtual int SetAttributes(const std::string& name, uint8_t attributes) = 0;
  // New entries may be made here and entries removed.
  virtual bool Writable() = 0;
  virtual bool FreeSpace(uint64_t& total_bytes, uint64_t& free_bytes) = 0;

  // A new file; kFileExists when the name exists by then (any entry: nothing is created
  // through a link).
  virtual int CreateNew(const std::string& dos_name, uint8_t attributes,
                        std::unique_ptr<DriveFile>& file) = 0;
  // An existing regular, writable file cut to nothing and given `attributes`; `freed_bytes`:
  // the space that came back.
  virtual int Rewrite(const std::string& name, uint8_t attributes, std::unique_ptr<DriveFile>& file,
                      uint64_t& freed_bytes) = 0;
  // `access`: open_mode::kRead, kWrite or kReadWrite.
  virtual int Open(const std::string& name, int access, std::unique_ptr<DriveFile>& file) = 0;
  virtual int MakeDirectory(const std::string& dos_name) = 0;
  virtual int RemoveDirectory(const std::string& name) = 0;
  virtual int Unlink(const std::string& name) = 0;
  // Moves the entry `name` into `to` (a directory of the same drive) as the entry `target`
  // there, or as the new name `dos_name` when `target` is "". `replace`: what has that name
  // in `to` may be replaced, in one step.
  virtual int Rename(const std::string& name, DriveDirectory& to, const std::string& target,
                     const std::string& dos_name, bool replace) = 0;
  // What a replacement needs to survive a power loss: the new file's data on the medium
  // before it is renamed over the old one (SyncFile), and the directory's entries after
  // (Sync). A medium that writes through has nothing to do.
  virtual int SyncFile(const std::string& name) = 0;
  virtual int Sync() = 0;
};

class Drive {
 public:
  virtual ~Drive() = default;
  virtual int OpenRoot(std::unique_ptr<DriveDirectory>& root) = 0;
  // The medium's own label; none when the drive letter's configured one applies.
  virtual std::optional<std::string> VolumeLabel() = 0;
  // Write-protected by its nature, beyond what the configuration says.
  virtual bool IsReadOnlyMedia() = 0;
  // The host directory the medium is, for host programs that work on the same files (a
  // command interpreter); none for a medium that is no host directory.
  virtual std::optional<std::string> HostDirectoryPath() const = 0;
  // The host file the medium is read from, for host programs that mount the same diskette
  // image themselves; none for a medium that is no image.
  virtual std::optional<std::string> HostImagePath() const { return std::nullopt; }
};

}  // namespace platform
