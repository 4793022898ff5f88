// The DOS kernel over host directories. A drive is absent, a fixed disk (one host directory)
// or a diskette drive (an ordered set of host directories, one inserted or none). A DOS path
// is resolved component by component against host listings (case-insensitive, 8.3 only) and
// every host open goes through OpenBeneath on the drive's root, so nothing leaves the drive.
#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/dos_names.h"
#include "platform/host_fs_posix.h"

namespace platform {

using host_fs::Fd;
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

struct Drive {
  enum class Kind { kAbsent, kFixed, kDiskette } kind = Kind::kAbsent;
  std::vector<std::string> host_dirs;  // one for a fixed disk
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
  Fd fd;
  int mode = 0;
  uint64_t position = 0;
  uint64_t size = 0;
  bool modified = false;
  bool time_set = false;
  timespec set_time{};
};

// The host side of a resolved directory.
struct HostDir {
  Fd root;
  Fd dir;
  std::string relative;  // host names joined by "/"
  std::string dos;       // "C:\GAMES" form for logs
};

struct SearchEntry {
  std::string dos_name;   // 8.3 with dot, folded
  std::string host_name;  // empty for the label and the dot entries
  enum class Kind : uint8_t { kUnknown, kFile, kDirectory, kLabel, kDot } kind = Kind::kUnknown;
};

struct Search {
  bool in_use = false;
  uint32_t generation = 0;
  int drive = 0;
  uint32_t media_serial = 0;
  uint8_t mask = 0;
  bool marked = true;  // entries may carry stored bits (host_fs::IsMarkedDirectory)
  HostDir host;        // the directory searched, kept open between calls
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

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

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

// Host modification time in local time as DOS date and time; outside 1980..2107 the nearest
// end of DOS's range.
void ToDosTime(time_t t, uint16_t& date, uint16_t& time) {
  tm local{};
  localtime_r(&t, &local);
  int year = local.tm_year + 1900;
  if (year < 1980) {
    date = (0 << 9) | (1 << 5) | 1;
    time = 0;
    return;
  }
  if (year > 2107) {
    date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

time_t FromDosTime(uint16_t date, uint16_t time) {
  tm local{};
  local.tm_year = (date >> 9) + 80;
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  local.tm_isdst = -1;
  return mktime(&local);
}

// What rename and replace share: both names parsed and their parents opened on one drive.
struct RenamePair {
  ParsedPath from, to;
  HostDir from_dir, to_dir;
  std::string from_host, to_host;
};

}  // namespace

struct Dos::Impl {
  std::array<Drive, 26> drives{};
  int current_drive = 2;
  std::array<Handle, kHandleCount> handles{};
  std::array<Search, kSearchSlots> searches{};
  uint32_t search_generation = 0;
  uint32_t media_counter = 0;
  std::function<void()> critical_handler;
  std::function<int(DosOp, std::string_view)> fault_hook;
  std::function<void(std::string_view, std::string_view)> change_log;

  int Critical() {
    if (critical_handler) critical_handler();
    return de::kCriticalError;
  }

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
    return drive0 >= 0 && drive0 < 26 && drives[drive0].kind != Drive::Kind::kAbsent;
  }

  // The host directory of the drive's medium, or an error (15 absent, 71 not ready).
  int MediumDir(int drive0, std::string& host_dir) {
    if (!Exists(drive0)) return de::kInvalidDrive;
    const Drive& d = drives[drive0];
    if (d.kind == Drive::Kind::kDiskette) {
      if (d.inserted < 0 || d.inserted >= static_cast<int>(d.host_dirs.size())) return Critical();
      host_dir = d.host_dirs[d.inserted];
    } else {
      host_dir = d.host_dirs[0];
    }
    return 0;
  }

  int OpenRoot(int drive0, Fd& root) {
    std::string host_dir;
    if (int e = MediumDir(drive0, host_dir)) return e;
    root = host_fs::OpenDirectory(host_dir);
    if (!root.Valid()) {
      // A diskette whose directory went away reads like an unreadable disk.
      if (drives[drive0].kind == Drive::Kind::kDiskette) return Critical();
      return host_fs::ErrnoToDos(errno, de::kPathNotFound);
    }
    return 0;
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

  // The host name in dir_fd that the DOS name `dos_name` means: the typed spelling exactly,
  // else the first host name in byte order whose DOS spelling folds to it. Empty when none.
  std::string LookupName(int dir_fd, const std::string& dos_name, const std::string& typed) {
    struct stat st {};
    if (!typed.empty()) {
      std::string host = host_fs::HostName(typed);
      if (fstatat(dir_fd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          host_fs::DosSpelling(host)) {
        return host;
      }
    }
    // An all-ASCII upper-case spelling sorts before every other spelling of the same name.
    bool ascii = std::all_of(dos_name.begin(), dos_name.end(),
                             [](char c) { return static_cast<uint8_t>(c) < 0x80; });
    if (ascii) {
      if (fstatat(dir_fd, dos_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return dos_name;
    }
    std::vector<host_fs::DirEntry> entries;
    if (!host_fs::ListDirectory(dir_fd, entries)) return {};
    std::string best;
    for (const auto& e : entries) {
      auto spelling = host_fs::DosSpelling(e.host_name);
      if (!spelling || dos_names::FoldName(*spelling) != dos_name) continue;
      if (best.empty() || e.host_name < best) best = e.host_name;
    }
    return best;
  }

  // Opens the directory made of the first `count` components.
  int OpenDir(const ParsedPath& p, size_t count, HostDir& out) {
    if (int e = OpenRoot(p.drive, out.root)) return e;
    out.relative.clear();
    int dir_fd = out.root.Get();
    Fd current;
    for (size_t i = 0; i < count; ++i) {
      std::string host = LookupName(dir_fd, p.parts[i], p.typed[i]);
      if (host.empty()) return de::kPathNotFound;
      std::string rel = Join(out.relative, host);
      int fd = host_fs::OpenBeneath(out.root.Get(), rel, O_RDONLY | O_DIRECTORY);
      if (fd < 0) return fd == -EXDEV ? de::kAccessDenied : de::kPathNotFound;
      current = Fd(fd);
      dir_fd = fd;
      out.relative = rel;
    }
    if (current.Valid()) {
      out.dir = std::move(current);
    } else {
      out.dir = Fd(fcntl(out.root.Get(), F_DUPFD_CLOEXEC, 0));
      if (!out.dir.Valid()) return de::kTooManyOpenFiles;
    }
    out.dos = DosPath(p.drive, p.parts, count);
    return 0;
  }

  // A directory's path parsed (a bad name in it is "path not found") and its parent opened.
  int OpenDirParent(std::string_view path, ParsedPath& p, HostDir& parent, std::string& host) {
    if (int e = Parse(path, false, p)) return e == de::kFileNotFound ? de::kPathNotFound : e;
    return OpenParent(p, parent, host);
  }

  // The parent directory of the final component and that component's host name (empty when
  // it does not exist).
  int OpenParent(const ParsedPath& p, HostDir& parent, std::string& host_name) {
    if (p.parts.empty()) return de::kPathNotFound;
    if (int e = OpenDir(p, p.parts.size() - 1, parent)) return e;
    host_name = LookupName(parent.dir.Get(), p.parts.back(), p.typed.back());
    return 0;
  }

  // stat of an entry, following a link only while it stays on the drive.
  bool StatEntry(const HostDir& dir, const std::string& host_name, struct stat& st,
                 bool* was_link = nullptr) {
    if (fstatat(dir.dir.Get(), host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (was_link) *was_link = S_ISLNK(st.st_mode);
    if (!S_ISLNK(st.st_mode)) return true;
    int fd = host_fs::OpenBeneath(dir.root.Get(), Join(dir.relative, host_name), O_PATH);
    if (fd < 0) return false;
    bool ok = fstat(fd, &st) == 0;
    close(fd);
    return ok;
  }

  // Marks the directory whose entry carries the bits stored on the open file `fd`: the one
  // named, or for a link the one holding its target.
  bool MarkFor(const HostDir& dir, const std::string& host_name, int fd) {
    struct stat st {};
    if (fstatat(dir.dir.Get(), host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return host_fs::MarkHoldingDirectory(dir.root.Get(), fd);
    }
    return host_fs::MarkDirectory(dir.dir.Get());
  }

  bool DirWritable(const HostDir& dir) {
    struct stat st {};
    return fstat(dir.dir.Get(), &st) == 0 && (st.st_mode & S_IWUSR);
  }

  // `marked`: false when the directory is known to hold no stored bits, so the entry is plain
  // + archive without asking. A link's target may lie in another directory: always asked.
  uint8_t AttributesOf(const HostDir& dir, const std::string& host_name, const struct stat& st,
                       bool was_link, bool marked = true) {
    uint8_t a = 0;
    uint8_t extra = attr::kArchive;
    if (was_link) {
      int fd = host_fs::OpenBeneath(dir.root.Get(), Join(dir.relative, host_name),
                                    O_RDONLY | O_NONBLOCK | O_NOCTTY);
      if (fd >= 0) {
        extra = host_fs::ReadExtraAttributes(fd);
        close(fd);
      }
    } else if (marked) {
      extra = host_fs::ReadExtraAttributesAt(dir.dir.Get(), host_name);
    }
    if (S_ISDIR(st.st_mode)) {
      a = attr::kDirectory | (extra & (attr::kHidden | attr::kSystem));
    } else {
      a = extra;
      if (!(st.st_mode & S_IWUSR)) a |= attr::kReadOnly;
    }
    return a;
  }

  uint64_t FreeBytes(const Drive& d, uint64_t host_free) const {
    if (!d.capacity_bytes) return host_free;
    uint64_t have = *d.capacity_bytes + d.freed_bytes;
    return have > d.grown_bytes ? have - d.grown_bytes : 0;
  }

  void Freed(int drive0, uint64_t bytes) { drives[drive0].freed_bytes += bytes; }

  int PrepareRename(std::string_view from, std::string_view to, RenamePair& r) {
    if (int e = Parse(from, false, r.from)) return e;
    if (int e = Parse(to, false, r.to)) return e == de::kFileNotFound ? de::kPathNotFound : e;
    if (r.from.drive != r.to.drive) return de::kNotSameDevice;
    if (r.from.trailing_separator || r.to.trailing_separator) return de::kPathNotFound;
    if (int e = OpenParent(r.from, r.from_dir, r.from_host)) return e;
    if (r.from_host.empty()) return de::kFileNotFound;
    if (int e = OpenParent(r.to, r.to_dir, r.to_host)) return e;
    if (drives[r.from.drive].write_protected) return Critical();
    if (!DirWritable(r.from_dir) || !DirWritable(r.to_dir)) return de::kAccessDenied;
    // Stored bits stay visible to searches only in a marked directory.
    if (r.from_dir.relative != r.to_dir.relative &&
        host_fs::ReadExtraAttributesAt(r.from_dir.dir.Get(), r.from_host) != attr::kArchive &&
        !host_fs::MarkDirectory(r.to_dir.dir.Get())) {
      return de::kAccessDenied;
    }
    return 0;
  }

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
    const Drive& d = drives[h.drive];
    if (d.kind == Drive::Kind::kDiskette && d.inserted != h.diskette) return Critical();
    return 0;
  }

  int NewHandle(int drive0, Fd fd, int mode, int& handle) {
    for (int i = 0; i < kHandleCount; ++i) {
      if (handles[i].open) continue;
      Handle& h = handles[i];
      h = Handle{};
      h.open = true;
      h.drive = drive0;
      h.diskette = drives[drive0].inserted;
      h.mode = mode;
      struct stat st {};
      if (fstat(fd.Get(), &st) == 0) h.size = static_cast<uint64_t>(st.st_size);
      h.fd = std::move(fd);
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
    s.host = HostDir{};
  }

  // Fills the record from the entries at index `next` on; 18 when none is left that passes the
  // mask. Attributes are read here, lazily, so a search costs one stat per entry it returns
  // (and one attribute read more in a marked directory).
  int Advance(Search& s, DosFindRecord& record, uint32_t next) {
    const HostDir& dir = s.host;
    while (next < s.entries.size()) {
      const SearchEntry& e = s.entries[next++];
      uint8_t a = 0;
      uint32_t size = 0;
      uint16_t date = 0x21, time = 0;
      struct stat st {};
      if (e.kind == SearchEntry::Kind::kLabel) {
        a = attr::kVolumeLabel;
        if (fstat(dir.root.Get(), &st) == 0) ToDosTime(st.st_mtime, date, time);
      } else if (e.kind == SearchEntry::Kind::kDot) {
        a = attr::kDirectory;
        if (fstat(dir.dir.Get(), &st) == 0) ToDosTime(st.st_mtime, date, time);
      } else {
        bool was_link = false;
        if (!StatEntry(dir, e.host_name, st, &was_link)) continue;   // gone, or off the drive
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;  // devices, sockets
        a = AttributesOf(dir, e.host_name, st, was_link, s.marked);
        uint8_t special = a & (attr::kHidden | attr::kSystem | attr::kDirectory);
        if (special & ~s.mask) continue;
        if (s.mask == attr::kVolumeLabel) continue;
        ToDosTime(st.st_mtime, date, time);
        size = S_ISDIR(st.st_mode)
                   ? 0
                   : static_cast<uint32_t>(std::min<uint64_t>(st.st_size, kMaxFileSize));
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

void Dos::MapFixedDisk(char letter, std::string host_dir) {
  int i = Index(letter);
  if (i < 0) return;
  Drive& d = impl_->drives[i];
  d.kind = Drive::Kind::kFixed;
  d.host_dirs = {std::move(host_dir)};
  d.inserted = 0;
  d.current_dir.clear();
  d.media_serial = ++impl_->media_counter;
}

void Dos::MapDisketteDrive(char letter, std::vector<std::string> diskettes, int inserted) {
  int i = Index(letter);
  if (i < 0) return;
  Drive& d = impl_->drives[i];
  d.kind = Drive::Kind::kDiskette;
  d.host_dirs = std::move(diskettes);
  d.inserted = (inserted >= 0 && inserted < static_cast<int>(d.host_dirs.size())) ? inserted : -1;
  d.current_dir.clear();
  d.media_serial = ++impl_->media_counter;
}

void Dos::AddDiskette(char letter, std::string host_dir) {
  int i = Index(letter);
  if (i < 0 || impl_->drives[i].kind != Drive::Kind::kDiskette) return;
  impl_->drives[i].host_dirs.push_back(std::move(host_dir));
}

bool Dos::InsertDiskette(char letter, int index) {
  int i = Index(letter);
  if (i < 0) return false;
  Drive& d = impl_->drives[i];
  if (d.kind != Drive::Kind::kDiskette) return false;
  if (index < -1 || index >= static_cast<int>(d.host_dirs.size())) return false;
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
  if (i < 0 || impl_->drives[i].kind != Drive::Kind::kDiskette) return 0;
  return static_cast<int>(impl_->drives[i].host_dirs.size());
}

void Dos::SetWriteProtected(char letter, bool on) {
  int i = Index(letter);
  if (i >= 0) impl_->drives[i].write_protected = on;
}

void Dos::SetCapacity(char letter, uint64_t free_bytes) {
  int i = Index(letter);
  if (i < 0) return;
  Drive& d = impl_->drives[i];
  d.capacity_bytes = free_bytes;
  d.grown_bytes = 0;
  d.freed_bytes = 0;
}

void Dos::SetVolumeLabel(char letter, std::string label) {
  int i = Index(letter);
  if (i >= 0) impl_->drives[i].label = std::move(label);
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

bool Dos::DriveExists(int drive0) const {
  return impl_->Exists(drive0);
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
  Fd root;
  if (int e = impl_->OpenRoot(drive0, root)) {
    invalid = true;  // DOS answers FFFFh after the critical error was ignored
    return e;
  }
  uint64_t host_total = 0, host_free = 0;
  if (!host_fs::FreeSpace(root.Get(), host_total, host_free)) {
    invalid = true;
    return de::kInvalidDrive;
  }
  const Drive& d = impl_->drives[drive0];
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
  const Drive& d = impl_->drives[drive0];
  // An empty diskette drive has no media byte to read: a critical error, then "not fixed".
  if (d.kind == Drive::Kind::kDiskette && d.inserted < 0) impl_->Critical();
  return d.kind == Drive::Kind::kFixed ? 1 : 0;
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

// ---- Paths ----

int Dos::MakeDir(std::string_view path) {
  if (int e = impl_->Fault(DosOp::kMakeDir, path)) return e;
  ParsedPath p;
  HostDir parent;
  std::string existing;
  if (int e = impl_->OpenDirParent(path, p, parent, existing)) return e;
  if (!existing.empty()) return de::kAccessDenied;
  if (impl_->drives[p.drive].write_protected) return impl_->Critical();
  if (!impl_->DirWritable(parent)) return de::kAccessDenied;
  std::string host = host_fs::HostName(p.parts.back());
  if (mkdirat(parent.dir.Get(), host.c_str(), 0777) != 0) {
    return host_fs::ErrnoToDos(errno, de::kPathNotFound);
  }
  impl_->LogChange("mkdir", impl_->DosPath(p.drive, p.parts, p.parts.size()));
  return 0;
}

int Dos::RemoveDir(std::string_view path) {
  if (int e = impl_->Fault(DosOp::kRemoveDir, path)) return e;
  ParsedPath p;
  HostDir parent;
  std::string host;
  if (int e = impl_->OpenDirParent(path, p, parent, host)) return e;
  if (host.empty()) return de::kPathNotFound;
  struct stat st {};
  if (fstatat(parent.dir.Get(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return de::kPathNotFound;
  }
  const Drive& d = impl_->drives[p.drive];
  if (d.current_dir == p.parts) return de::kCurrentDirectory;
  if (d.write_protected) return impl_->Critical();
  if (!impl_->DirWritable(parent)) return de::kAccessDenied;
  if (unlinkat(parent.dir.Get(), host.c_str(), AT_REMOVEDIR) != 0) {
    return host_fs::ErrnoToDos(errno, de::kPathNotFound);
  }
  impl_->LogChange("rmdir", impl_->DosPath(p.drive, p.parts, p.parts.size()));
  return 0;
}

int Dos::ChangeDir(std::string_view path) {
  if (int e = impl_->Fault(DosOp::kChangeDir, path)) return e;
  if (path.empty()) return de::kPathNotFound;
  ParsedPath p;
  if (int e = impl_->Parse(path, false, p)) return e == de::kFileNotFound ? de::kPathNotFound : e;
  HostDir dir;
  if (int e = impl_->OpenDir(p, p.parts.size(), dir)) return e;
  impl_->drives[p.drive].current_dir = p.parts;
  return 0;
}

int Dos::DeleteFile(std::string_view path) {
  if (int e = impl_->Fault(DosOp::kDelete, path)) return e;
  ParsedPath p;
  if (int e = impl_->Parse(path, false, p)) return e;
  if (p.trailing_separator) return de::kPathNotFound;
  HostDir parent;
  std::string host;
  if (int e = impl_->OpenParent(p, parent, host)) return e;
  if (host.empty()) return de::kFileNotFound;
  struct stat st {};
  if (fstatat(parent.dir.Get(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return de::kFileNotFound;
  }
  if (S_ISDIR(st.st_mode)) return de::kAccessDenied;
  struct stat target = st;
  if (S_ISLNK(st.st_mode) && !impl_->StatEntry(parent, host, target)) return de::kFileNotFound;
  if (!(target.st_mode & S_IWUSR)) return de::kAccessDenied;  // read-only, even for root
  if (impl_->drives[p.drive].write_protected) return impl_->Critical();
  if (!impl_->DirWritable(parent)) return de::kAccessDenied;
  if (unlinkat(parent.dir.Get(), host.c_str(), 0) != 0) {
    return host_fs::ErrnoToDos(errno, de::kFileNotFound);
  }
  if (!S_ISLNK(st.st_mode) && st.st_nlink <= 1) impl_->Freed(p.drive, st.st_size);
  impl_->LogChange("delete", impl_->DosPath(p.drive, p.parts, p.parts.size()));
  return 0;
}

int Dos::RenameFile(std::string_view from, std::string_view to) {
  if (int e = impl_->Fault(DosOp::kRename, from)) return e;
  RenamePair r;
  if (int e = impl_->PrepareRename(from, to, r)) return e;
  bool same_entry = r.from.parts == r.to.parts;
  if (!r.to_host.empty() && !same_entry) return de::kAccessDenied;  // target exists
  struct stat st {};
  // DOS renames a directory only within its parent (so never into itself either).
  if (fstatat(r.from_dir.dir.Get(), r.from_host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode) &&
      !std::equal(r.from.parts.begin(), r.from.parts.end() - 1, r.to.parts.begin(),
                  r.to.parts.end() - 1)) {
    return de::kAccessDenied;
  }
  std::string new_host = host_fs::HostName(r.to.parts.back());
  if (renameat2(r.from_dir.dir.Get(), r.from_host.c_str(), r.to_dir.dir.Get(), new_host.c_str(),
                same_entry ? 0 : RENAME_NOREPLACE) != 0) {
    return host_fs::ErrnoToDos(errno, de::kFileNotFound);
  }
  impl_->LogChange("rename", impl_->DosPath(r.from.drive, r.from.parts, r.from.parts.size()) +
                                 " -> " +
                                 impl_->DosPath(r.to.drive, r.to.parts, r.to.parts.size()));
  return 0;
}

int Dos::ReplaceFile(std::string_view from, std::string_view to) {
  if (int e = impl_->Fault(DosOp::kReplace, from)) return e;
  RenamePair r;
  if (int e = impl_->PrepareRename(from, to, r)) return e;
  struct stat st {};
  if (fstatat(r.from_dir.dir.Get(), r.from_host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return de::kAccessDenied;
  }
  uint64_t replaced_bytes = 0;
  std::string target_host = r.to_host.empty() ? host_fs::HostName(r.to.parts.back()) : r.to_host;
  if (!r.to_host.empty()) {
    struct stat old {};
    if (fstatat(r.to_dir.dir.Get(), r.to_host.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
      return de::kAccessDenied;
    }
    // A link would be replaced by a plain file, silently cutting the user's indirection.
    if (!S_ISREG(old.st_mode)) return de::kAccessDenied;
    if (!(old.st_mode & S_IWUSR)) return de::kAccessDenied;
    replaced_bytes = old.st_nlink <= 1 ? static_cast<uint64_t>(old.st_size) : 0;
  }
  if (renameat(r.from_dir.dir.Get(), r.from_host.c_str(), r.to_dir.dir.Get(),
               target_host.c_str()) != 0) {
    return host_fs::ErrnoToDos(errno, de::kFileNotFound);
  }
  impl_->Freed(r.to.drive, replaced_bytes);
  impl_->LogChange("replace", impl_->DosPath(r.to.drive, r.to.parts, r.to.parts.size()));
  return 0;
}

int Dos::GetAttributes(std::string_view path, uint8_t& attributes) {
  if (int e = impl_->Fault(DosOp::kGetAttributes, path)) return e;
  ParsedPath p;
  if (int e = impl_->Parse(path, false, p)) return e;
  if (p.parts.empty()) return de::kFileNotFound;  // the root has no directory entry
  HostDir parent;
  std::string host;
  if (int e = impl_->OpenParent(p, parent, host)) return e;
  struct stat st {};
  bool was_link = false;
  if (host.empty() || !impl_->StatEntry(parent, host, st, &was_link)) return de::kFileNotFound;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return de::kFileNotFound;
  attributes = impl_->AttributesOf(parent, host, st, was_link);
  return 0;
}

bool Dos::SameFile(std::string_view a, std::string_view b) {
  struct stat sa {
  }, sb{};
  for (auto [path, st] : {std::pair{a, &sa}, std::pair{b, &sb}}) {
    ParsedPath p;
    if (impl_->Parse(path, false, p) != 0 || p.parts.empty()) return false;
    HostDir parent;
    std::string host;
    if (impl_->OpenParent(p, parent, host) != 0 || host.empty()) return false;
    if (!impl_->StatEntry(parent, host, *st)) return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int Dos::SetAttributes(std::string_view path, uint8_t attributes) {
  if (int e = impl_->Fault(DosOp::kSetAttributes, path)) return e;
  ParsedPath p;
  if (int e = impl_->Parse(path, false, p)) return e;
  if (p.parts.empty()) return de::kFileNotFound;
  HostDir parent;
  std::string host;
  if (int e = impl_->OpenParent(p, parent, host)) return e;
  struct stat st {};
  if (host.empty() || !impl_->StatEntry(parent, host, st)) return de::kFileNotFound;
  if (attributes & (attr::kVolumeLabel | attr::kDirectory)) return de::kAccessDenied;
  if (impl_->drives[p.drive].write_protected) return impl_->Critical();
  int fd = host_fs::OpenBeneath(parent.root.Get(), Join(parent.relative, host),
                                O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return host_fs::ErrnoToDos(-fd, de::kFileNotFound);
  Fd file(fd);
  if (!S_ISDIR(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & attr::kReadOnly) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
    if (fchmod(file.Get(), mode) != 0) return host_fs::ErrnoToDos(errno, de::kFileNotFound);
  }
  uint8_t extra = attributes & (attr::kHidden | attr::kSystem | attr::kArchive);
  // Without extended attributes a file stays plain + archive, which DOS callers can live with.
  if (extra == attr::kArchive || impl_->MarkFor(parent, host, file.Get())) {
    host_fs::WriteExtraAttributes(file.Get(), extra);
  }
  return 0;
}

int Dos::FindFirst(std::string_view pattern, uint8_t mask, DosFindRecord& record) {
  if (int e = impl_->Fault(DosOp::kFindFirst, pattern)) return e;
  ParsedPath p;
  if (int e = impl_->Parse(pattern, true, p)) return e == de::kInvalidDrive ? de::kPathNotFound : e;
  if (p.trailing_separator || p.parts.empty()) return de::kFileNotFound;
  size_t slot = impl_->NewSearchSlot();
  Search& s = impl_->searches[slot];
  impl_->EndSearch(s);
  HostDir dir;
  if (int e = impl_->OpenDir(p, p.parts.size() - 1, dir)) return e;
  dos_names::Fcb fcb = dos_names::ToFcb(p.parts.back());
  std::vector<host_fs::DirEntry> listing;
  if (!host_fs::ListDirectory(dir.dir.Get(), listing)) return de::kPathNotFound;

  std::vector<SearchEntry> matches;
  matches.reserve(listing.size());
  if (mask != attr::kVolumeLabel) {
    for (auto& entry : listing) {
      auto spelling = host_fs::DosSpelling(entry.host_name);
      if (!spelling) continue;  // not an 8.3 name: DOS cannot see it
      std::string dos_name = dos_names::FoldName(*spelling);
      if (!dos_names::FcbMatches(fcb, dos_names::ToFcb(dos_name))) continue;
      SearchEntry::Kind kind = SearchEntry::Kind::kUnknown;
      if (entry.type == DT_REG) kind = SearchEntry::Kind::kFile;
      if (entry.type == DT_DIR) kind = SearchEntry::Kind::kDirectory;
      if (kind == SearchEntry::Kind::kDirectory && !(mask & attr::kDirectory)) continue;
      matches.push_back(SearchEntry{std::move(dos_name), std::move(entry.host_name), kind});
    }
    // Byte order of the DOS names; of several host spellings of one name the first in byte
    // order is the one every lookup finds, so it is the one listed.
    std::sort(matches.begin(), matches.end(), [](const SearchEntry& a, const SearchEntry& b) {
      int c = a.dos_name.compare(b.dos_name);
      return c != 0 ? c < 0 : a.host_name < b.host_name;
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
    const std::string& label = impl_->drives[p.drive].label;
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
  s.marked = host_fs::IsMarkedDirectory(dir.dir.Get());
  s.host = std::move(dir);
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
  const Drive& d = impl_->drives[s.drive];
  if (d.kind == Drive::Kind::kDiskette && d.inserted < 0) return impl_->Critical();
  if (d.media_serial != s.media_serial) {
    impl_->EndSearch(s);
    return de::kNoMoreFiles;
  }
  return impl_->Advance(s, record, GetU32(record.bytes, 6));
}

// ---- Handles ----

int Dos::Create(std::string_view path, uint8_t attributes, int& handle) {
  if (int e = impl_->Fault(DosOp::kCreate, path)) return e;
  ParsedPath p;
  if (int e = impl_->Parse(path, false, p)) return e == de::kFileNotFound ? de::kPathNotFound : e;
  if (p.trailing_separator) return de::kPathNotFound;
  if (attributes & (attr::kVolumeLabel | attr::kDirectory)) return de::kAccessDenied;
  HostDir parent;
  std::string host;
  if (int e = impl_->OpenParent(p, parent, host)) return e;
  if (impl_->drives[p.drive].write_protected) return impl_->Critical();
  // No handle to give: refused before anything is created or truncated.
  if (!impl_->HandleFree()) return de::kTooManyOpenFiles;
  mode_t mode = (attributes & attr::kReadOnly) ? 0444 : 0666;
  int fd = -1;
  uint64_t truncated = 0;
  const bool existed = !host.empty();
  if (existed) {
    struct stat st {};
    if (!impl_->StatEntry(parent, host, st)) return de::kAccessDenied;  // a link off the drive
    if (!S_ISREG(st.st_mode)) return de::kAccessDenied;
    if (!(st.st_mode & S_IWUSR)) return de::kAccessDenied;  // read-only, even for root
    fd = host_fs::OpenBeneath(parent.root.Get(), Join(parent.relative, host), O_RDWR | O_TRUNC);
    if (fd < 0) return host_fs::ErrnoToDos(-fd, de::kPathNotFound);
    truncated = st.st_nlink <= 1 ? static_cast<uint64_t>(st.st_size) : 0;
    // DOS create gives the file the new attributes, read-only included.
    mode_t kept = st.st_mode & 07777;
    fchmod(fd, (attributes & attr::kReadOnly) ? (kept & ~mode_t{0222}) : (kept | S_IWUSR));
  } else {
    if (!impl_->DirWritable(parent)) return de::kAccessDenied;
    host = host_fs::HostName(p.parts.back());
    // The parent is known to lie on the drive and the name is new, so this cannot leave it.
    fd = openat(parent.dir.Get(), host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                mode);
    if (fd < 0) return host_fs::ErrnoToDos(errno, de::kPathNotFound);
  }
  Fd file(fd);
  uint8_t extra = (attributes & (attr::kHidden | attr::kSystem)) | attr::kArchive;
  if (extra != attr::kArchive) {
    if (impl_->MarkFor(parent, host, fd)) host_fs::WriteExtraAttributes(fd, extra);
  } else if (existed) {
    host_fs::WriteExtraAttributes(fd, extra);  // drops what the old file carried
  }
  impl_->Freed(p.drive, truncated);
  if (int e = impl_->NewHandle(p.drive, std::move(file), open_mode::kReadWrite, handle)) return e;
  impl_->LogChange("create", impl_->DosPath(p.drive, p.parts, p.parts.size()));
  return 0;
}

int Dos::CreateNew(std::string_view path, uint8_t attributes, int& handle) {
  if (int e = impl_->Fault(DosOp::kCreate, path)) return e;
  ParsedPath p;
  if (int e = impl_->Parse(path, false, p)) return e == de::kFileNotFound ? de::kPathNotFound : e;
  if (p.trailing_separator) return de::kPathNotFound;
  if (attributes & (attr::kVolumeLabel | attr::kDirectory)) return de::kAccessDenied;
  HostDir parent;
  std::string host;
  if (int e = impl_->OpenParent(p, parent, host)) return e;
  if (!host.empty()) return de::kFileExists;
  if (impl_->drives[p.drive].write_protected) return impl_->Critical();
  if (!impl_->HandleFree()) return de::kTooManyOpenFiles;
  if (!impl_->DirWritable(parent)) return de::kAccessDenied;
  host = host_fs::HostName(p.parts.back());
  mode_t mode = (attributes & attr::kReadOnly) ? 0444 : 0666;
  // O_EXCL: a name that appeared since the check (a link, say) is refused, never followed.
  int fd = openat(parent.dir.Get(), host.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0)
    return errno == EEXIST ? de::kFileExists : host_fs::ErrnoToDos(errno, de::kPathNotFound);
  Fd file(fd);
  uint8_t extra = (attributes & (attr::kHidden | attr::kSystem)) | attr::kArchive;
  if (extra != attr::kArchive && impl_->MarkFor(parent, host, fd)) {
    host_fs::WriteExtraAttributes(fd, extra);
  }
  if (int e = impl_->NewHandle(p.drive, std::move(file), open_mode::kReadWrite, handle)) return e;
  impl_->LogChange("create", impl_->DosPath(p.drive, p.parts, p.parts.size()));
  return 0;
}

int Dos::Open(std::string_view path, int mode, int& handle) {
  if (int e = impl_->Fault(DosOp::kOpen, path)) return e;
  int access = mode & 0x07;  // sharing bits above are accepted and ignored
  if (access > open_mode::kReadWrite) return de::kInvalidFunction;
  ParsedPath p;
  if (int e = impl_->Parse(path, false, p)) return e;
  if (p.trailing_separator) return de::kPathNotFound;
  HostDir parent;
  std::string host;
  if (int e = impl_->OpenParent(p, parent, host)) return e;
  if (host.empty()) return de::kFileNotFound;
  struct stat st {};
  if (!impl_->StatEntry(parent, host, st)) return de::kAccessDenied;
  if (S_ISDIR(st.st_mode)) return de::kAccessDenied;
  if (!S_ISREG(st.st_mode)) return de::kFileNotFound;
  if (access != open_mode::kRead && !(st.st_mode & S_IWUSR)) return de::kAccessDenied;
  int flags = access == open_mode::kRead    ? O_RDONLY
              : access == open_mode::kWrite ? O_WRONLY
                                            : O_RDWR;
  int fd = host_fs::OpenBeneath(parent.root.Get(), Join(parent.relative, host), flags);
  if (fd < 0) return host_fs::ErrnoToDos(-fd, de::kFileNotFound);
  return impl_->NewHandle(p.drive, Fd(fd), access, handle);
}

int Dos::Read(int handle, void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (int e = impl_->Fault(DosOp::kRead, {})) return e;
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  if (int e = impl_->MediumOf(*h)) return e;
  if (h->mode == open_mode::kWrite) return de::kAccessDenied;
  auto* out = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = pread(h->fd.Get(), out + done, count - done, static_cast<off_t>(h->position));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EIO) return impl_->Critical();
      return host_fs::ErrnoToDos(errno, de::kFileNotFound);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
    h->position += static_cast<uint64_t>(n);
  }
  return 0;
}

int Dos::Write(int handle, const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (int e = impl_->Fault(DosOp::kWrite, {})) return e;
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  if (h->mode == open_mode::kRead) return de::kAccessDenied;
  Drive& d = impl_->drives[h->drive];
  if (int e = impl_->MediumOf(*h)) return e;
  if (d.write_protected) return impl_->Critical();
  if (count == 0) {
    // DOS: a write of no bytes sets the file's end at the current position.
    if (ftruncate(h->fd.Get(), static_cast<off_t>(h->position)) != 0) {
      return host_fs::ErrnoToDos(errno, de::kFileNotFound);
    }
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
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (done < allowed) {
    ssize_t n = pwrite(h->fd.Get(), in + done, allowed - done, static_cast<off_t>(h->position));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;  // full disk: short
      if (errno == EIO) return impl_->Critical();
      return host_fs::ErrnoToDos(errno, de::kFileNotFound);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
    h->position += static_cast<uint64_t>(n);
    if (h->position > h->size) {
      d.grown_bytes += h->position - h->size;
      h->size = h->position;
    }
  }
  if (done > 0) h->modified = true;
  return 0;
}

int Dos::GetHandleAttributes(int handle, uint8_t& attributes) {
  if (int e = impl_->Fault(DosOp::kGetAttributes, {})) return e;
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  if (int e = impl_->MediumOf(*h)) return e;
  struct stat st {};
  if (fstat(h->fd.Get(), &st) != 0) return host_fs::ErrnoToDos(errno, de::kFileNotFound);
  attributes = host_fs::ReadExtraAttributes(h->fd.Get());
  if (!(st.st_mode & S_IWUSR)) attributes |= attr::kReadOnly;
  return 0;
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
  struct stat st {};
  if (fstat(in->fd.Get(), &st) != 0) return host_fs::ErrnoToDos(errno, de::kFileNotFound);
  const uint64_t source_size = static_cast<uint64_t>(st.st_size);
  const uint64_t available = source_size > in->position ? source_size - in->position : 0;
  read = static_cast<uint32_t>(std::min<uint64_t>(count, available));
  if (read == 0) return 0;
  // From here on, what Write would check.
  if (int e = impl_->Fault(DosOp::kWrite, {})) {
    write_error = e;
    return 0;
  }
  Drive& d = impl_->drives[out->drive];
  if (out->mode == open_mode::kRead) {
    write_error = de::kAccessDenied;
  } else if (int e = impl_->MediumOf(*out)) {
    write_error = e;
  } else if (d.write_protected) {
    write_error = impl_->Critical();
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
  std::vector<uint8_t> bounce;  // only where the kernel cannot copy between the two files
  bool source_ended = false;
  while (written < allowed) {
    auto in_offset = static_cast<off_t>(in->position);
    auto out_offset = static_cast<off_t>(out->position);
    ssize_t n = -1;
    if (bounce.empty()) {
      n = copy_file_range(in->fd.Get(), &in_offset, out->fd.Get(), &out_offset, allowed - written,
                          0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EBADF)) {
        bounce.resize(64 * 1024);
        continue;
      }
    } else {
      size_t step = static_cast<size_t>(std::min<uint64_t>(bounce.size(), allowed - written));
      ssize_t got = pread(in->fd.Get(), bounce.data(), step, in_offset);
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno == EIO ? impl_->Critical() : host_fs::ErrnoToDos(errno, de::kFileNotFound);
      }
      n = got == 0 ? 0 : pwrite(out->fd.Get(), bounce.data(), static_cast<size_t>(got), out_offset);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;  // full disk: short
      write_error =
          errno == EIO ? impl_->Critical() : host_fs::ErrnoToDos(errno, de::kFileNotFound);
      break;
    }
    if (n == 0) {
      source_ended = true;  // sooner than its size said
      break;
    }
    written += static_cast<uint32_t>(n);
    in->position += static_cast<uint64_t>(n);
    out->position += static_cast<uint64_t>(n);
    if (out->position > out->size) {
      d.grown_bytes += out->position - out->size;
      out->size = out->position;
    }
  }
  if (written > 0) out->modified = true;
  if (source_ended) read = written;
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
  if (e != 0) {
    *h = Handle{};
    return e;
  }
  if (h->time_set) {
    // A date set through the handle wins over the time of the writes, as in DOS.
    timespec times[2] = {h->set_time, h->set_time};
    futimens(h->fd.Get(), times);
  }
  if (h->modified && host_fs::HasExtraAttributes(h->fd.Get())) {
    uint8_t extra = host_fs::ReadExtraAttributes(h->fd.Get());
    if (!(extra & attr::kArchive))
      host_fs::WriteExtraAttributes(h->fd.Get(), extra | attr::kArchive);
  }
  *h = Handle{};
  return 0;
}

int Dos::GetFileDateTime(int handle, uint16_t& date, uint16_t& time) {
  if (int e = impl_->Fault(DosOp::kGetFileTime, {})) return e;
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  if (int e = impl_->MediumOf(*h)) return e;
  if (h->time_set) {
    ToDosTime(h->set_time.tv_sec, date, time);
    return 0;
  }
  struct stat st {};
  if (fstat(h->fd.Get(), &st) != 0) return host_fs::ErrnoToDos(errno, de::kFileNotFound);
  ToDosTime(st.st_mtime, date, time);
  return 0;
}

int Dos::SetFileDateTime(int handle, uint16_t date, uint16_t time) {
  if (int e = impl_->Fault(DosOp::kSetFileTime, {})) return e;
  Handle* h = impl_->GetHandle(handle);
  if (!h) return de::kInvalidHandle;
  if (int e = impl_->MediumOf(*h)) return e;
  if (impl_->drives[h->drive].write_protected) return impl_->Critical();
  h->set_time = timespec{FromDosTime(date, time), 0};
  h->time_set = true;
  timespec times[2] = {h->set_time, h->set_time};
  if (futimens(h->fd.Get(), times) != 0) return host_fs::ErrnoToDos(errno, de::kFileNotFound);
  return 0;
}

}  // namespace platform
