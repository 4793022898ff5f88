// The DOS kernel: drive letters, DOS paths (parsed here, then walked one directory at a time
// through the medium's Drive), current directories, handles, search slots, critical errors and
// the space budget of a drive. A drive letter is absent, a fixed disk (one medium) or a
// diskette drive (an ordered set of media, one inserted or none); nothing here touches the host.
#include "platform/dos.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/dos_names.h"
#include "platform/drive.h"

namespace platform {

namespace de = dos_error;

std::string DosFindRecord::Name() const {
  std::string name;
  for (size_t i = 30; i < bytes.size() && bytes[i] != 0; ++i) name += static_cast<char>(bytes[i]);
  return name;
}

namespace {

constexpr size_t kMaxPathChars = 79;
constexpr int kFirstHandle = 5;  // 0..4 are the standard devices in DOS
constexpr int kHandleCount = 20;
constexpr size_t kSearchSlots = 32;
constexpr uint64_t kReportLimit = 2147483647;  // the partition limit of the era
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
};

void PutU16(std::array<uint8_t, 43>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(std::array<uint8_t, 43>& b, size_t at, uint32_t v) {
  PutU16(b, at, v & 0xFFFF);
  PutU16(b, at + 2, v >> 16);
}

uint32_t GetU32(const std::array<uint8_t, 43>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

struct Dos::Impl {
  std::array<DriveLetter, 26> drives{};
  int current_drive = 2;
  std::array<Handle, kHandleCount> handles{};
  std::array<Search, kSearchSlots> searches{};
  uint32_t search_generation = 0;
  uint32_t media_counter = 0;
  std::function<void()> critical_handler;
  std::function<int(DosOp, std::string_view)> fault_hook;
  std::function<void(std::string_view, std::string_view)> change_log;

  // What the last critical error was, for the log: the installer itself only sees 71.
  std::string_view critical_reason;

  int Critical(std::string_view reason = "drive not ready") {
    critical_reason = reason;
    if (critical_handler) critical_handler();
    return de::kCriticalError;
  }

  // A drive's answer, with a failing medium reported as a critical error.
  int Checked(int e) { return e == de::kCriticalError ? Critical("read or write fault") : e; }

  int Fault(DosOp op, std::string_view path) {
    if (!fault_hook) return 0;
    int code = fault_hook(op, path);
    if (code == de::kCriticalError) return Critical();
    return code;
  }

  void LogChange(std::string_view what, const std::string& dos_path) {
    if (change_log) change_log(what, dos_path);
  }

  bool Exists(int drive0) const {
    return drive0 >= 0 && drive0 < 26 && drives[drive0].kind != DriveLetter::Kind::kAbsent;
  }

  // The medium in the drive, or an error (15 absent, 71 not ready).
  int Medium(int drive0, Drive*& medium) {
    if (!Exists(drive0)) return de::kInvalidDrive;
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
    if (!dir.Writable()) return de::kAccessDenied;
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

  // Parses drive, separators, "." and "..". `wildcards_last`: the final component may be a
  // pattern. Over-long paths and climbing above the root are refused with 3.
  int Parse(std::string_view path, bool wildcards_last, ParsedPath& out) {
    if (path.size() > kMaxPathChars) return de::kPathNotFound;
    out = ParsedPath{};
    out.drive = current_drive;
    if (path.size() >= 2 && path[1] == ':') {
      auto letter = static_cast<uint8_t>(dos_names::FoldChar(static_cast<uint8_t>(path[0])));
      if (letter < 'A' || letter > 'Z') return de::kInvalidDrive;
      out.drive = letter - 'A';
      path.remove_prefix(2);
    }
    if (!Exists(out.drive)) return de::kInvalidDrive;
    if (path.empty()) out.trailing_separator = true;  // "C:" names a directory, not a file
    bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
    if (!absolute) {
      out.parts = drives[out.drive].current_dir;
      out.typed.assign(out.parts.size(), std::string());
    }
    if (absolute) path.remove_prefix(1);
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '\\' || path[i] == '/') {
        pieces.push_back(path.substr(start, i - start));
        start = i + 1;
      }
    }
    if (!path.empty() && pieces.back().empty()) {
      out.trailing_separator = true;
      pieces.pop_back();
    }
    if (path.empty()) pieces.clear();
    for (size_t i = 0; i < pieces.size(); ++i) {
      std::string_view piece = pieces[i];
      bool last = i + 1 == pieces.size();
      if (piece.empty()) return de::kPathNotFound;
      if (piece == ".") continue;
      if (piece == "..") {
        if (out.parts.empty()) return de::kPathNotFound;  // never above the root
        out.parts.pop_back();
        out.typed.pop_back();
        continue;
      }
      auto name = dos_names::TypedShortName(piece, last && wildcards_last);
      if (!name) return last ? de::kFileNotFound : de::kPathNotFound;
      out.parts.push_back(*name);
      // The typed spelling, cut like the name, for the exact-case match.
      size_t dot = piece.find('.');
      std::string typed(piece.substr(0, std::min<size_t>(dot, 8)));
      if (dot != std::string_view::npos && dot + 1 < piece.size()) {
        typed += '.';
        typed += piece.substr(dot + 1, 3);
      }
      out.typed.push_back(std::move(typed));
    }
    return 0;
  }

  std::string DosPath(int drive0, const std::vector<std::string>& parts, size_t count) const {
    std::string out(1, static_cast<char>('A' + drive0));
    out += ":\\";
    for (size_t i = 0; i < count; ++i) {
      if (i) out += '\\';
      out += parts[i];
    }
    return out;
  }

  std::string DosPath(const ParsedPath& p) const {
    return DosPath(p.drive, p.parts, p.parts.size());
  }

  // Opens the directory made of the first `count` components.
  int OpenDir(const ParsedPath& p, size_t count, DirPtr& out) {
    if (int e = OpenRoot(p.drive, out)) return e;
    for (size_t i = 0; i < count; ++i) {
      std::string name = out->Lookup(p.parts[i], p.typed[i]);
      if (name.empty()) return de::kPathNotFound;
      DirPtr child;
      if (int e = out->OpenDirectory(name, child)) return Checked(e);
      out = std::move(child);
    }
    return 0;
  }

  // The parent directory of the final component and that component's entry.
  int OpenParent(Target& t) {
    if (t.path.parts.empty()) return de::kPathNotFound;
    if (int e = OpenDir(t.path, t.path.parts.size() - 1, t.parent)) return e;
    t.name = t.parent->Lookup(t.path.parts.back(), t.path.typed.back());
    return 0;
  }

  // A file's path parsed and its parent opened.
  int OpenFileParent(std::string_view path, Target& t) {
    if (int e = Parse(path, false, t.path)) return e;
    if (t.path.trailing_separator) return de::kPathNotFound;
    return OpenParent(t);
  }

  // A directory's path parsed (a bad name in it is "path not found") and its parent opened.
  int OpenDirParent(std::string_view path, Target& t) {
    if (int e = Parse(path, false, t.path)) return e == de::kFileNotFound ? de::kPathNotFound : e;
    return OpenParent(t);
  }

  // The one guard of MakeDir, RemoveDir and DeleteFile: the path parsed as a directory's or a
  // file's, its parent opened, the entry judged by `check` (its own rules), then the medium and
  // the parent found writable.
  template <typename Check>
  int PrepareEntryChange(std::string_view path, PathOf kind, Target& t, Check&& check) {
    if (int e = kind == PathOf::kDirectory ? OpenDirParent(path, t) : OpenFileParent(path, t)) {
      return e;
    }
    if (int e = check()) return e;
    return CheckWritable(t.path.drive, *t.parent);
  }

  // What rename and replace share: both names parsed and their parents opened on one drive.
  int PrepareRename(std::string_view from, std::string_view to, Target& f, Target& t) {
    if (int e = Parse(from, false, f.path)) return e;
    if (int e = Parse(to, false, t.path)) return e == de::kFileNotFound ? de::kPathNotFound : e;
    if (f.path.drive != t.path.drive) return de::kNotSameDevice;
    if (f.path.trailing_separator || t.path.trailing_separator) return de::kPathNotFound;
    if (int e = OpenParent(f)) return e;
    if (f.name.empty()) return de::kFileNotFound;
    if (int e = OpenParent(t)) return e;
    if (WriteProtected(f.path.drive)) return Critical("write-protected");
    if (!f.parent->Writable() || !t.parent->Writable()) return de::kAccessDenied;
    return 0;
  }

  uint64_t FreeBytes(const DriveLetter& d, uint64_t host_free) const {
    if (!d.capacity_bytes) return host_free;
    uint64_t have = *d.capacity_bytes + d.freed_bytes;
    return have > d.grown_bytes ? have - d.grown_bytes : 0;
  }

  void Freed(int drive0, uint64_t bytes) { drives[drive0].freed_bytes += bytes; }

  Handle* GetHandle(int handle) {
    if (handle < kFirstHandle || handle >= kFirstHandle + kHandleCount) return nullptr;
    Handle& h = handles[handle - kFirstHandle];
    return h.open ? &h : nullptr;
  }

  bool HandleFree() const {
    return std::any_of(handles.begin(), handles.end(), [](const Handle& h) { return !h.open; });
  }

  // A handle's file is reachable only while its diskette is the one in the drive.
  int MediumOf(const Handle& h) {
    const DriveLetter& d = drives[h.drive];
    if (d.kind == DriveLetter::Kind::kDiskette && d.inserted != h.diskette) {
      return Critical("diskette changed");
    }
    return 0;
  }

  int NewHandle(int drive0, std::unique_ptr<DriveFile> file, int mode, int& handle) {
    for (int i = 0; i < kHandleCount; ++i) {
      if (handles[i].open) continue;
      Handle& h = handles[i];
      h = Handle{};
      h.open = true;
      h.drive = drive0;
      h.diskette = drives[drive0].inserted;
      h.mode = mode;
      h.size = file->SizeBytes();
      h.file = std::move(file);
      handle = i + kFirstHandle;
      return 0;
    }
    return de::kTooManyOpenFiles;
  }

  // A slot for a new search: a free one, else the oldest (its FindNext then reports 18).
  size_t NewSearchSlot() {
    size_t oldest = 0;
    for (size_t i = 0; i < searches.size(); ++i) {
      if (!searches[i].in_use) return i;
      if (searches[i].generation < searches[oldest].generation) oldest = i;
    }
    return oldest;
  }

  void EndSearch(Search& s) {
    s.in_use = false;
    s.entries.clear();
    s.entries.shrink_to_fit();
    s.dir.reset();
  }

  // Fills the record from the entries at index `next` on; 18 when none is left that passes the
  // mask. Attributes are read here, lazily, so a search costs one stat per entry it returns
  // (and one attribute read more where the drive must ask).
  int Advance(Search& s, DosFindRecord& record, uint32_t next) {
    DriveDirectory& dir = *s.dir;
    while (next < s.entries.size()) {
      const SearchEntry& e = s.entries[next++];
      uint8_t a = 0;
      uint32_t size = 0;
      uint16_t date = 0x21, time = 0;
      if (e.kind == SearchEntry::Kind::kLabel) {
        a = attr::kVolumeLabel;
        dir.DateTime(date, time);  // the label lives in the root, the one searched
      } else if (e.kind == SearchEntry::Kind::kDot) {
        a = attr::kDirectory;
        dir.DateTime(date, time);
      } else {
        EntryInfo info;
        if (!dir.Stat(e.name, true, info)) continue;         // gone, or off the drive
        if (info.kind == EntryInfo::Kind::kOther) continue;  // devices, sockets
        a = dir.Attributes(e.name, info, true);
        uint8_t special = a & (attr::kHidden | attr::kSystem | attr::kDirectory);
        if (special & ~s.mask) continue;
        if (s.mask == attr::kVolumeLabel) continue;
        date = info.date;
        time = info.time;
        size = info.kind == EntryInfo::Kind::kDirectory
                   ? 0
                   : static_cast<uint32_t>(std::min<uint64_t>(info.size_bytes, kMaxFileSize));
      }
      record.bytes[21] = a;
      PutU16(record.bytes, 22, time);
      PutU16(record.bytes, 24, date);
      PutU32(record.bytes, 26, size);
      std::fill(record.bytes.begin() + 30, record.bytes.end(), 0);
      std::memcpy(record.bytes.data() + 30, e.dos_name.data(),
                  std::min<size_t>(e.dos_name.size(), 12));
      PutU32(record.bytes, 6, next);
      return 0;
    }
    EndSearch(s);
    return de::kNoMoreFiles;
  }
};

Dos::Dos() : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < 26; ++i) impl_->drives[i].label = std::string("DRIVE_") + char('A' + i);
}

Dos::~Dos() = default;

// ---- Configuration ----

namespace {
int Index(char letter) {
  auto c = static_cast<uint8_t>(dos_names::FoldChar(static_cast<uint8_t>(letter)));
  return (c >= 'A' && c <= 'Z') ? c - 'A' : -1;
}
}  // namespace

void Dos::MapFixedDisk(char letter, std::unique_ptr<Drive> medium) {
  int i = Index(letter);
  if (i < 0 || !medium) return;
  DriveLetter& d = impl_->drives[i];
  d.kind = DriveLetter::Kind::kFixed;
  d.media.clear();
  d.media.push_back(std::move(medium));
  d.inserted = 0;
  d.current_dir.clear();
  d.media_serial = ++impl_->media_counter;
}

void Dos::MapDisketteDrive(char letter, std::vector<std::unique_ptr<Drive>> diskettes,
                           int inserted) {
  int i = Index(letter);
  if (i < 0) return;
  DriveLetter& d = impl_->drives[i];
  d.kind = DriveLetter::Kind::kDiskette;
  d.media = std::move(diskettes);
  std::erase(d.media, nullptr);
  d.inserted = (inserted >= 0 && inserted < static_cast<int>(d.media.size())) ? inserted : -1;
  d.current_dir.clear();
  d.media_serial = ++impl_->media_counter;
}

bool Dos::InsertDiskette(char letter, int index) {
  int i = Index(letter);
  if (i < 0) return false;
  DriveLetter& d = impl_->drives[i];
  if (d.kind != DriveLetter::Kind::kDiskette) return false;
  if (index < -1 || index >= static_cast<int>(d.media.size())) return false;
  if (index >= 0 && index != d.inserted) {
    impl_->LogChange("diskette",
                     std::to_string(index + 1) + " in drive " + static_cast<char>('A' + i) + ":");
  }
  d.inserted = index;
  d.current_dir.clear();  // a new medium starts at its root
  d.media_serial = ++impl_->media_counter;
  return true;
}

int Dos::InsertedDiskette(char letter) const {
  int i = Index(letter);
  return i < 0 ? -1 : impl_->drives[i].inserted;
}

int Dos::DisketteCount(char letter) const {
  int i = Index(letter);
  if (i < 0 || impl_->drives[i].kind != DriveLetter::Kind::kDiskette) return 0;
  return static_cast<int>(impl_->drives[i].media.size());
}

void Dos::SetWriteProtected(char letter, bool on) {
  int i = Index(letter);
  if (i >= 0) impl_->drives[i].write_protected = on;
}

void Dos::SetCapacity(char letter, uint64_t free_bytes) {
  int i = Index(letter);
  if (i < 0) return;
  DriveLetter& d = impl_->drives[i];
  d.capacity_bytes = free_bytes;
  d.grown_bytes = 0;
  d.freed_bytes = 0;
}

void Dos::SetVolumeLabel(char letter, std::string label) {
  int i = Index(letter);
  if (i >= 0) impl_->drives[i].label = std::move(label);
}

std::string_view Dos::LastCriticalReason() const {
  return impl_->critical_reason;
}

void Dos::SetCriticalErrorHandler(std::function<void()> handler) {
  impl_->critical_handler = std::move(handler);
}

void Dos::SetFaultHook(std::function<int(DosOp op, std::string_view dos_path)> hook) {
  impl_->fault_hook = std::move(hook);
}

void Dos::SetChangeLog(std::function<void(std::string_view, std::string_view)> log) {
  impl_->change_log = std::move(log);
}

// ---- Drives ----

int Dos::CurrentDrive() const {
  return impl_->current_drive;
}

void Dos::SelectDrive(int drive0) {
  if (impl_->Exists(drive0)) impl_->current_drive = drive0;
}

int Dos::DiskFreeSpace(int drive1, uint32_t& total_bytes, uint32_t& free_bytes, bool& invalid) {
  int drive0 = drive1 == 0 ? impl_->current_drive : drive1 - 1;
  invalid = false;
  if (int e = impl_->Fault(DosOp::kDiskFree, {})) {
    invalid = true;
    return e;
  }
  if (!impl_->Exists(drive0)) {
    invalid = true;
    return de::kInvalidDrive;
  }
  DirPtr root;
  if (int e = impl_->OpenRoot(drive0, root)) {
    invalid = true;  // DOS answers FFFFh after the critical error was ignored
    return e;
  }
  uint64_t host_total = 0, host_free = 0;
  if (!root->FreeSpace(host_total, host_free)) {
    invalid = true;
    return de::kInvalidDrive;
  }
  const DriveLetter& d = impl_->drives[drive0];
  uint64_t free64 = impl_->FreeBytes(d, host_free);
  uint64_t total64 = d.capacity_bytes ? std::max(*d.capacity_bytes + d.freed_bytes, free64)
                                      : std::max(host_total, free64);
  total_bytes = static_cast<uint32_t>(std::min(total64, kReportLimit));
  free_bytes = static_cast<uint32_t>(std::min(free64, kReportLimit));
  return 0;
}

int Dos::IsFixedDisk(int drive1) const {
  int drive0 = drive1 == 0 ? impl_->current_drive : drive1 - 1;
  if (!impl_->Exists(drive0)) return 0;
  const DriveLetter& d = impl_->drives[drive0];
  // An empty diskette drive has no media byte to read: a critical error, then "not fixed".
  if (d.kind == DriveLetter::Kind::kDiskette && d.inserted < 0) impl_->Critical();
  return d.kind == DriveLetter::Kind::kFixed ? 1 : 0;
}

int Dos::CurrentDirectory(int drive1, std::string& dir) const {
  int drive0 = drive1 == 0 ? impl_->current_drive : drive1 - 1;
  if (!impl_->Exists(drive0)) return de::kInvalidDrive;
  dir.clear();
  for (const auto& part : impl_->drives[drive0].current_dir) {
    if (!dir.empty()) dir += '\\';
    dir += part;
  }
  return 0;
}

std::vector<Dos::HostDrive> Dos::HostDrives() const {
  std::vector<HostDrive> out;
  for (int drive0 = 0; drive0 < 26; ++drive0) {
    const DriveLetter& d = impl_->drives[drive0];
    if (d.kind == DriveLetter::Kind::kAbsent) continue;
    HostDrive h{static_cast<char>('A' + drive0), d.kind == DriveLetter::Kind::kDiskette, {}};
    const int medium = d.kind == DriveLetter::Kind::kFixed ? 0 : d.inserted;
    if (medium >= 0 && medium < static_cast<int>(d.media.size())) {
      h.host_dir = d.media[medium]->HostDirectoryPath().value_or(std::string());
    }
    out.push_back(std::move(h));
  }
  return out;
}

int Dos::CurrentHostDirectory(int drive1, std::string& host_dir) {
  const int drive0 = drive1 == 0 ? impl_->current_drive : drive1 - 1;
  if (!impl_->Exists(drive0)) return de::kInvalidDrive;
  Drive* medium = nullptr;
  if (int e = impl_->Medium(drive0, medium)) return e;
  std::optional<std::string> root = medium->HostDirectoryPath();
  if (!root) return de::kPathNotFound;
  // The drive's own names of the directories on the way are the host's spellings.
  DirPtr dir;
  if (int e = impl_->OpenRoot(drive0, dir)) return e;
  host_dir = *root;
  for (const std::string& part : impl_->drives[drive0].current_dir) {
    std::string name = dir->Lookup(part, std::string());
    if (name.empty()) return de::kPathNotFound;
    DirPtr child;
    if (int e = dir->OpenDirectory(name, child)) return e;
    dir = std::move(child);
    host_dir += "/" + name;
  }
  return 0;
}

// ---- Paths ----

int Dos::MakeDir(std::string_view path) {
  if (int e = impl_->Fault(DosOp::kMakeDir, path)) return e;
  Target t;
  if (int e = impl_->PrepareEntryChange(path, PathOf::kDirectory, t,
                                        [&] { return t.name.empty() ? 0 : de::kAccessDenied; })) {
    return e;
  }
  if (int e = t.parent->MakeDirectory(t.path.parts.back())) return impl_->Checked(e);
  impl_->LogChange("mkdir", impl_->DosPath(t.path));
  return 0;
}

int Dos::RemoveDir(std::string_view path) {
  if (int e = impl_->Fault(DosOp::kRemoveDir, path)) return e;
  Target t;
  if (int e = impl_->PrepareEntryChange(path, PathOf::kDirectory, t, [&] {
        EntryInfo info;
        if (t.name.empty() || !t.parent->Stat(t.name, false, info) ||
            info.kind != EntryInfo::Kind::kDirectory) {
          return de::kPathNotFound;
        }
        if (impl_->drives[t.path.drive].current_dir == t.path.parts) return de::kCurrentDirectory;
        return 0;
      })) {
    return e;
  }
  if (int e = t.parent->RemoveDirectory(t.name)) return impl_->Checked(e);
  impl_->LogChange("rmdir", impl_->DosPath(t.path));
  return 0;
}

int Dos::ChangeDir(std::string_view path) {
  if (int e = impl_->Fault(DosOp::kChangeDir, path)) return e;
  if (path.empty()) return de::kPathNotFound;
  ParsedPath p;
  if (int e = impl_->Parse(path, false, p)) return e == de::kFileNotFound ? de::kPathNotFound : e;
  DirPtr dir;
  if (int e = impl_->OpenDir(p, p.parts.size(), dir)) return e;
  impl_->drives[p.drive].current_dir = p.parts;
  return 0;
}

int Dos::DeleteFile(std::string_view path) {
  if (int e = impl_->Fault(DosOp::kDelete, path)) return e;
  Target t;
  EntryInfo entry;  // the entry itself, a link not followed
  if (int e = impl_->PrepareEntryChange(path, PathOf::kFile, t, [&] {
        if (t.name.empty() || !t.parent->Stat(t.name, false, entry)) return de::kFileNotFound;
        if (entry.kind == EntryInfo::Kind::kDirectory) return de::kAccessDenied;
        EntryInfo target = entry;
        if (entry.link && !t.parent->Stat(t.name, true, target)) return de::kFileNotFound;
        if (!target.writable) return de::kAccessDenied;
        return 0;
      })) {
    return e;
  }
  if (int e = t.parent->Unlink(t.name)) return impl_->Checked(e);
  if (!entry.link && entry.names <= 1) impl_->Freed(t.path.drive, entry.size_bytes);
  impl_->LogChange("delete", impl_->DosPath(t.path));
  return 0;
}

int Dos::RenameFile(std::string_view from, std::string_view to) {
  if (int e = impl_->Fault(DosOp::kRename, from)) return e;
  Target f, t;
  if (int e = impl_->PrepareRename(from, to, f, t)) return e;
  bool same_entry = f.path.parts == t.path.parts;
  if (!t.name.empty() && !same_entry) return de::kAccessDenied;  // target exists
  // DOS renames a directory only within its parent (so never into itself either).
  EntryInfo info;
  if (f.parent->Stat(f.name, false, info) && info.kind == EntryInfo::Kind::kDirectory &&
      !std::equal(f.path.parts.begin(), f.path.parts.end() - 1, t.path.parts.begin(),
                  t.path.parts.end() - 1)) {
    return de::kAccessDenied;
  }
  if (int e = f.parent->Rename(f.name, *t.parent, {}, t.path.parts.back(), same_entry)) {
    return impl_->Checked(e);
  }
  impl_->LogChange("rename", impl_->DosPath(f.path) + " -> " + impl_->DosPath(t.path));
  return 0;
}

int Dos::ReplaceFile(std::string_view from, std::string_view to) {
  if (int e = impl_->Fault(DosOp::kReplace, from)) return e;
  Target f, t;
  if (int e = impl_->PrepareRename(from, to, f, t)) return e;
  EntryInfo source;
  if (!f.parent->Stat(f.name, false, source) || source.link ||
      source.kind != EntryInfo::Kind::kFile) {
    return de::kAccessDenied;
  }
  uint64_t replaced_bytes = 0;
  if (!t.name.empty()) {
    EntryInfo old;
    if (!t.parent->Stat(t.name, false, old)) return de::kAccessDenied;
    // A link would be replaced by a plain file, silently cutting the user's indirection.
    if (old.link || old.kind != EntryInfo::Kind::kFile) return de::kAccessDenied;
    if (!old.writable) return de::kAccessDenied;
    replaced_bytes = old.names <= 1 ? old.size_bytes : 0;
  }
  if (int e = f.parent->Rename(f.name, *t.parent, t.name, t.path.parts.back(), true)) {
    return impl_->Checked(e);
  }
  impl_->Freed(t.path.drive, replaced_bytes);
  impl_->LogChange("replace", impl_->DosPath(t.path));
  return 0;
}

int Dos::GetAttributes(std::string_view path, uint8_t& attributes) {
  if (int e = impl_->Fault(DosOp::kGetAttributes, path)) return e;
  Target t;
  if (int e = impl_->Parse(path, false, t.path)) return e;
  if (t.path.parts.empty()) return de::kFileNotFound;  // the root has no directory entry
  if (int e = impl_->OpenParent(t)) return e;
  EntryInfo info;
  if (t.name.empty() || !t.parent->Stat(t.name, true, info)) return de::kFileNotFound;
  if (info.kind == EntryInfo::Kind::kOther) return de::kFileNotFound;
  attributes = t.parent->Attributes(t.name, info, false);
  return 0;
}

bool Dos::SameFile(std::string_view a, std::string_view b) {
  EntryInfo ia, ib;
  for (auto [path, info] : {std::pair{a, &ia}, std::pair{b, &ib}}) {
    Target t;
    if (impl_->Parse(path, false, t.path) != 0 || t.path.parts.empty()) return false;
    if (impl_->OpenParent(t) != 0 || t.name.empty()) return false;
    if (!t.parent->Stat(t.name, true, *info)) return false;
  }
  return ia.identity == ib.identity;
}

int Dos::SetAttributes(std::string_view path, uint8_t attributes) {
  if (int e = impl_->Fault(DosOp::kSetAttributes, path)) return e;
  Target t;
  if (int e = impl_->Parse(path, false, t.path)) return e;
  if (t.path.parts.empty()) return de::kFileNotFound;
  if (int e = impl_->OpenParent(t)) return e;
  EntryInfo info;
  if (t.name.empty() || !t.parent->Stat(t.name, true, info)) return de::kFileNotFound;
  if (attributes & (attr::kVolumeLabel | attr::kDirectory)) return de::kAccessDenied;
  if (impl_->WriteProtected(t.path.drive)) return impl_->Critical("write-protected");
  return impl_->Checked(t.parent->SetAttributes(t.name, attributes));
}

int Dos::FindFirst(std::string_view pattern, uint8_t mask, DosFindRecord& record) {
  if (int e = impl_->Fault(DosOp::kFindFirst, pattern)) return e;
  ParsedPath p;
  if (int e = impl_->Parse(pattern, true, p)) return e == de::kInvalidDrive ? de::kPathNotFound : e;
  if (p.trailing_separator || p.parts.empty()) return de::kFileNotFound;
  size_t slot = impl_->NewSearchSlot();
  Search& s = impl_->searches[slot];
  impl_->EndSearch(s);
  DirPtr dir;
  if (int e = impl_->OpenDir(p, p.parts.size() - 1, dir)) return e;
  dos_names::Fcb fcb = dos_names::ToFcb(p.parts.back());
  std::vector<ListedEntry> listing;
  if (!dir->List(listing)) return de::kPathNotFound;

  std::vector<SearchEntry> matches;
  matches.reserve(listing.size());
  if (mask != attr::kVolumeLabel) {
    for (auto& entry : listing) {
      std::string dos_name = dos_names::FoldName(entry.dos_spelling);
      if (!dos_names::FcbMatches(fcb, dos_names::ToFcb(dos_name))) continue;
      SearchEntry::Kind kind = entry.kind == EntryInfo::Kind::kFile ? SearchEntry::Kind::kFile
                               : entry.kind == EntryInfo::Kind::kDirectory
                                   ? SearchEntry::Kind::kDirectory
                                   : SearchEntry::Kind::kUnknown;
      if (kind == SearchEntry::Kind::kDirectory && !(mask & attr::kDirectory)) continue;
      matches.push_back(SearchEntry{std::move(dos_name), std::move(entry.name), kind});
    }
    // Byte order of the DOS names; of several spellings of one name the first in byte order
    // is the one every lookup finds, so it is the one listed.
    std::sort(matches.begin(), matches.end(), [](const SearchEntry& a, const SearchEntry& b) {
      int c = a.dos_name.compare(b.dos_name);
      return c != 0 ? c < 0 : a.name < b.name;
    });
    matches.erase(std::unique(matches.begin(), matches.end(),
                              [](const SearchEntry& a, const SearchEntry& b) {
                                return a.dos_name == b.dos_name;
                              }),
                  matches.end());
  }
  std::vector<SearchEntry> head;
  bool root = p.parts.size() == 1;
  if (root && (mask & attr::kVolumeLabel)) {
    // DOS keeps the label in the root directory as an entry of 11 positions; a longer label
    // shows with a dot after the eighth character.
    const std::string label = impl_->Label(p.drive);
    dos_names::Fcb label_fcb;
    label_fcb.fill(' ');
    for (size_t i = 0; i < label.size() && i < 11; ++i) {
      label_fcb[i] = static_cast<char>(dos_names::FoldChar(static_cast<uint8_t>(label[i])));
    }
    if (!label.empty() && dos_names::FcbMatches(fcb, label_fcb)) {
      std::string shown = label.substr(0, 8);
      if (label.size() > 8) shown += "." + label.substr(8, 3);
      head.push_back(SearchEntry{dos_names::FoldName(shown), {}, SearchEntry::Kind::kLabel});
    }
  }
  if (!root && (mask & attr::kDirectory) && mask != attr::kVolumeLabel) {
    for (const char* dots : {".", ".."}) {
      if (dos_names::FcbMatches(fcb, dos_names::DotEntryFcb(dots))) {
        head.push_back(SearchEntry{dots, {}, SearchEntry::Kind::kDot});
      }
    }
  }
  if (!head.empty()) matches.insert(matches.begin(), head.begin(), head.end());
  if (matches.empty()) return de::kFileNotFound;

  s.in_use = true;
  s.generation = ++impl_->search_generation;
  s.drive = p.drive;
  s.media_serial = impl_->drives[p.drive].media_serial;
  s.mask = mask;
  s.dir = std::move(dir);
  s.entries = std::move(matches);

  record.bytes.fill(0);
  record.bytes[0] = static_cast<uint8_t>(p.drive + 1);
  record.bytes[1] = static_cast<uint8_t>(slot);
  PutU32(record.bytes, 2, s.generation);
  std::memcpy(record.bytes.data() + 10, fcb.data(), fcb.size());
  int result = impl_->Advance(s, record, 0);
  // Every name matched but none passed the attribute mask: DOS says "file not found" here.
  return result == de::kNoMoreFiles ? de::kFileNotFound : result;
}

int Dos::FindNext(DosFindRecord& record) {
  if (int e = impl_->Fault(DosOp::kFindNext, {})) return e;
  size_t slot = record.bytes[1];
  uint32_t generation = GetU32(record.bytes, 2);
  if (slot >= impl_->searches.size()) return de::kNoMoreFiles;
  Search& s = impl_->searches[slot];
  if (!s.in_use || s.generation != generation || generation == 0) return de::kNoMoreFiles;
  const DriveLetter& d = impl_->drives[s.drive];
  if (d.kind == DriveLetter::Kind::kDiskette && d.inserted < 0) return impl_->Critical();
  if (d.media_serial != s.media_serial) {
    impl_->EndSearch(s);
    return de::kNoMoreFiles;
  }
  return impl_->Advance(s, record, GetU32(record.bytes, 6));
}

// ---- Handles ----

int Dos::Create(std::string_view path, uint8_t attributes, int& handle) {
  if (int e = impl_->Fault(DosOp::kCreate, path)) return e;
  Target t;
  if (int e = impl_->Parse(path, false, t.path)) {
    return e == de::kFileNotFound ? de::kPathNotFound : e;
  }
  if (t.path.trailing_separator) return de::kPathNotFound;
  if (attributes & (attr::kVolumeLabel | attr::kDirectory)) return de::kAccessDenied;
  if (int e = impl_->OpenParent(t)) return e;
  if (impl_->WriteProtected(t.path.drive)) return impl_->Critical("write-protected");
  // No handle to give: refused before anything is created or truncated.
  if (!impl_->HandleFree()) return de::kTooManyOpenFiles;
  std::unique_ptr<DriveFile> file;
  if (!t.name.empty()) {
    uint64_t truncated = 0;
    if (int e = t.parent->Rewrite(t.name, attributes, file, truncated)) return impl_->Checked(e);
    impl_->Freed(t.path.drive, truncated);
  } else if (int e = t.parent->CreateNew(t.path.parts.back(), attributes, file)) {
    // Appeared meanwhile: not truncated.
    return e == de::kFileExists ? de::kAccessDenied : impl_->Checked(e);
  }
  if (int e = impl_->NewHandle(t.path.drive, std::move(file), open_mode::kReadWrite, handle)) {
    return e;
  }
  impl_->LogChange("create", impl_->DosPath(t.path));
  return 0;
}

int Dos::CreateNew(std::string_view path, uint8_t attributes, int& handle) {
  if (int e = impl_->Fault(DosOp::kCreate, path)) return e;
  Target t;
  if (int e = impl_->Parse(path, false, t.path)) {
    return e == de::kFileNotFound ? de::kPathNotFound : e;
  }
  if (t.path.trailing_separator) return de::kPathNotFound;
  if (attributes & (attr::kVolumeLabel | attr::kDirectory)) return de::kAccessDenied;
  if (int e = impl_->OpenParent(t)) return e;
  // Any entry of that name, a dangling link included, is "file exists".
  if (!t.name.empty()) return de::kFileExists;
  if (impl_->WriteProtected(t.path.drive)) return impl_->Critical("write-protected");
  if (!impl_->HandleFree()) return de::kTooManyOpenFiles;
  std::unique_ptr<DriveFile> file;
  if (int e = t.parent->CreateNew(t.path.parts.back(), attributes, file)) {
    return impl_->Checked(e);
  }
  if (int e = impl_->NewHandle(t.path.drive, std::move(file), open_mode::kReadWrite, handle)) {
    return e;
  }
  impl_->LogChange("create", impl_->DosPath(t.path));
  return 0;
}

int Dos::Open(std::string_view path, int mode, int& handle) {
  if (int e = impl_->Fault(DosOp::kOpen, path)) return e;
  int access = mode & 0x07;  // sharing bits above are accepted and ignored
  if (access > open_mode::kReadWrite) return de::kInvalidFunction;
  Target t;
  if (int e = impl_->OpenFileParent(path, t)) return e;
  if (t.name.empty()) return de::kFileNotFound;
  EntryInfo info;
  if (!t.parent->Stat(t.name, true, info)) return de::kAccessDenied;
  if (info.kind == EntryInfo::Kind::kDirectory) return de::kAccessDenied;
  if (info.kind != EntryInfo::Kind::kFile) return de::kFileNotFound;
  if (access != open_mode::kRead && !info.writable) return de::kAccessDenied;
  std::unique_ptr<DriveFile> file;
  if (int e = t.parent->Open(t.name, access, file)) return impl_->Checked(e);
  return impl_->NewHandle(t.path.drive, std::move(file), access, handle);
}

int Dos::Read(int handle, void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (int e = impl_->Fault(DosOp::kRead, {})) return e;
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  if (int e = impl_->MediumOf(*h)) return e;
  if (h->mode == open_mode::kWrite) return de::kAccessDenied;
  int e = h->file->Read(h->position, buffer, count, done);
  h->position += done;
  return impl_->Checked(e);
}

int Dos::Write(int handle, const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (int e = impl_->Fault(DosOp::kWrite, {})) return e;
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  if (h->mode == open_mode::kRead) return de::kAccessDenied;
  DriveLetter& d = impl_->drives[h->drive];
  if (int e = impl_->MediumOf(*h)) return e;
  if (impl_->WriteProtected(h->drive)) return impl_->Critical("write-protected");
  if (count == 0) {
    // DOS: a write of no bytes sets the file's end at the current position.
    if (int e = h->file->Truncate(h->position)) return impl_->Checked(e);
    if (h->position < h->size)
      impl_->Freed(h->drive, h->size - h->position);
    else
      d.grown_bytes += h->position - h->size;
    h->size = h->position;
    h->modified = true;
    return 0;
  }
  uint64_t allowed = count;
  if (h->position + allowed > kMaxFileSize) {
    allowed = h->position < kMaxFileSize ? kMaxFileSize - h->position : 0;
  }
  if (d.capacity_bytes) {
    uint64_t end = h->position + allowed;
    uint64_t growth = end > h->size ? end - h->size : 0;
    uint64_t free_bytes = impl_->FreeBytes(d, 0);
    // A gap before the end counts as growth too; it may leave no room for any byte.
    if (growth > free_bytes) allowed -= std::min(allowed, growth - free_bytes);
  }
  int e =
      allowed > 0 ? h->file->Write(h->position, buffer, static_cast<uint32_t>(allowed), done) : 0;
  h->position += done;
  if (h->position > h->size) {
    d.grown_bytes += h->position - h->size;
    h->size = h->position;
  }
  if (e != 0) return impl_->Checked(e);
  if (done > 0) h->modified = true;
  return 0;
}

int Dos::GetHandleAttributes(int handle, uint8_t& attributes) {
  if (int e = impl_->Fault(DosOp::kGetAttributes, {})) return e;
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  if (int e = impl_->MediumOf(*h)) return e;
  return impl_->Checked(h->file->Attributes(attributes));
}

int Dos::CopyData(int from, int to, uint32_t count, uint32_t& read, uint32_t& written,
                  int& write_error) {
  read = written = 0;
  write_error = 0;
  if (int e = impl_->Fault(DosOp::kRead, {})) return e;
  Handle* in = impl_->GetHandle(from);
  Handle* out = impl_->GetHandle(to);
  if (!in || !out) return de::kInvalidHandle;
  if (int e = impl_->MediumOf(*in)) return e;
  if (in->mode == open_mode::kWrite) return de::kAccessDenied;
  const uint64_t source_size = in->file->SizeBytes();
  const uint64_t available = source_size > in->position ? source_size - in->position : 0;
  read = static_cast<uint32_t>(std::min<uint64_t>(count, available));
  if (read == 0) return 0;
  // From here on, what Write would check.
  if (int e = impl_->Fault(DosOp::kWrite, {})) {
    write_error = e;
    return 0;
  }
  DriveLetter& d = impl_->drives[out->drive];
  if (out->mode == open_mode::kRead) {
    write_error = de::kAccessDenied;
  } else if (int e = impl_->MediumOf(*out)) {
    write_error = e;
  } else if (impl_->WriteProtected(out->drive)) {
    write_error = impl_->Critical("write-protected");
  }
  if (write_error != 0) return 0;
  uint64_t allowed = read;
  if (out->position + allowed > kMaxFileSize) {
    allowed = out->position < kMaxFileSize ? kMaxFileSize - out->position : 0;
  }
  if (d.capacity_bytes) {
    uint64_t end = out->position + allowed;
    uint64_t growth = end > out->size ? end - out->size : 0;
    uint64_t free_bytes = impl_->FreeBytes(d, 0);
    if (growth > free_bytes) allowed -= std::min(allowed, growth - free_bytes);
  }
  uint64_t done = 0;
  int e = in->file->CopyTo(*out->file, in->position, out->position, allowed, done);
  if (e == de::kInvalidFunction) {
    // The media cannot copy between themselves: through a buffer, as Read and Write would.
    e = 0;
    std::vector<uint8_t> bounce(64 * 1024);
    while (done < allowed) {
      const auto step = static_cast<uint32_t>(std::min<uint64_t>(bounce.size(), allowed - done));
      uint32_t got = 0;
      if (int re = in->file->Read(in->position + done, bounce.data(), step, got)) {
        in->position += done;
        out->position += done;
        return impl_->Checked(re);
      }
      if (got == 0) break;
      uint32_t put = 0;
      e = out->file->Write(out->position + done, bounce.data(), got, put);
      done += put;
      if (e != 0 || put < got) break;
    }
  }
  if (e != 0) write_error = impl_->Checked(e);
  written = static_cast<uint32_t>(done);
  in->position += done;
  out->position += done;
  if (out->position > out->size) {
    d.grown_bytes += out->position - out->size;
    out->size = out->position;
  }
  if (written > 0) out->modified = true;
  // The source ended sooner than its size said: only what was there counts as read.
  if (write_error == 0 && written < read && in->position >= in->file->SizeBytes()) read = written;
  // Bytes read but not written count as read, as after Read and a short Write.
  in->position += read - written;
  return 0;
}

int Dos::Seek(int handle, int64_t offset, int whence, uint32_t& position) {
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  int64_t base = 0;
  if (whence == 1)
    base = static_cast<int64_t>(h->position);
  else if (whence == 2)
    base = static_cast<int64_t>(h->size);
  else if (whence != 0)
    return de::kInvalidFunction;
  int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(kMaxFileSize)) return de::kInvalidFunction;
  h->position = static_cast<uint64_t>(target);
  position = static_cast<uint32_t>(target);
  return 0;
}

int Dos::Close(int handle) {
  int fault = impl_->Fault(DosOp::kClose, {});
  Handle* h = impl_->GetHandle(handle);
  if (!h) return fault ? fault : de::kInvalidHandle;
  // A close that fails still gives the handle back; only the last updates are lost.
  int e = fault ? fault : impl_->MediumOf(*h);
  if (e == 0) h->file->Finish(h->modified);
  *h = Handle{};
  return e;
}

int Dos::GetFileDateTime(int handle, uint16_t& date, uint16_t& time) {
  if (int e = impl_->Fault(DosOp::kGetFileTime, {})) return e;
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  if (int e = impl_->MediumOf(*h)) return e;
  return impl_->Checked(h->file->GetDateTime(date, time));
}

int Dos::SetFileDateTime(int handle, uint16_t date, uint16_t time) {
  if (int e = impl_->Fault(DosOp::kSetFileTime, {})) return e;
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  if (int e = impl_->MediumOf(*h)) return e;
  if (impl_->WriteProtected(h->drive)) return impl_->Critical("write-protected");
  return impl_->Checked(h->file->SetDateTime(date, time));
}

}  // namespace platform
