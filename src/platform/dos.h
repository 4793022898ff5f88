// Our stand-in for the DOS kernel: a table of 26 drives over host directories, DOS names and
// paths (CP437, 8.3, case-insensitive), file handles, directory search, free space. Every
// operation returns a DOS error code (0 = success); nothing above this layer sees a host path.
//
// Critical errors (a diskette drive without a diskette, a write to a write-protected diskette)
// never prompt: the operation fails with kCriticalError and the installed critical-error
// handler is called, which is how the installer's LastError gets 71.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive.h"

namespace platform {

// The search mask for plain files, read-only ones included: a search ignores the archive bit,
// and leaves out hidden, system and directory entries unless the mask names them.
inline constexpr uint8_t kPlainFilesMask = attr::kArchive;

// The 43-byte record that find-first / find-next fill. Bytes 0..20 are reserved: we keep our
// search state there.
struct DosFindRecord {
  std::array<uint8_t, 43> bytes{};

  uint8_t Attribute() const { return bytes[21]; }
  uint16_t Time() const { return static_cast<uint16_t>(bytes[22] | bytes[23] << 8); }
  uint16_t Date() const { return static_cast<uint16_t>(bytes[24] | bytes[25] << 8); }
  uint32_t Size() const {
    return static_cast<uint32_t>(bytes[26]) | static_cast<uint32_t>(bytes[27]) << 8 |
           static_cast<uint32_t>(bytes[28]) << 16 | static_cast<uint32_t>(bytes[29]) << 24;
  }
  // The 8.3 name at offset 30, up to the zero byte.
  std::string Name() const;
};

// One change a run made to a drive, as the kernel reports it to its observer (the log, the
// launcher's summary of where files went, an undo record), after the change succeeded.
struct DosChange {
  enum class Kind : uint8_t {
    kMakeDir,
    kRemoveDir,
    kCreate,   // a new file, or an existing one cut to nothing (`existed`)
    kWrite,    // the first write into an existing file opened for writing
    kReplace,  // `from` put in place of `path` in one step (`existed`: there was one)
    kRename,   // `from` renamed to `path`
    kDelete,
    kAttributes,  // `path`'s attributes set
    kDateTime,    // the date and time of the file `path` set through its handle
    kDiskette,    // no change of contents: diskette `medium` was put into the drive
  };
  Kind kind = Kind::kCreate;
  int drive0 = 0;    // 0 = A
  int medium = 0;    // the diskette, on a diskette drive; 0 on a fixed disk
  std::string path;  // the DOS path, "C:\DIR\FILE.TXT"
  std::string from;  // a rename's or replacement's old path
  bool existed = false;
};

// Where a change will fall on its medium, for a guard that keeps what the change would lose.
struct DosChangeSite {
  const Drive* medium = nullptr;
  // The entry as the medium's names from its root, joined by "/". A new entry's last name is
  // its DOS name (`entry_new`): the medium picks its own spelling when it makes it.
  std::string entry;
  bool entry_new = false;
  std::string from;  // a rename's or replacement's source, likewise (it is always there)
};

// Operations that tests can make fail (fault injection); see Dos::SetFaultHook.
enum class DosOp {
  kFindFirst,
  kFindNext,
  kDiskFree,
  kMakeDir,
  kRemoveDir,
  kChangeDir,
  kDelete,
  kRename,
  kReplace,
  kGetAttributes,
  kSetAttributes,
  kCreate,
  kOpen,
  kRead,
  kWrite,
  kClose,
  kGetFileTime,
  kSetFileTime,
};

class Dos {
 public:
  Dos();
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // ---- Configuration (the launcher and tests) ----
  // Letters are 'A'..'Z'. The kernel owns the media handed to it; which kind each is (a host
  // directory, an image) is the caller's choice.
  void MapFixedDisk(char letter, std::unique_ptr<Drive> medium);
  // A diskette drive holding these diskettes; `inserted` is the index of the one in the drive,
  // or -1 for none (the drive is then not ready).
  void MapDisketteDrive(char letter, std::vector<std::unique_ptr<Drive>> diskettes,
                        int inserted = 0);
  // One more diskette at the end of the drive's set (one the user made while a prompt waits).
  void AddDiskette(char letter, std::unique_ptr<Drive> diskette);
  // Puts diskette `index` into the drive (-1 takes it out). False when there is no such one.
  bool InsertDiskette(char letter, int index);
  int InsertedDiskette(char letter) const;
  int DisketteCount(char letter) const;
  void SetWriteProtected(char letter, bool on);
  // The drive reports this many bytes free at the start of the run, less what the run writes;
  // a write beyond it is short, as on a full disk.
  void SetCapacity(char letter, uint64_t free_bytes);
  void SetVolumeLabel(char letter, std::string label);
  // Called once per critical error, before the failing operation returns kCriticalError.
  void SetCriticalErrorHandler(std::function<void()> handler);
  // Why the last critical error happened ("write-protected", "drive not ready", ...).
  std::string_view LastCriticalReason() const;
  // Lets a test fail any operation: a non-zero result is returned as that operation's error
  // (kCriticalError also calls the critical-error handler). `dos_path` is empty for handle ops.
  void SetFaultHook(std::function<int(DosOp op, std::string_view dos_path)> hook);
  // Called with every change of a drive the run makes (see DosChange). May be empty.
  void SetChangeObserver(std::function<void(const DosChange& change)> observer);
  // Asked before each change of a drive with the change the observer will be told of (one call
  // per operation; `existed` as it will be reported): 0 lets it go ahead, any other code is the
  // operation's error and nothing is changed (kCriticalError calls the critical-error handler).
  void SetChangeGuard(std::function<int(const DosChange& change, const DosChangeSite& site)> guard);
  // The log line of a change, as --log writes it; empty for a kind the log leaves out.
  static std::string ChangeLogLine(const DosChange& change);

  // ---- Drives ----
  int CurrentDrive() const;      // 0 = A
  void SelectDrive(int drive0);  // ignored when out of range or absent, as DOS does
  // drive1: 1 = A, 0 = current. Counts above 2,147,483,647 are reported as 2,147,483,647.
  int DiskFreeSpace(int drive1, uint32_t& total_bytes, uint32_t& free_bytes, bool& invalid);
  int IsFixedDisk(int drive1) const;  // 1 fixed, 0 diskette or absent
  // The current directory of a drive (1 = A, 0 = current) without drive and leading "\".
  int CurrentDirectory(int drive1, std::string& dir) const;

  // ---- The host side, for host programs that work on the same drives ----
  struct HostDrive {
    char letter;
    bool diskette;
    std::string host_dir;    // the medium in the drive; empty for a diskette drive without one
    std::string host_image;  // the diskette image in the drive instead, when it is one
  };
  std::vector<HostDrive> HostDrives() const;
  // The host directory that the drive's current directory is (1 = A, 0 = current).
  int CurrentHostDirectory(int drive1, std::string& host_dir);

  // ---- Paths (DOS paths, CP437, at most 79 characters) ----
  int MakeDir(std::string_view path);
  int RemoveDir(std::string_view path);
  int ChangeDir(std::string_view path);
  int DeleteFile(std::string_view path);  // one file; no wildcards
  // A program's own scratch name cleared before it is made afresh: as DeleteFile, and a link
  // of that name that leads nowhere on the drive (dangling, or off it) goes too, as a name.
  // Such a link is no file to DOS: DeleteFile and searches do not see it.
  int DeleteScratchFile(std::string_view path);
  int RenameFile(std::string_view from, std::string_view to);  // fails when `to` exists
  // Renames over an existing file in one step, so that no moment exists at which neither file
  // is there; refuses (5) when `to` is read-only.
  int ReplaceFile(std::string_view from, std::string_view to);
  int GetAttributes(std::string_view path, uint8_t& attributes);
  // True when both names lead to one host file (a copy onto itself would truncate its source).
  bool SameFile(std::string_view a, std::string_view b);
  int SetAttributes(std::string_view path, uint8_t attributes);
  // Matches in byte order of their DOS names; "." and ".." first in a subdirectory.
  int FindFirst(std::string_view pattern, uint8_t mask, DosFindRecord& record);
  int FindNext(DosFindRecord& record);

  // ---- Handles ----
  int Create(std::string_view path, uint8_t attributes, int& handle);  // create or truncate
  // "Create new file": 80 when the name exists (a link included); never creates through a link.
  int CreateNew(std::string_view path, uint8_t attributes, int& handle);
  // Whether CreateNew of `path` would find nothing in its way: the directory there and
  // writable, no entry of that name (a link, a dangling one included), the medium writable.
  bool CouldCreateNew(std::string_view path);
  int Open(std::string_view path, int mode, int& handle);
  // done < count on a write means the disk is full.
  int Read(int handle, void* buffer, uint32_t count, uint32_t& done);
  int Write(int handle, const void* buffer, uint32_t count, uint32_t& done);
  // What Read of up to `count` bytes from `from` and then Write of them to `to` would do, with
  // the bytes moved inside the host kernel where it can (a copy needs no trip through the
  // caller's buffer). `read` and `written` are the two counts (written < read: the disk is
  // full); the result is the read's error, `write_error` the write's.
  int CopyData(int from, int to, uint32_t count, uint32_t& read, uint32_t& written,
               int& write_error);
  int Seek(int handle, int64_t offset, int whence, uint32_t& position);
  int Close(int handle);
  // The attributes of an open file, as GetAttributes gives them by name, without the lookup.
  int GetHandleAttributes(int handle, uint8_t& attributes);
  int GetFileDateTime(int handle, uint16_t& date, uint16_t& time);
  int SetFileDateTime(int handle, uint16_t date, uint16_t time);

 private:
  struct Impl;
  // `any_link`: a link is removed whatever it leads to.
  int DeleteEntry(std::string_view path, bool any_link);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
