// The undo record on the host. The manifest is text, one fact per line, fields separated by a
// space and percent-escaped where a byte could be taken for a separator:
//
//   filrun-undo 1 | script NAME | started UNIXTIME
//   medium L N HOSTDIR                          the host directory of medium N of drive L
//   prior L N PLACE absent|dir MODE S NS|link TARGET S NS|other
//   prior L N PLACE file SIZE MODE S NS BITS HASH COPY   what PLACE was at its first change
//   dirtime L N DIR S NS                        a directory's date before the run changed it
//   change KIND L N DOSPATH [FROM]              each change (a boot file's edit is "boot")
//   final L N PLACE absent|dir|link TARGET|other|file SIZE HASH|- INODE MS MNS CS CNS
//                                               what the run left there: a file in place of one
//                                               the user had is hashed, a new one known by its
//                                               inode, modification and change times
//   ended UNIXTIME | undone UNIXTIME
//
// A PLACE is the host path relative to the medium's directory. A prior line is written before
// the change it precedes; one that stands for bytes about to be lost (a file, a directory, a
// link) is synced with its copy before the change, so the places the run only created cost a
// line each and no sync: a killed run has written them, and they keep nothing that could be
// lost.
#include "platform/undo_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "platform/host_fs_posix.h"

namespace platform {

using host_fs::Fd;

namespace {

constexpr const char* kManifest = "manifest";
constexpr size_t kCopyBuffer = 256 * 1024;

// A 64-bit content hash, four lanes over 32-byte stripes: fast enough to read back a whole
// installation, and only ever asked whether a file is still the one the run left.
class ContentHash {
 public:
  void Update(const uint8_t* data, size_t size) {
    total_ += size;
    if (tail_size_ > 0) {
      size_t take = std::min(size, sizeof tail_ - tail_size_);
      std::memcpy(tail_ + tail_size_, data, take);
      tail_size_ += take;
      data += take;
      size -= take;
      if (tail_size_ < sizeof tail_) return;
      Stripe(tail_);
      tail_size_ = 0;
    }
    for (; size >= 32; data += 32, size -= 32) Stripe(data);
    std::memcpy(tail_, data, size);
    tail_size_ = size;
  }

  uint64_t Final() const {
    uint64_t h = Rotl(lanes_[0], 1) + Rotl(lanes_[1], 7) + Rotl(lanes_[2], 12) +
                 Rotl(lanes_[3], 18) + total_ * kPrime5;
    for (size_t i = 0; i < tail_size_; ++i) h = Rotl(h ^ (tail_[i] * kPrime5), 11) * kPrime1;
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
  }

 private:
  static constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
  static constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
  static constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
  static constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ull;
  static uint64_t Rotl(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }
  void Stripe(const uint8_t* p) {
    for (int i = 0; i < 4; ++i) {
      uint64_t word;
      std::memcpy(&word, p + 8 * i, 8);
      lanes_[i] = Rotl(lanes_[i] + word * kPrime2, 31) * kPrime1;
    }
  }
  uint64_t lanes_[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  uint64_t total_ = 0;
  uint8_t tail_[32] = {};
  size_t tail_size_ = 0;
};

// The record's lines are built by appending to one buffer, their numbers put in place: a run
// makes one line per change.
char* PutHex(char* at, uint64_t v) {
  for (int i = 15; i >= 0; --i, v >>= 4) at[i] = "0123456789abcdef"[v & 15];
  return at + 16;
}

void AppendHex(std::string& out, uint64_t v) {
  char text[16];
  out.append(text, PutHex(text, v));
}

template <typename T>
char* PutNumber(char* at, T v) {
  return std::to_chars(at, at + 20, v).ptr;  // 20 digits hold any 64-bit number
}

template <typename T>
void AppendNumber(std::string& out, T v) {
  char text[20];
  out.append(text, PutNumber(text, v));
}

char* PutTime(char* at, const timespec& t) {
  at = PutNumber(at, t.tv_sec);
  *at++ = ' ';
  return PutNumber(at, t.tv_nsec);
}

void AppendTime(std::string& out, const timespec& t) {
  char text[48];
  out.append(text, PutTime(text, t));
}

// The bytes a manifest field holds as they are: printable ASCII but the space and '%'.
constexpr auto kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x21; c < 0x7F; ++c) plain[c] = c != '%';
  return plain;
}();

// Every byte that is not plain printable ASCII, '%' and the space included, as %XX; "" as "%".
void AppendEscaped(std::string& out, std::string_view text) {
  if (text.empty()) {
    out += '%';
    return;
  }
  size_t plain = 0;  // the start of the bytes taken as they are
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kPlainBytes[c]) continue;
    out.append(text.data() + plain, i - plain);
    const char code[3] = {'%', "0123456789ABCDEF"[c >> 4], "0123456789ABCDEF"[c & 15]};
    out.append(code, sizeof code);
    plain = i + 1;
  }
  out.append(text.data() + plain, text.size() - plain);
}

std::string Escape(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  if (text == "%") return true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    unsigned value = 0;
    for (int k = 1; k <= 2; ++k) {
      char h = text[i + k];
      value <<= 4;
      if (h >= '0' && h <= '9')
        value |= static_cast<unsigned>(h - '0');
      else if (h >= 'A' && h <= 'F')
        value |= static_cast<unsigned>(h - 'A' + 10);
      else
        return false;
    }
    out += static_cast<char>(value);
    i += 2;
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads `fd` to its end through the hash, and into `copy` when it is a descriptor. 0 or errno.
int HashFile(int fd, uint64_t& hash, uint64_t& size, int copy = -1) {
  std::vector<uint8_t> buffer(kCopyBuffer);
  ContentHash h;
  size = 0;
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    h.Update(buffer.data(), static_cast<size_t>(n));
    size += static_cast<uint64_t>(n);
    if (copy >= 0 && !WriteAll(copy, std::string_view(reinterpret_cast<char*>(buffer.data()),
                                                      static_cast<size_t>(n)))) {
      return errno ? errno : EIO;
    }
  }
  hash = h.Final();
  return 0;
}

int SyncDirectoryOf(int dir_fd) {
  Fd dir(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return errno;
  return host_fs::SyncDescriptor(dir.Get());
}

std::string ErrorText(int err) {
  return std::strerror(err < 0 ? -err : err);
}

// A place from a record: names joined by "/", none of them empty, "." or "..".
bool ValidPlace(const std::string& place, bool root_allowed) {
  if (place.empty()) return root_allowed;
  if (place.front() == '/' || place.find('\0') != std::string::npos) return false;
  size_t start = 0;
  for (size_t i = 0; i <= place.size(); ++i) {
    if (i == place.size() || place[i] == '/') {
      std::string_view part(place.data() + start, i - start);
      if (part.empty() || part == "." || part == "..") return false;
      start = i + 1;
    }
  }
  return true;
}

// The place a link in `dir_place` leads to on its medium (whose real path is `root`), by its
// text: false when it leads off the medium. The drive resolves links the same way.
bool LinkTarget(const std::string& root, const std::string& dir_place, const std::string& link,
                std::string& target) {
  std::vector<std::string> parts;
  std::string_view rest = link;
  if (!link.empty() && link[0] == '/') {
    if (link.compare(0, root.size() + 1, root + "/") != 0) return false;
    rest.remove_prefix(root.size() + 1);
  } else {
    for (size_t start = 0, i = 0; i <= dir_place.size(); ++i) {
      if (i == dir_place.size() || dir_place[i] == '/') {
        if (i > start) parts.push_back(dir_place.substr(start, i - start));
        start = i + 1;
      }
    }
  }
  for (size_t start = 0, i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '/') {
      std::string part(rest.substr(start, i - start));
      start = i + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
        continue;
      }
      parts.push_back(part);
    }
  }
  if (parts.empty()) return false;
  target.clear();
  for (const std::string& part : parts) target += (target.empty() ? "" : "/") + part;
  return true;
}

// The state of a place on the host, as the record keeps it.
struct PlaceState {
  enum class Kind { kAbsent, kFile, kDirectory, kLink, kOther } kind = Kind::kAbsent;
  uint64_t size = 0;
  uint64_t hash = 0;
  mode_t mode = 0;
  timespec mtime{};
  uint8_t bits = 0;
  std::string link;
  bool hashed = false;  // else known by inode and times
  uint64_t inode = 0;
  timespec ctime{};
};

// What `name` in the verified directory dir_fd is now; with `hash`, a file's content hashed.
// 0 or errno.
int ReadPlace(int dir_fd, const char* name, bool hash, PlaceState& out, bool with_bits = true) {
  out = PlaceState{};
  struct stat st {};
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  out.mode = st.st_mode & 07777;
  out.mtime = st.st_mtim;
  out.ctime = st.st_ctim;
  out.inode = static_cast<uint64_t>(st.st_ino);
  out.size = static_cast<uint64_t>(st.st_size);
  if (S_ISDIR(st.st_mode)) {
    out.kind = PlaceState::Kind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    out.kind = PlaceState::Kind::kLink;
    char target[PATH_MAX];
    ssize_t n = readlinkat(dir_fd, name, target, sizeof target);
    if (n < 0) return errno;
    out.link.assign(target, static_cast<size_t>(n));
  } else if (S_ISREG(st.st_mode)) {
    out.kind = PlaceState::Kind::kFile;
    if (hash) {
      int fd = host_fs::OpenEntrySeen(dir_fd, name, &st, O_RDONLY);
      if (fd < 0) return -fd;
      Fd file(fd);
      if (with_bits) out.bits = host_fs::ReadExtraAttributes(file.Get());
      if (int e = HashFile(file.Get(), out.hash, out.size)) return e;
      out.hashed = true;
    }
  } else {
    out.kind = PlaceState::Kind::kOther;
  }
  return 0;
}

// What a final line says of the place after its name.
void AppendFinal(std::string& out, const PlaceState& s) {
  switch (s.kind) {
    case PlaceState::Kind::kAbsent:
      out += "absent";
      return;
    case PlaceState::Kind::kDirectory:
      out += "dir";
      return;
    case PlaceState::Kind::kLink:
      out += "link ";
      AppendEscaped(out, s.link);
      return;
    case PlaceState::Kind::kOther:
      break;
    case PlaceState::Kind::kFile: {
      char text[160];
      char* at = text;
      at = std::copy_n("file ", 5, at);
      at = PutNumber(at, s.size);
      *at++ = ' ';
      if (s.hashed) {
        at = PutHex(at, s.hash);
      } else {
        *at++ = '-';
      }
      *at++ = ' ';
      at = PutNumber(at, s.inode);
      *at++ = ' ';
      at = PutTime(at, s.mtime);
      *at++ = ' ';
      at = PutTime(at, s.ctime);
      out.append(text, at);
      return;
    }
  }
  out += "other";
}

const char* KindName(DosChange::Kind kind) {
  switch (kind) {
    case DosChange::Kind::kMakeDir:
      return "mkdir";
    case DosChange::Kind::kRemoveDir:
      return "rmdir";
    case DosChange::Kind::kCreate:
      return "create";
    case DosChange::Kind::kWrite:
      return "write";
    case DosChange::Kind::kReplace:
      return "replace";
    case DosChange::Kind::kRename:
      return "rename";
    case DosChange::Kind::kDelete:
      return "delete";
    case DosChange::Kind::kAttributes:
      return "attributes";
    case DosChange::Kind::kDateTime:
      return "date";
    case DosChange::Kind::kDiskette:
      return "diskette";
  }
  return "change";
}

std::string MediumKey(char letter, int medium) {
  return std::string(1, letter) + " " + std::to_string(medium);
}

}  // namespace

// ---- Writing ----

struct UndoRecorder::Impl {
  // Places and directories looked up by their text, without a string made for the asking.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  struct Medium;
  struct Place {
    Medium* medium;
    std::string place;
    size_t name_at;  // where its last name starts
    bool absent_before;
    std::string_view Dir() const {
      return name_at == 0 ? std::string_view() : std::string_view(place).substr(0, name_at - 1);
    }
    std::string_view Name() const { return std::string_view(place).substr(name_at); }
  };
  // The places of a directory already kept, by their last name: an open table of the names'
  // hashes and the places' numbers in `places`. Every new place is asked about, and a look
  // into one array costs an installation of many small files less than a walk along nodes.
  class Touched {
   public:
    bool Contains(const std::deque<Place>& places, std::string_view name, size_t hash) const {
      if (slots_.empty()) return false;
      const size_t mask = slots_.size() - 1;
      for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.number == 0) return false;
        if (s.hash == hash && places[s.number - 1].Name() == name) return true;
      }
    }
    void Add(size_t hash, size_t index) {
      if (2 * (used_ + 1) > slots_.size()) {
        std::vector<Slot> old(std::max<size_t>(64, 2 * slots_.size()));
        old.swap(slots_);
        for (const Slot& s : old) {
          if (s.number != 0) Put(s);
        }
      }
      Put({hash, index + 1});
      ++used_;
    }

   private:
    struct Slot {
      size_t hash = 0;
      size_t number = 0;  // the place's index + 1; 0 for a free slot
    };
    void Put(const Slot& slot) {
      const size_t mask = slots_.size() - 1;
      size_t i = slot.hash & mask;
      while (slots_[i].number != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
    std::vector<Slot> slots_;  // a power of two, at most half of them used
    size_t used_ = 0;
  };
  // What the record knows of a directory on a medium.
  struct DirState {
    Touched touched;
    bool time_kept = false;  // its date before the run
    // The run made it where there was none: what is put in it was not there before.
    bool made = false;
  };
  struct Medium {
    std::string key;  // MediumKey
    std::string host_dir;
    Fd root;
    std::unordered_map<std::string, Fd, TextHash, std::equal_to<>> dirs;  // verified, by place
    std::unordered_map<std::string, DirState, TextHash, std::equal_to<>> dir_states;
    std::string_view last_dir;  // the one asked about last: the places of one mostly follow
    DirState* last_dir_state = nullptr;
    // The latest place it kept, and the entry that named it: a change mostly follows one there.
    std::string_view last_place;
    std::string last_entry;
    bool last_entry_new = false;

    DirState& Dir(std::string_view dir_place) {
      if (last_dir_state == nullptr || dir_place != last_dir) {
        auto found = dir_states.find(dir_place);
        if (found == dir_states.end()) found = dir_states.emplace(dir_place, DirState()).first;
        last_dir = found->first;
        last_dir_state = &found->second;
      }
      return *last_dir_state;
    }
  };

  std::string script;
  bool pick_free_name = false;
  Fd dir;
  Fd manifest;
  std::string pending;                          // lines not yet written
  std::map<std::pair<int, int>, Medium> media;  // by drive and medium
  Medium* making_dir_medium = nullptr;          // the MakeDir asked about, until it is done
  std::string making_dir;
  std::deque<Place> places;  // in the order of their first change; never moved
  int copies = 0;
  bool entries_synced = false;  // the record's directory and its parent

  // The verified directory `dir_place` of the medium, opened once. 0 or errno.
  int Directory(Medium& m, std::string_view dir_place, int& fd) {
    auto found = m.dirs.find(dir_place);
    if (found != m.dirs.end()) {
      fd = found->second.Get();
      return 0;
    }
    Fd parent;
    std::string name;
    int e = dir_place.empty()
                ? 0
                : host_fs::ResolveBeneath(m.root.Get(), std::string(dir_place), true, parent, name);
    if (e) return -e;
    Fd opened(dir_place.empty() ? openat(m.root.Get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                : openat(parent.Get(), name.c_str(),
                                         O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.Valid()) return errno;
    fd = opened.Get();
    m.dirs.emplace(dir_place, std::move(opened));
    return 0;
  }

  // A line's start: its kind and the medium.
  void Line(const char* kind, const Medium& m) {
    pending += kind;
    pending += ' ';
    pending += m.key;
    pending += ' ';
  }
  void DirTimeLine(const Medium& m, std::string_view dir_place, const timespec& mtime) {
    Line("dirtime", m);
    AppendEscaped(pending, dir_place);
    pending += ' ';
    AppendTime(pending, mtime);
    pending += '\n';
  }
  void AddPlace(Medium& m, DirState& in, std::string&& place, size_t name_hash, size_t name_at,
                bool absent_before) {
    places.push_back({&m, std::move(place), name_at, absent_before});
    m.last_place = places.back().place;
    in.touched.Add(name_hash, places.size() - 1);
  }

  bool Flush() {
    if (pending.empty()) return true;
    bool ok = WriteAll(manifest.Get(), pending);
    pending.clear();
    return ok;
  }
};

UndoRecorder::UndoRecorder(std::string dir, std::string script_name, bool pick_free_name)
    : impl_(std::make_unique<Impl>()), dir_(std::move(dir)) {
  impl_->script = std::move(script_name);
  impl_->pick_free_name = pick_free_name;
}

UndoRecorder::~UndoRecorder() = default;

namespace {

// Makes `dir` (its parents too, private) or takes it when it is an empty directory.
int MakeRecordDirectory(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(dir).parent_path();
  if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return ec.value();
    chmod(parent.c_str(), 0700);
  }
  if (mkdir(dir.c_str(), 0700) == 0) return 0;
  if (errno != EEXIST) return errno;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) return EEXIST;
  if (!std::filesystem::is_empty(dir, ec) || ec) return ENOTEMPTY;
  return 0;
}

}  // namespace

int UndoRecorder::Before(const DosChange& change, const DosChangeSite& site) {
  if (!error_.empty()) return dos_error::kCriticalError;
  if (change.kind == DosChange::Kind::kDiskette || site.medium == nullptr) return 0;
  std::optional<std::string> host_dir = site.medium->HostDirectoryPath();
  if (!host_dir) return 0;  // nothing on the host to keep
  Impl& r = *impl_;
  auto fail = [&](const std::string& why) {
    error_ = why;
    return dos_error::kCriticalError;
  };
  if (!started_) {
    std::string dir = dir_;
    int e = MakeRecordDirectory(dir);
    for (int n = 2; e == EEXIST || (e == ENOTEMPTY && r.pick_free_name); ++n) {
      if (n > 99) break;
      dir = dir_ + "-" + std::to_string(n);
      e = MakeRecordDirectory(dir);
    }
    if (e) return fail("cannot make the undo record " + dir_ + ": " + ErrorText(e));
    dir_ = dir;
    r.dir = Fd(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!r.dir.Valid())
      return fail("cannot open the undo record " + dir_ + ": " + ErrorText(errno));
    int fd = host_fs::CreateExclusive(r.dir.Get(), kManifest, 0600);
    if (fd < 0) return fail("cannot write the undo record " + dir_ + ": " + ErrorText(fd));
    r.manifest = Fd(fd);
    r.pending = "filrun-undo 1\nscript " + Escape(r.script) + "\nstarted " +
                std::to_string(time(nullptr)) + "\n";
    if (!r.Flush()) return fail("cannot write the undo record " + dir_ + ": " + ErrorText(errno));
    started_ = true;
  }
  auto found = r.media.find({change.drive0, change.medium});
  if (found == r.media.end()) {
    Impl::Medium m;
    m.key = MediumKey(static_cast<char>('A' + change.drive0), change.medium);
    m.root = host_fs::OpenDirectory(*host_dir);
    if (!m.root.Valid()) return fail("cannot open " + *host_dir + " for the undo record");
    char real[PATH_MAX];
    m.host_dir = realpath(host_dir->c_str(), real) ? real : *host_dir;
    r.Line("medium", m);
    AppendEscaped(r.pending, m.host_dir);
    r.pending += '\n';
    found = r.media.emplace(std::make_pair(change.drive0, change.medium), std::move(m)).first;
  }
  Impl::Medium& medium = found->second;
  bool sync = false;
  // A write, a truncation, attributes or a date through a link change what it leads to.
  const bool through_links = change.kind == DosChange::Kind::kWrite ||
                             change.kind == DosChange::Kind::kAttributes ||
                             change.kind == DosChange::Kind::kDateTime ||
                             (change.kind == DosChange::Kind::kCreate && change.existed);
  auto cannot_read = [&](std::string_view place, int e) {
    error_ = "cannot read ";
    error_ += place;
    error_ += " for the undo record: " + ErrorText(e);
    return false;
  };
  // Keeps what a place is before its first change, and what a link there leads to when the
  // change goes through it.
  auto touch = [&](std::string_view entry, bool is_new) -> bool {
    std::string target;  // where a link leads, the next place to keep
    for (int links = 0;; ++links) {
      if (is_new == medium.last_entry_new && entry == medium.last_entry) return true;
      const size_t slash = entry.rfind('/');
      const std::string_view entry_dir =
          slash == std::string_view::npos ? std::string_view() : entry.substr(0, slash);
      const std::string_view entry_name =
          slash == std::string_view::npos ? entry : entry.substr(slash + 1);
      // The place's text is the entry's unless the medium spells a new name its own way.
      std::string spelled;
      std::string_view place = entry;
      if (is_new || (slash != std::string_view::npos && entry_dir.empty())) {
        spelled.assign(entry_dir);
        if (!entry_dir.empty()) spelled += '/';
        spelled += is_new ? host_fs::HostName(entry_name) : std::string(entry_name);
        place = spelled;
      }
      if (place == medium.last_place) return true;
      const size_t name_at = entry_dir.empty() ? 0 : entry_dir.size() + 1;
      const std::string_view dir_place = place.substr(0, entry_dir.size());
      Impl::DirState& dir_state = medium.Dir(dir_place);
      const size_t name_hash = std::hash<std::string_view>{}(place.substr(name_at));
      if (dir_state.touched.Contains(r.places, place.substr(name_at), name_hash)) return true;
      auto add_place = [&](bool absent_before) {
        r.AddPlace(medium, dir_state, spelled.empty() ? std::string(place) : std::move(spelled),
                   name_hash, name_at, absent_before);
        medium.last_entry.assign(entry);
        medium.last_entry_new = is_new;
        return std::string_view(r.places.back().place);
      };
      if (!dir_place.empty() && dir_state.made) {
        r.Line("prior", medium);
        AppendEscaped(r.pending, place);
        r.pending += " absent\n";
        place = add_place(true);
        if (change.kind == DosChange::Kind::kMakeDir) {
          r.making_dir_medium = &medium;
          r.making_dir = place;
        }
        return true;
      }
      int dir_fd = -1;
      if (int e = r.Directory(medium, dir_place, dir_fd)) {
        // No such directory: the change fails, and there is nothing of it to keep.
        if (e == ENOENT || e == ENOTDIR) return true;
        return cannot_read(place, e);
      }
      if (!dir_state.time_kept) {
        dir_state.time_kept = true;
        struct stat st {};
        if (fstat(dir_fd, &st) == 0) r.DirTimeLine(medium, dir_place, st.st_mtim);
      }
      PlaceState prior;
      const std::string name(place.substr(name_at));
      if (int e = ReadPlace(dir_fd, name.c_str(), false, prior)) return cannot_read(place, e);
      // A file's bytes are in the record before the line that names their copy.
      std::string copy_name;
      uint64_t content_hash = 0, size = 0;
      struct stat file_st {};
      unsigned file_bits = 0;
      if (prior.kind == PlaceState::Kind::kFile) {
        int in = host_fs::OpenEntry(dir_fd, name, O_RDONLY);
        if (in < 0) return cannot_read(place, in);
        Fd source(in);
        fstat(source.Get(), &file_st);
        copy_name = std::to_string(++r.copies);
        int out = host_fs::CreateExclusive(r.dir.Get(), copy_name, 0600);
        if (out < 0) {
          error_ = "cannot write the undo record " + dir_ + ": " + ErrorText(out);
          return false;
        }
        Fd copy(out);
        int e = HashFile(source.Get(), content_hash, size, copy.Get());
        if (e == 0) e = host_fs::SyncDescriptor(copy.Get());
        if (e == 0) e = host_fs::SyncDescriptor(r.dir.Get());
        if (e) {
          error_ = "cannot keep " + std::string(place) + " in the undo record: " + ErrorText(e);
          return false;
        }
        file_bits = host_fs::ReadExtraAttributes(source.Get());
      }
      // Its date as it was, unless an earlier change inside it has kept that already.
      if (prior.kind == PlaceState::Kind::kDirectory && !medium.Dir(place).time_kept) {
        medium.Dir(place).time_kept = true;
        r.DirTimeLine(medium, place, prior.mtime);
      }
      r.Line("prior", medium);
      AppendEscaped(r.pending, place);
      r.pending += ' ';
      switch (prior.kind) {
        case PlaceState::Kind::kAbsent:
          r.pending += "absent";
          break;
        case PlaceState::Kind::kDirectory:
          r.pending += "dir ";
          AppendNumber(r.pending, prior.mode);
          r.pending += ' ';
          AppendTime(r.pending, prior.mtime);
          sync = true;
          break;
        case PlaceState::Kind::kLink:
          r.pending += "link ";
          AppendEscaped(r.pending, prior.link);
          r.pending += ' ';
          AppendTime(r.pending, prior.mtime);
          sync = true;
          break;
        case PlaceState::Kind::kOther:
          r.pending += "other";
          break;
        case PlaceState::Kind::kFile:
          r.pending += "file ";
          AppendNumber(r.pending, size);
          r.pending += ' ';
          AppendNumber(r.pending, file_st.st_mode & 07777);
          r.pending += ' ';
          AppendTime(r.pending, file_st.st_mtim);
          r.pending += ' ';
          AppendNumber(r.pending, file_bits);
          r.pending += ' ';
          AppendHex(r.pending, content_hash);
          r.pending += ' ';
          r.pending += copy_name;
          sync = true;
          break;
      }
      r.pending += '\n';
      place = add_place(prior.kind == PlaceState::Kind::kAbsent);
      if (prior.kind == PlaceState::Kind::kAbsent && change.kind == DosChange::Kind::kMakeDir) {
        r.making_dir_medium = &medium;
        r.making_dir = place;
      }
      if (prior.kind != PlaceState::Kind::kLink || !through_links) return true;
      std::string next;
      // One that leads off the drive the drive refuses to follow: nothing there will change.
      if (!LinkTarget(medium.host_dir, std::string(place.substr(0, entry_dir.size())), prior.link,
                      next)) {
        return true;
      }
      if (links >= 8) {
        error_ = "cannot keep what the link " + std::string(place) + " leads to in the undo record";
        return false;
      }
      target = std::move(next);
      entry = target;
      is_new = false;
    }
  };
  const size_t places_before = r.places.size();
  r.making_dir_medium = nullptr;
  if (!touch(site.entry, site.entry_new)) return fail(error_);
  if (!site.from.empty() && !touch(site.from, false)) return fail(error_);
  // Only what was there before has to be on disk before the change; the list of changes waits
  // for the next place.
  if (r.places.size() != places_before && !r.Flush()) {
    return fail("cannot write the undo record " + dir_ + ": " + ErrorText(errno));
  }
  if (sync) {
    // The first time there is something to lose, the record's own directory entries too.
    int e = host_fs::SyncDescriptor(r.manifest.Get());
    if (e == 0 && !r.entries_synced) {
      e = host_fs::SyncDescriptor(r.dir.Get());
      Fd up(open(std::filesystem::path(dir_).parent_path().c_str(),
                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (e == 0 && up.Valid()) e = host_fs::SyncDescriptor(up.Get());
      r.entries_synced = e == 0;
    }
    if (e) return fail("cannot write the undo record " + dir_ + ": " + ErrorText(e));
  }
  return 0;
}

void UndoRecorder::After(const DosChange& change) {
  if (!started_ || change.kind == DosChange::Kind::kDiskette) return;
  ++change_count_;
  Impl& r = *impl_;
  // AUTOEXEC.BAT and CONFIG.SYS at a drive's root are the boot files: their edit is named so.
  const std::string_view path = change.path;
  const bool boot_file =
      path.size() > 3 && (path.substr(3) == "AUTOEXEC.BAT" || path.substr(3) == "CONFIG.SYS") &&
      (change.kind == DosChange::Kind::kReplace || change.kind == DosChange::Kind::kWrite ||
       (change.kind == DosChange::Kind::kCreate && change.existed));
  std::string& line = r.pending;
  line += "change ";
  line += boot_file ? "boot" : KindName(change.kind);
  line += ' ';
  line += static_cast<char>('A' + change.drive0);
  line += ' ';
  AppendNumber(line, change.medium);
  line += ' ';
  AppendEscaped(line, change.path);
  if (!change.from.empty()) {
    line += ' ';
    AppendEscaped(line, change.from);
  }
  line += '\n';
  if (change.kind == DosChange::Kind::kMakeDir && r.making_dir_medium != nullptr) {
    r.making_dir_medium->Dir(r.making_dir).made = true;
    r.making_dir_medium = nullptr;
  }
  // Directories the run removed or moved are looked up afresh.
  if (change.kind == DosChange::Kind::kRemoveDir || change.kind == DosChange::Kind::kRename) {
    for (auto& [key, m] : r.media) {
      m.dirs.clear();
      for (auto& [place, d] : m.dir_states) d.made = false;
    }
  }
}

bool UndoRecorder::Finish() {
  if (!started_) return error_.empty();
  Impl& r = *impl_;
  for (auto& [key, m] : r.media) m.dirs.clear();
  // The directories first (their cache is no place for threads), then every place read and
  // hashed by a few threads: the files are in the page cache, and the run waits for this.
  const size_t count = r.places.size();
  std::vector<int> dir_fds(count, -1);
  std::vector<int> errors(count, 0);
  std::vector<PlaceState> states(count);
  for (size_t i = 0; i < count; ++i) {
    const Impl::Place& p = r.places[i];
    // The places of one directory mostly follow each other.
    if (i > 0 && errors[i - 1] == 0 && p.medium == r.places[i - 1].medium &&
        p.Dir() == r.places[i - 1].Dir()) {
      dir_fds[i] = dir_fds[i - 1];
      continue;
    }
    int e = r.Directory(*p.medium, p.Dir(), dir_fds[i]);
    if (e == ENOENT || e == ENOTDIR) e = 0;  // its directory is gone: so is the place
    errors[i] = e;
  }
  // Handed out a run at a time: one counter bumped per place keeps the threads waiting on it.
  constexpr size_t kRun = 32;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t first; (first = next.fetch_add(kRun)) < count;) {
      for (size_t i = first; i < std::min(count, first + kRun); ++i) {
        if (dir_fds[i] < 0 || errors[i]) continue;
        const Impl::Place& p = r.places[i];
        // A file where there was none is known by its identity and times, which any write
        // since changes; only what stands in place of something the user had is read back.
        errors[i] =
            ReadPlace(dir_fds[i], p.place.c_str() + p.name_at, !p.absent_before, states[i], false);
      }
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads && count > 64; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
  for (size_t i = 0; i < count; ++i) {
    const Impl::Place& p = r.places[i];
    if (errors[i]) {
      if (error_.empty()) {
        error_ = "cannot read " + p.place + " for the undo record: " + ErrorText(errors[i]);
      }
      continue;
    }
    r.Line("final", *p.medium);
    AppendEscaped(r.pending, p.place);
    r.pending += ' ';
    AppendFinal(r.pending, states[i]);
    r.pending += '\n';
    if (r.pending.size() > kCopyBuffer && !r.Flush()) break;
  }
  if (error_.empty()) r.pending += "ended " + std::to_string(time(nullptr)) + "\n";
  // Synced where it keeps something that would be lost without it; a record of places that
  // were empty before the run is left to the system's own write-back.
  if (!r.Flush() || (r.entries_synced && host_fs::SyncDescriptor(r.manifest.Get()) != 0)) {
    if (error_.empty()) error_ = "cannot write the undo record " + dir_ + ": " + ErrorText(errno);
  }
  return error_.empty();
}

// ---- Where the records are ----

std::string DefaultUndoDirectory() {
  const char* state = getenv("XDG_STATE_HOME");
  if (state && state[0] != '\0') return std::string(state) + "/filrun/undo";
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    // No HOME (a bare service environment): the account's home, never the working directory.
    const passwd* account = getpwuid(getuid());
    home = account != nullptr ? account->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] == '\0') return {};
  return std::string(home) + "/.local/state/filrun/undo";
}

std::string NewUndoRecordName(const std::string& script_name) {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string name = stamp;
  name += '-';
  for (char c : script_name) {
    name += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.') ? c : '_';
  }
  return name;
}

// ---- Reading ----

namespace {

struct Manifest {
  std::string script;
  int64_t started = 0;
  bool ended = false;
  bool undone = false;
  // The run was stopped before its first change: the record's folder or its manifest was
  // being made, and there is nothing to take back.
  bool stopped_before_any_change = false;
  std::map<std::string, std::string> media;  // MediumKey -> host directory
  struct Prior {
    std::string medium;
    std::string place;
    PlaceState state;
    std::string copy;
  };
  std::vector<Prior> priors;
  std::map<std::string, PlaceState> finals;  // medium key + " " + place
  struct DirTime {
    std::string medium;
    std::string place;
    timespec mtime;
  };
  std::vector<DirTime> dir_times;
  std::vector<std::string> changes;  // the DOS paths, "C:\..." first
};

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string field;
  while (in >> field) out.push_back(field);
  return out;
}

bool Number(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  if (text[0] == '-') value = -value;
  return true;
}

bool Unsigned(const std::string& text, uint64_t& value, uint64_t highest) {
  int64_t v = 0;
  if (!Number(text, v) || v < 0 || static_cast<uint64_t>(v) > highest) return false;
  value = static_cast<uint64_t>(v);
  return true;
}

bool HexValue(const std::string& text, uint64_t& value) {
  if (text.size() != 16) return false;
  value = 0;
  for (char c : text) {
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<uint64_t>(c - 'a' + 10);
    else
      return false;
  }
  return true;
}

bool MediumField(const std::vector<std::string>& f, size_t at, std::string& key) {
  if (f.size() < at + 2 || f[at].size() != 1 || f[at][0] < 'A' || f[at][0] > 'Z') return false;
  uint64_t medium = 0;
  if (!Unsigned(f[at + 1], medium, 1000)) return false;
  key = MediumKey(f[at][0], static_cast<int>(medium));
  return true;
}

bool TimeField(const std::vector<std::string>& f, size_t at, timespec& t) {
  int64_t sec = 0, nsec = 0;
  if (f.size() < at + 2 || !Number(f[at], sec) || !Number(f[at + 1], nsec) || nsec < 0 ||
      nsec > 999'999'999) {
    return false;
  }
  t.tv_sec = static_cast<time_t>(sec);
  t.tv_nsec = static_cast<long>(nsec);
  return true;
}

// One state from its fields at `at`: `prior` lines carry what it takes to put it back.
bool StateFields(const std::vector<std::string>& f, size_t at, bool prior, PlaceState& s,
                 std::string& copy) {
  if (f.size() <= at) return false;
  const std::string& kind = f[at];
  uint64_t value = 0;
  if (kind == "absent" && f.size() == at + 1) {
    s.kind = PlaceState::Kind::kAbsent;
  } else if (kind == "other" && f.size() == at + 1) {
    s.kind = PlaceState::Kind::kOther;
  } else if (kind == "link" && f.size() == at + (prior ? 4 : 2)) {
    s.kind = PlaceState::Kind::kLink;
    if (!Unescape(f[at + 1], s.link) || s.link.empty() || s.link.find('\0') != std::string::npos) {
      return false;
    }
    if (prior && !TimeField(f, at + 2, s.mtime)) return false;
  } else if (kind == "dir" && !prior && f.size() == at + 1) {
    s.kind = PlaceState::Kind::kDirectory;
  } else if (kind == "dir" && prior && f.size() == at + 4) {
    s.kind = PlaceState::Kind::kDirectory;
    if (!Unsigned(f[at + 1], value, 07777) || !TimeField(f, at + 2, s.mtime)) return false;
    s.mode = static_cast<mode_t>(value);
  } else if (kind == "file" && !prior && f.size() == at + 8) {
    s.kind = PlaceState::Kind::kFile;
    s.hashed = f[at + 2] != "-";
    if (!Unsigned(f[at + 1], s.size, UINT64_MAX >> 1) ||
        (s.hashed && !HexValue(f[at + 2], s.hash)) || !Unsigned(f[at + 3], s.inode, UINT64_MAX) ||
        !TimeField(f, at + 4, s.mtime) || !TimeField(f, at + 6, s.ctime)) {
      return false;
    }
  } else if (kind == "file" && prior && f.size() == at + 8) {
    s.kind = PlaceState::Kind::kFile;
    if (!Unsigned(f[at + 1], s.size, UINT64_MAX >> 1) || !Unsigned(f[at + 2], value, 07777) ||
        !TimeField(f, at + 3, s.mtime)) {
      return false;
    }
    s.mode = static_cast<mode_t>(value);
    if (!Unsigned(f[at + 5], value, 255) || !HexValue(f[at + 6], s.hash)) return false;
    s.bits = static_cast<uint8_t>(value);
    copy = f[at + 7];
    // A copy is one of the record's own numbered files, nothing else.
    if (copy.empty() || copy.size() > 9 ||
        !std::all_of(copy.begin(), copy.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
  } else {
    return false;
  }
  return true;
}

// Reads the manifest of `record_dir` through `dir_fd`. "" or why it cannot be used. A last line
// without its end is one a killed run was writing, and is left out.
std::string ReadManifest(int dir_fd, Manifest& m) {
  int fd = host_fs::OpenEntry(dir_fd, kManifest, O_RDONLY);
  if (fd == -ENOENT) {
    // The record's folder is made before its manifest, and both before the first change.
    std::vector<host_fs::DirEntry> entries;
    if (host_fs::ListDirectory(dir_fd, entries) == 0 && entries.empty()) {
      m.stopped_before_any_change = true;
      return "";
    }
  }
  if (fd < 0) return "no manifest: " + ErrorText(fd);
  Fd file(fd);
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(file.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "cannot read the manifest: " + ErrorText(errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  size_t start = 0;
  int number = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    ++number;
    const std::string line = text.substr(start, end - start);
    std::vector<std::string> f = Fields(line);
    const std::string where = "manifest line " + std::to_string(number) + ": ";
    if (number == 1) {
      if (line != "filrun-undo 1") return "not an undo record (its manifest has no header)";
      continue;
    }
    if (f.empty()) return where + "empty";
    const std::string& kind = f[0];
    std::string key, place;
    if (kind == "script" && f.size() == 2) {
      if (!Unescape(f[1], m.script)) return where + "bad script name";
    } else if (kind == "started" && f.size() == 2) {
      if (!Number(f[1], m.started)) return where + "bad time";
    } else if ((kind == "ended" || kind == "undone") && f.size() == 2) {
      (kind == "ended" ? m.ended : m.undone) = true;
    } else if (kind == "medium" && f.size() == 4 && MediumField(f, 1, key)) {
      std::string host_dir;
      if (!Unescape(f[3], host_dir) || host_dir.empty() || host_dir[0] != '/' ||
          host_dir.find('\0') != std::string::npos) {
        return where + "a medium's directory must be an absolute path";
      }
      m.media[key] = host_dir;
    } else if (kind == "prior" && MediumField(f, 1, key)) {
      Manifest::Prior p;
      p.medium = key;
      if (!Unescape(f.size() > 3 ? f[3] : "", p.place) || !ValidPlace(p.place, false)) {
        return where + "a place must be a path inside its drive";
      }
      if (!m.media.count(key)) return where + "a place on a medium the record does not name";
      if (!StateFields(f, 4, true, p.state, p.copy)) return where + "malformed";
      m.priors.push_back(std::move(p));
    } else if (kind == "final" && MediumField(f, 1, key)) {
      if (!Unescape(f.size() > 3 ? f[3] : "", place) || !ValidPlace(place, false)) {
        return where + "a place must be a path inside its drive";
      }
      PlaceState s;
      std::string unused;
      if (!StateFields(f, 4, false, s, unused)) return where + "malformed";
      m.finals[key + " " + place] = s;
    } else if (kind == "dirtime" && f.size() == 6 && MediumField(f, 1, key)) {
      Manifest::DirTime d;
      d.medium = key;
      if (!Unescape(f[3], d.place) || !ValidPlace(d.place, true)) {
        return where + "a place must be a path inside its drive";
      }
      if (!TimeField(f, 4, d.mtime)) return where + "malformed";
      m.dir_times.push_back(std::move(d));
    } else if (kind == "change" && (f.size() == 5 || f.size() == 6) && MediumField(f, 2, key)) {
      std::string path;
      if (!Unescape(f[4], path)) return where + "malformed";
      m.changes.push_back(path);
    } else {
      return where + "not understood";
    }
  }
  // A manifest without its first whole line is one a run was writing when it was stopped,
  // before it changed anything.
  if (number == 0) m.stopped_before_any_change = true;
  return "";
}

}  // namespace

UndoRecordInfo ReadUndoRecordInfo(const std::string& record_dir) {
  UndoRecordInfo info;
  info.dir = record_dir;
  Fd dir(open(record_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) {
    info.error = "cannot open " + record_dir + ": " + ErrorText(errno);
    return info;
  }
  Manifest m;
  info.error = ReadManifest(dir.Get(), m);
  info.script = m.script;
  info.started = m.started;
  for (const auto& [key, host_dir] : m.media) {
    std::string drive = key.substr(0, 1) + ":";
    if (std::find(info.drives.begin(), info.drives.end(), drive) == info.drives.end()) {
      info.drives.push_back(drive);
    }
  }
  info.changes = static_cast<int>(m.changes.size());
  for (const auto& [place, state] : m.finals) {
    if (state.kind == PlaceState::Kind::kFile) info.bytes_left += state.size;
  }
  info.finished = m.ended;
  info.undone = m.undone || m.stopped_before_any_change;
  return info;
}

std::vector<UndoRecordInfo> ListUndoRecords(const std::string& parent) {
  std::vector<UndoRecordInfo> out;
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) out.push_back(ReadUndoRecordInfo(name));
  std::stable_sort(out.begin(), out.end(), [](const UndoRecordInfo& a, const UndoRecordInfo& b) {
    return a.started < b.started;
  });
  return out;
}

// ---- What changed ----

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

bool ReadAll(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::string UnifiedDiff(const std::string& before, const std::string& after,
                        const std::string& before_name, const std::string& after_name) {
  const std::vector<std::string> a = SplitLines(before), b = SplitLines(after);
  if (a == b) return "";
  std::string out = "--- " + before_name + "\n+++ " + after_name + "\n";
  constexpr size_t kMaxLines = 4000;  // boot files are short; past this, no line-by-line diff
  if (a.size() > kMaxLines || b.size() > kMaxLines) return out + "(too long to compare)\n";
  // The longest common subsequence, from the ends, then one walk that marks each line.
  const size_t n = a.size(), m = b.size();
  std::vector<uint16_t> lcs((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> uint16_t& { return lcs[i * (m + 1) + j]; };
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      at(i, j) = a[i] == b[j] ? static_cast<uint16_t>(at(i + 1, j + 1) + 1)
                              : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  struct Line {
    char mark;
    const std::string* text;
    size_t a_line, b_line;
  };
  std::vector<Line> script;
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      script.push_back({' ', &a[i], i, j});
      ++i, ++j;
    } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
      script.push_back({'-', &a[i], i, j});
      ++i;
    } else {
      script.push_back({'+', &b[j], i, j});
      ++j;
    }
  }
  // Hunks: runs of changed lines less than two contexts apart, with a context either side.
  constexpr size_t kContext = 3;
  std::vector<size_t> changed;
  for (size_t k = 0; k < script.size(); ++k) {
    if (script[k].mark != ' ') changed.push_back(k);
  }
  for (size_t c = 0; c < changed.size();) {
    size_t d = c;
    while (d + 1 < changed.size() && changed[d + 1] - changed[d] <= 2 * kContext) ++d;
    const size_t first = changed[c] >= kContext ? changed[c] - kContext : 0;
    const size_t last = std::min(script.size(), changed[d] + kContext + 1);
    size_t a_count = 0, b_count = 0;
    for (size_t t = first; t < last; ++t) {
      a_count += script[t].mark != '+';
      b_count += script[t].mark != '-';
    }
    out += "@@ -" + std::to_string(script[first].a_line + (a_count ? 1 : 0)) + "," +
           std::to_string(a_count) + " +" +
           std::to_string(script[first].b_line + (b_count ? 1 : 0)) + "," +
           std::to_string(b_count) + " @@\n";
    for (size_t t = first; t < last; ++t) {
      out += script[t].mark + *script[t].text;
      if (script[t].text->back() != '\n') out += "\n\\ No newline at end of file\n";
    }
    c = d + 1;
  }
  return out;
}

std::string BootFileDiffs(const std::string& record_dir) {
  Fd dir(open(record_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return "";
  Manifest m;
  if (!ReadManifest(dir.Get(), m).empty()) return "";
  std::string out;
  for (const Manifest::Prior& p : m.priors) {
    std::string upper;
    for (char c : p.place) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if ((upper != "AUTOEXEC.BAT" && upper != "CONFIG.SYS") ||
        p.state.kind != PlaceState::Kind::kFile) {
      continue;
    }
    auto host_dir = m.media.find(p.medium);
    if (host_dir == m.media.end()) continue;
    Fd root = host_fs::OpenDirectory(host_dir->second);
    if (!root.Valid()) continue;
    std::string before, after;
    int copy = host_fs::OpenEntry(dir.Get(), p.copy, O_RDONLY);
    int now = host_fs::OpenBeneath(root.Get(), p.place, O_RDONLY);
    Fd copy_fd(copy), now_fd(now);
    if (copy < 0 || !ReadAll(copy, before)) continue;
    if (now >= 0 && !ReadAll(now, after)) continue;
    const std::string name = p.medium.substr(0, 1) + ":\\" + upper;
    out += UnifiedDiff(before, after, name + " (before)", now >= 0 ? name : "(removed)");
  }
  return out;
}

// ---- Undoing ----

namespace {

bool SameContent(const PlaceState& a, const PlaceState& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case PlaceState::Kind::kFile:
      return a.size == b.size && a.hash == b.hash;
    case PlaceState::Kind::kLink:
      return a.link == b.link;
    default:
      return true;
  }
}

// Whether a place is still as the run left it: by content where the record read it back, else
// by the file's identity and times.
bool AsLeft(const PlaceState& now, const PlaceState& left) {
  if (left.kind == PlaceState::Kind::kFile && !left.hashed) {
    return now.kind == PlaceState::Kind::kFile && now.size == left.size &&
           now.inode == left.inode && now.mtime.tv_sec == left.mtime.tv_sec &&
           now.mtime.tv_nsec == left.mtime.tv_nsec && now.ctime.tv_sec == left.ctime.tv_sec &&
           now.ctime.tv_nsec == left.ctime.tv_nsec;
  }
  return SameContent(now, left);
}

class Undoer {
 public:
  Undoer(int record_fd, const Manifest& m, const UndoOptions& options, UndoReport& report)
      : record_fd_(record_fd), m_(m), options_(options), report_(report) {}

  void Run() {
    for (const auto& [key, host_dir] : m_.media) {
      Fd root = host_fs::OpenDirectory(host_dir);
      if (!root.Valid()) {
        Leave(key, "", "its drive " + host_dir + " cannot be opened: " + ErrorText(errno));
        continue;
      }
      roots_.emplace(key, std::move(root));
    }
    for (auto p = m_.priors.rbegin(); p != m_.priors.rend(); ++p) Put(*p);
    // Directories last: putting their entries back has changed their dates.
    std::set<std::string> dated;
    for (const Manifest::DirTime& d : m_.dir_times) {
      if (!dated.insert(d.medium + " " + d.place).second) continue;  // the first is the oldest
      auto root = roots_.find(d.medium);
      if (root == roots_.end()) continue;
      int fd = d.place.empty()
                   ? dup(root->second.Get())
                   : host_fs::OpenBeneath(root->second.Get(), d.place, O_RDONLY | O_DIRECTORY);
      if (fd < 0) continue;  // gone with the run's own directories
      Fd dir(fd);
      timespec times[2] = {{0, UTIME_OMIT}, d.mtime};
      futimens(dir.Get(), times);
    }
  }

 private:
  std::string Name(const std::string& medium, const std::string& place) const {
    return medium.substr(0, 1) + ": " + (place.empty() ? "" : place);
  }
  void Leave(const std::string& medium, const std::string& place, const std::string& why) {
    report_.left.push_back(Name(medium, place) + ": " + why);
  }

  void Put(const Manifest::Prior& p) {
    auto root = roots_.find(p.medium);
    if (root == roots_.end()) return;
    Fd parent;
    std::string name;
    if (int e = host_fs::ResolveBeneath(root->second.Get(), p.place, false, parent, name)) {
      if (p.state.kind == PlaceState::Kind::kAbsent && (e == -ENOENT || e == -ENOTDIR)) return;
      return Leave(p.medium, p.place, "its directory cannot be reached: " + ErrorText(e));
    }
    if (name == "." || name.empty()) return Leave(p.medium, p.place, "not a place in a directory");
    PlaceState now;
    if (int e = ReadPlace(parent.Get(), name.c_str(), true, now)) {
      return Leave(p.medium, p.place, "cannot be read: " + ErrorText(e));
    }
    if (SameContent(now, p.state)) {
      // Already as it was (or put back by an undo that was stopped): its details once more.
      if (now.kind == PlaceState::Kind::kFile || now.kind == PlaceState::Kind::kDirectory) {
        Details(parent.Get(), name, p.state);
      } else if (now.kind == PlaceState::Kind::kLink) {
        LinkDate(parent.Get(), name, p.state);
      }
      return;
    }
    auto final_state = m_.finals.find(p.medium + " " + p.place);
    if (!options_.force && final_state != m_.finals.end() && !AsLeft(now, final_state->second)) {
      return Leave(p.medium, p.place, "changed since the run (--force takes it back anyway)");
    }
    if (now.kind == PlaceState::Kind::kOther) {
      return Leave(p.medium, p.place, "no file, directory or link now; not touched");
    }
    // The run makes no links: one here now was put there after it, and is not ours to remove
    // or write through.
    if (now.kind == PlaceState::Kind::kLink && p.state.kind != PlaceState::Kind::kLink) {
      return Leave(p.medium, p.place, "a link put there since the run; not touched");
    }
    switch (p.state.kind) {
      case PlaceState::Kind::kAbsent:
        Remove(parent.Get(), name, now, p);
        return;
      case PlaceState::Kind::kDirectory:
        if (now.kind != PlaceState::Kind::kAbsent && !Remove(parent.Get(), name, now, p)) return;
        if (mkdirat(parent.Get(), name.c_str(), p.state.mode) != 0) {
          return Leave(p.medium, p.place, "cannot make the directory: " + ErrorText(errno));
        }
        Details(parent.Get(), name, p.state);
        ++report_.restored;
        return;
      case PlaceState::Kind::kLink:
        if (now.kind != PlaceState::Kind::kAbsent && !Remove(parent.Get(), name, now, p)) return;
        if (symlinkat(p.state.link.c_str(), parent.Get(), name.c_str()) != 0) {
          return Leave(p.medium, p.place, "cannot make the link: " + ErrorText(errno));
        }
        LinkDate(parent.Get(), name, p.state);
        ++report_.restored;
        return;
      case PlaceState::Kind::kFile:
        if (now.kind == PlaceState::Kind::kDirectory && !Remove(parent.Get(), name, now, p)) return;
        return PutFile(parent.Get(), name, p);
      case PlaceState::Kind::kOther:
        return Leave(p.medium, p.place, "was no file or directory before the run; not touched");
    }
  }

  // Takes away what the run put at a place. False (and listed) when it cannot.
  bool Remove(int dir_fd, const std::string& name, const PlaceState& now,
              const Manifest::Prior& p) {
    if (now.kind == PlaceState::Kind::kAbsent) return true;
    const int flags = now.kind == PlaceState::Kind::kDirectory ? AT_REMOVEDIR : 0;
    if (unlinkat(dir_fd, name.c_str(), flags) != 0) {
      Leave(p.medium, p.place,
            errno == ENOTEMPTY || errno == EEXIST ? std::string("a directory that is not empty")
                                                  : "cannot be removed: " + ErrorText(errno));
      return false;
    }
    if (p.state.kind == PlaceState::Kind::kAbsent) ++report_.restored;
    return true;
  }

  void LinkDate(int dir_fd, const std::string& name, const PlaceState& s) {
    timespec times[2] = {{0, UTIME_OMIT}, s.mtime};
    utimensat(dir_fd, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }

  // Mode, extra attribute bits and date of a file or directory as they were.
  void Details(int dir_fd, const std::string& name, const PlaceState& s) {
    const int flags = O_RDONLY | (s.kind == PlaceState::Kind::kDirectory ? O_DIRECTORY : 0);
    int fd = host_fs::OpenEntry(dir_fd, name, flags);
    if (fd < 0) return;
    Fd file(fd);
    fchmod(file.Get(), s.mode);
    if (s.kind == PlaceState::Kind::kFile && host_fs::ReadExtraAttributes(file.Get()) != s.bits) {
      Fd dir(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (s.bits != attr::kArchive && dir.Valid()) host_fs::MarkDirectory(dir.Get());
      host_fs::WriteExtraAttributes(file.Get(), s.bits);
    }
    timespec times[2] = {{0, UTIME_OMIT}, s.mtime};
    futimens(file.Get(), times);
  }

  // The file's bytes from the record's copy, through a fresh temporary renamed over the place.
  void PutFile(int dir_fd, const std::string& name, const Manifest::Prior& p) {
    int in = host_fs::OpenEntry(record_fd_, p.copy, O_RDONLY);
    if (in < 0) return Leave(p.medium, p.place, "its copy is missing from the record");
    Fd copy(in);
    // Named after the copy, so that an undo stopped here finds its own temporary next time.
    const std::string temporary = ".filrun-undo-" + p.copy;
    struct stat left {};
    if (fstatat(dir_fd, temporary.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(left.st_mode)) {
      unlinkat(dir_fd, temporary.c_str(), 0);
    }
    int out = host_fs::CreateExclusive(dir_fd, temporary, 0600);
    if (out < 0) return Leave(p.medium, p.place, "cannot write beside it: " + ErrorText(out));
    Fd file(out);
    uint64_t hash = 0, size = 0;
    int e = HashFile(copy.Get(), hash, size, file.Get());
    if (e == 0 && (hash != p.state.hash || size != p.state.size)) e = -1;
    if (e == 0) {
      fchmod(file.Get(), p.state.mode);
      if (p.state.bits != attr::kArchive) {
        Fd dir(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Valid()) host_fs::MarkDirectory(dir.Get());
      }
      host_fs::WriteExtraAttributes(file.Get(), p.state.bits);
      e = host_fs::SyncDescriptor(file.Get());
      timespec times[2] = {{0, UTIME_OMIT}, p.state.mtime};
      if (e == 0 && futimens(file.Get(), times) != 0) e = errno;
    }
    if (e == 0 && renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0) e = errno;
    if (e != 0) {
      unlinkat(dir_fd, temporary.c_str(), 0);
      return Leave(p.medium, p.place,
                   e < 0 ? "its copy in the record is damaged; not touched"
                         : "cannot be put back: " + ErrorText(e));
    }
    SyncDirectoryOf(dir_fd);
    ++report_.restored;
  }

  int record_fd_;
  const Manifest& m_;
  const UndoOptions& options_;
  UndoReport& report_;
  std::map<std::string, Fd> roots_;
};

}  // namespace

UndoReport UndoFromRecord(const std::string& record_dir, const UndoOptions& options) {
  UndoReport report;
  Fd dir(open(record_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) {
    report.error = "cannot open the undo record " + record_dir + ": " + ErrorText(errno);
    return report;
  }
  Manifest m;
  report.error = ReadManifest(dir.Get(), m);
  if (!report.error.empty()) {
    report.error = record_dir + ": " + report.error;
    return report;
  }
  if (m.stopped_before_any_change) return report;  // nothing to take back, nothing to mark
  Undoer(dir.Get(), m, options, report).Run();
  if (report.left.empty()) {
    int fd = host_fs::OpenEntry(dir.Get(), kManifest, O_WRONLY | O_APPEND);
    if (fd >= 0) {
      Fd manifest(fd);
      if (!m.undone) WriteAll(manifest.Get(), "undone " + std::to_string(time(nullptr)) + "\n");
      host_fs::SyncDescriptor(manifest.Get());
    }
  }
  return report;
}

}  // namespace platform
