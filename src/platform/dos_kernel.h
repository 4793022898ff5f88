// The DOS kernel's own state, shared by its files (dos.cpp: the drive table and configuration;
// dos_paths.cpp: DOS paths and the entries they name; dos_handles.cpp: file handles;
// dos_search.cpp: directory search). Nothing outside the kernel includes this.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/drive.h"

namespace platform {

namespace dos_kernel {

constexpr int kFirstHandle = 5;  // 0..4 are the standard devices in DOS
constexpr int kHandleCount = 20;
constexpr size_t kSearchSlots = 32;
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

using DirPtr = std::unique_ptr<DriveDirectory>;

struct DriveLetter {
  enum class Kind { kAbsent, kFixed, kDiskette } kind = Kind::kAbsent;
  std::vector<std::unique_ptr<Drive>> media;  // one for a fixed disk
  int inserted = -1;
  uint32_t media_serial = 0;  // changes with every diskette change
  bool write_protected = false;
  std::optional<uint64_t> capacity_bytes;
  uint64_t grown_bytes = 0;  // growth of files since the run began
  uint64_t freed_bytes = 0;  // bytes of deleted or truncated files
  std::string label;
  std::vector<std::string> current_dir;  // DOS names, folded
};

struct Handle {
  bool open = false;
  int drive = 0;
  int diskette = 0;  // the diskette it lives on, on a diskette drive
  std::unique_ptr<DriveFile> file;
  int mode = 0;
  uint64_t position = 0;
  uint64_t size = 0;
  bool modified = false;
  bool existed = false;  // opened, not created: a first write changes a user's file
  std::string dos_path;  // for the change observer
  std::string site;      // for the change guard: DosChangeSite::entry
  bool site_new = false;
};

struct SearchEntry {
  std::string dos_name;  // 8.3 with dot, folded
  std::string name;      // the drive's; empty for the label and the dot entries
  enum class Kind : uint8_t { kUnknown, kFile, kDirectory, kLabel, kDot } kind = Kind::kUnknown;
};

struct Search {
  bool in_use = false;
  uint32_t generation = 0;
  int drive = 0;
  uint32_t media_serial = 0;
  uint8_t mask = 0;
  DirPtr dir;  // the directory searched, kept open between calls
  std::vector<SearchEntry> entries;
};

// A DOS path after parsing: drive, canonical components (folded) and the final component as
// typed (case kept, cut to 8.3) for the exact-case match.
struct ParsedPath {
  int drive = 0;
  std::vector<std::string> parts;
  std::vector<std::string> typed;  // per component: as typed, cut to 8.3; "" when not typed
  bool trailing_separator = false;
};

// Whether a path names a directory (a bad name in it is then "path not found") or a file.
enum class PathOf { kDirectory, kFile };

// A path's final entry and the directory holding it, opened. `name` is the drive's name of
// the entry, "" when there is none.
struct Target {
  ParsedPath path;
  DirPtr parent;
  std::string name;
  std::string parent_site;  // the medium's names of the parent, "/"-joined, when a guard asks
};

}  // namespace dos_kernel

struct Dos::Impl {
  using DriveLetter = dos_kernel::DriveLetter;
  using Handle = dos_kernel::Handle;
  using Search = dos_kernel::Search;
  using SearchEntry = dos_kernel::SearchEntry;
  using ParsedPath = dos_kernel::ParsedPath;
  using PathOf = dos_kernel::PathOf;
  using Target = dos_kernel::Target;
  using DirPtr = dos_kernel::DirPtr;

  std::array<DriveLetter, 26> drives{};
  int current_drive = 2;
  std::array<Handle, dos_kernel::kHandleCount> handles{};
  std::array<Search, dos_kernel::kSearchSlots> searches{};
  uint32_t search_generation = 0;
  uint32_t media_counter = 0;
  std::function<void()> critical_handler;
  std::function<int(DosOp, std::string_view)> fault_hook;
  std::function<void(const DosChange&)> change_observer;
  std::function<int(const DosChange&, const DosChangeSite&)> change_guard;

  // What the last critical error was, for the log: the installer itself only sees 71.
  std::string_view critical_reason;

  int Critical(std::string_view reason = "drive not ready") {
    critical_reason = reason;
    if (critical_handler) critical_handler();
    return dos_error::kCriticalError;
  }

  // A drive's answer, with a failing medium reported as a critical error.
  int Checked(int e) {
    return e == dos_error::kCriticalError ? Critical("read or write fault") : e;
  }

  int Fault(DosOp op, std::string_view path) {
    if (!fault_hook) return 0;
    int code = fault_hook(op, path);
    if (code == dos_error::kCriticalError) return Critical();
    return code;
  }

  DosChange MakeChange(DosChange::Kind kind, int drive0, std::string path, std::string from,
                       bool existed) const {
    DosChange change;
    change.kind = kind;
    change.drive0 = drive0;
    change.medium =
        drives[drive0].kind == DriveLetter::Kind::kDiskette ? drives[drive0].inserted : 0;
    change.path = std::move(path);
    change.from = std::move(from);
    change.existed = existed;
    return change;
  }

  // Tells the observer of a change made on `drive0`'s medium now in the drive.
  void Changed(DosChange::Kind kind, int drive0, std::string path, std::string from = {},
               bool existed = false) {
    if (!change_observer) return;
    change_observer(MakeChange(kind, drive0, std::move(path), std::move(from), existed));
  }

  // The site of a target for the guard: its parent's names and its own (a new one's DOS name).
  static std::string SiteOf(const Target& t) {
    const std::string& last = t.name.empty() ? t.path.parts.back() : t.name;
    return t.parent_site.empty() ? last : t.parent_site + "/" + last;
  }

  int AskGuard(const DosChange& change, DosChangeSite& site) {
    const DriveLetter& d = drives[change.drive0];
    const int i = d.kind == DriveLetter::Kind::kDiskette ? d.inserted : 0;
    if (i >= 0 && i < static_cast<int>(d.media.size())) site.medium = d.media[i].get();
    int e = change_guard(change, site);
    if (e == dos_error::kCriticalError) return Critical("the undo record cannot be written");
    return e;
  }

  // Asks the guard before a change of the entry `t` (and `from`, a rename's source).
  int Guard(DosChange::Kind kind, const Target& t, const Target* from = nullptr,
            bool existed = false) {
    if (!change_guard) return 0;
    DosChangeSite site;
    site.entry = SiteOf(t);
    site.entry_new = t.name.empty();
    if (from) site.from = SiteOf(*from);
    return AskGuard(MakeChange(kind, t.path.drive, DosPath(t.path),
                               from ? DosPath(from->path) : std::string(), existed),
                    site);
  }

  // The same for a change made through an open handle.
  int Guard(DosChange::Kind kind, const Handle& h) {
    if (!change_guard) return 0;
    DosChangeSite site;
    site.entry = h.site;
    site.entry_new = h.site_new;
    return AskGuard(MakeChange(kind, h.drive, h.dos_path, {}, false), site);
  }

  bool Exists(int drive0) const {
    return drive0 >= 0 && drive0 < 26 && drives[drive0].kind != DriveLetter::Kind::kAbsent;
  }

  // The medium in the drive, or an error (15 absent, 71 not ready).
  int Medium(int drive0, Drive*& medium) {
    if (!Exists(drive0)) return dos_error::kInvalidDrive;
    const DriveLetter& d = drives[drive0];
    if (d.kind == DriveLetter::Kind::kDiskette) {
      if (d.inserted < 0 || d.inserted >= static_cast<int>(d.media.size())) return Critical();
      medium = d.media[d.inserted].get();
    } else {
      medium = d.media[0].get();
    }
    return 0;
  }

  int OpenRoot(int drive0, DirPtr& root) {
    Drive* medium = nullptr;
    if (int e = Medium(drive0, medium)) return e;
    if (int e = medium->OpenRoot(root)) {
      // A diskette whose directory went away reads like an unreadable disk.
      if (drives[drive0].kind == DriveLetter::Kind::kDiskette) return Critical();
      return Checked(e);
    }
    return 0;
  }

  // Configured so, or the medium is read-only by nature.
  bool WriteProtected(int drive0) {
    const DriveLetter& d = drives[drive0];
    if (d.write_protected) return true;
    int i = d.kind == DriveLetter::Kind::kDiskette ? d.inserted : 0;
    return i >= 0 && i < static_cast<int>(d.media.size()) && d.media[i]->IsReadOnlyMedia();
  }

  // What every change of a directory's entries checks last: the medium, then the directory.
  int CheckWritable(int drive0, DriveDirectory& dir) {
    if (WriteProtected(drive0)) return Critical("write-protected");
    if (!dir.Writable()) return dos_error::kAccessDenied;
    return 0;
  }

  std::string Label(int drive0) {
    const DriveLetter& d = drives[drive0];
    int i = d.kind == DriveLetter::Kind::kDiskette ? d.inserted : 0;
    if (i >= 0 && i < static_cast<int>(d.media.size())) {
      if (auto own = d.media[i]->VolumeLabel()) return *own;
    }
    return d.label;
  }

  uint64_t FreeBytes(const DriveLetter& d, uint64_t host_free) const {
    if (!d.capacity_bytes) return host_free;
    uint64_t have = *d.capacity_bytes + d.freed_bytes;
    return have > d.grown_bytes ? have - d.grown_bytes : 0;
  }

  void Freed(int drive0, uint64_t bytes) { drives[drive0].freed_bytes += bytes; }

  Handle* GetHandle(int handle) {
    if (handle < dos_kernel::kFirstHandle ||
        handle >= dos_kernel::kFirstHandle + dos_kernel::kHandleCount)
      return nullptr;
    Handle& h = handles[handle - dos_kernel::kFirstHandle];
    return h.open ? &h : nullptr;
  }

  bool HandleFree() const {
    return std::any_of(handles.begin(), handles.end(), [](const Handle& h) { return !h.open; });
  }

  // ---- Paths (dos_paths.cpp) ----
  // Parses drive, separators, "." and "..". `wildcards_last`: the final component may be a
  // pattern. Over-long paths and climbing above the root are refused with 3.
  int Parse(std::string_view path, bool wildcards_last, ParsedPath& out);
  std::string DosPath(int drive0, const std::vector<std::string>& parts, size_t count) const;
  std::string DosPath(const ParsedPath& p) const;
  // Opens the directory made of the first `count` components.
  // `site`, when given: the medium's names of the directories walked, "/"-joined.
  int OpenDir(const ParsedPath& p, size_t count, DirPtr& out, std::string* site = nullptr);
  // The parent directory of the final component and that component's entry.
  int OpenParent(Target& t);
  // A file's path parsed and its parent opened.
  int OpenFileParent(std::string_view path, Target& t);
  // A directory's path parsed (a bad name in it is "path not found") and its parent opened.
  int OpenDirParent(std::string_view path, Target& t);
  // The one guard of MakeDir, RemoveDir and DeleteFile: the path parsed as a directory's or a
  // file's, its parent opened, the entry judged by `check` (its own rules), then the medium and
  // the parent found writable.
  template <typename Check>
  int PrepareEntryChange(std::string_view path, PathOf kind, Target& t, Check&& check);
  // What rename and replace share: both names parsed and their parents opened on one drive.
  int PrepareRename(std::string_view from, std::string_view to, Target& f, Target& t);

  // ---- Handles (dos_handles.cpp) ----
  // A handle's file is reachable only while its diskette is the one in the drive.
  int MediumOf(const Handle& h);
  int NewHandle(int drive0, std::unique_ptr<DriveFile> file, int mode, int& handle,
                std::string dos_path = {}, bool existed = false, const Target* site = nullptr);
  // What create and create-new share: the file's path parsed, the attributes a file may have,
  // the parent opened; and afterwards the new file's handle given out and the change told.
  int PrepareCreate(std::string_view path, uint8_t attributes, Target& t);
  int HandOutCreated(Target& t, std::unique_ptr<DriveFile> file, int& handle, bool existed);
  // How much of a write of `count` bytes at the handle's position may go ahead, or why none
  // may: the handle's mode, its diskette, write protection; then the 4 GiB file limit and
  // the drive's space budget cut it short, as a full disk would.
  int PermitWrite(Handle& h, uint64_t count, uint64_t& allowed);
  // The handle's file has been written: a user's file opened for writing is reported once.
  void Modified(Handle& h);

  // ---- Search (dos_search.cpp) ----
  // A slot for a new search: a free one, else the oldest (its FindNext then reports 18).
  size_t NewSearchSlot();
  void EndSearch(Search& s);
  // Fills the record from the entries at index `next` on; 18 when none is left that passes the
  // mask. Attributes are read here, lazily, so a search costs one stat per entry it returns
  // (and one attribute read more where the drive must ask).
  int Advance(Search& s, DosFindRecord& record, uint32_t next);
};

}  // namespace platform
