// filpack's container commands: create, list, test and extract over the installer's packed
// files on host paths. Reading goes through the same record reader as UNPACK; extraction keeps
// to UNPACK's rules (8.3 names only, nothing outside the directory given, no link followed).
#include "cli/filpack_container.h"
#include "cli/diskette_images.h"
#include "cli/filpack_images.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/filpack_threads.h"
#include "platform/dos_names.h"
#include "unpack/archive/implode.h"
#include "unpack/container.h"
#include "unpack/crc32/crc32.h"

namespace filpack {

// ---- The terminal: colour and the progress line ----
//
// These are filpack's own messages, so plain SGR and erase-line codes. Scripts read the same
// commands through pipes and files, where nothing but the text goes out.

namespace {

// The progress line on standard error just now, so that any other output erases it first.
ProgressLine* g_progress_shown = nullptr;
// The same for a signal handler, which may read nothing else.
volatile sig_atomic_t g_progress_on_screen = 0;

constexpr int64_t kRedrawNs = 100'000'000;
constexpr char kErase[] = "\r\x1b[K";

int64_t MonotonicNs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The terminal's width; a line as wide wraps and its CR would no longer reach its start.
size_t TerminalColumns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string Paint(const std::string& text, const char* sgr, bool styled) {
  if (!styled || text.empty()) return text;
  return std::string("\x1b[") + sgr + "m" + text + "\x1b[0m";
}

}  // namespace

bool Styled(int fd) {
  if (!isatty(fd)) return false;
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color && *no_color) return false;
  const char* term = std::getenv("TERM");
  return !(term && std::strcmp(term, "dumb") == 0);
}

ProgressLine::ProgressLine(std::string label, uint64_t total_bytes)
    : enabled_(Styled(STDERR_FILENO)),
      label_(std::move(label)),
      total_bytes_(total_bytes),
      next_draw_ns_(MonotonicNs() + kRedrawNs) {}

ProgressLine::~ProgressLine() {
  Erase();
}

void ProgressLine::Advance(uint64_t bytes) {
  done_bytes_ += bytes;
  if (enabled_ && MonotonicNs() >= next_draw_ns_) Draw();
}

void ProgressLine::SetName(std::string_view name) {
  name_ = name;
  if (enabled_ && MonotonicNs() >= next_draw_ns_) Draw();
}

void ProgressLine::Erase() {
  if (!shown_) return;
  std::fputs(kErase, stderr);
  std::fflush(stderr);
  shown_ = false;
  if (g_progress_shown == this) {
    g_progress_shown = nullptr;
    g_progress_on_screen = 0;
  }
}

void ProgressLine::Draw() {
  // Another line's drawing would mix with ours.
  if (g_progress_shown && g_progress_shown != this) g_progress_shown->Erase();
  next_draw_ns_ = MonotonicNs() + kRedrawNs;
  std::string line = label_;
  char figures[64];
  if (total_bytes_ > 0) {
    const uint64_t done = std::min(done_bytes_, total_bytes_);
    const int percent = static_cast<int>(done * 100 / total_bytes_);
    constexpr int kBarCells = 20;
    const int filled = static_cast<int>(done * kBarCells / total_bytes_);
    std::snprintf(figures, sizeof figures, " %3d%% [", percent);
    line += figures;
    line += std::string(static_cast<size_t>(filled), '#');
    line += std::string(static_cast<size_t>(kBarCells - filled), '-');
    line += "]";
  } else {
    std::snprintf(figures, sizeof figures, " %llu KB",
                  static_cast<unsigned long long>(done_bytes_ / 1024));
    line += figures;
  }
  if (!name_.empty()) line += " " + name_;
  const size_t columns = TerminalColumns();
  if (line.size() >= columns) line.resize(columns - 1);
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
  shown_ = true;
  g_progress_shown = this;
  g_progress_on_screen = 1;
}

void BeforeMessage() {
  if (g_progress_shown) g_progress_shown->Erase();
}

void EraseProgressOnSignal() {
  if (!g_progress_on_screen) return;
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kErase, sizeof kErase - 1);
}

void BeforeOutput() {
  if (g_progress_shown && isatty(STDOUT_FILENO)) g_progress_shown->Erase();
}

namespace {

namespace pc = unpack::container;

constexpr int kOk = 0;
constexpr int kUsage = 1;
constexpr int kDamaged = 2;
constexpr int kWriteFailed = 3;
constexpr uint8_t kVersion = 20;
constexpr size_t kBlockBytes = 32768;

int Usage(const std::string& message) {
  BeforeMessage();
  std::fprintf(stderr, "filpack: %s\nTry 'filpack --help'.\n", message.c_str());
  return kUsage;
}

void Error(const std::string& message) {
  BeforeMessage();
  std::fprintf(stderr, "filpack: %s\n", message.c_str());
}

std::string SystemError() {
  return std::strerror(errno);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.clear();
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  close(fd);
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

void DosStamp(time_t when, uint16_t& date, uint16_t& time) {
  struct tm local {};
  localtime_r(&when, &local);
  if (local.tm_year < 80) {
    date = (1 << 5) | 1;  // 1980-01-01, the first day DOS knows
    time = 0;
    return;
  }
  if (local.tm_year > 207) local.tm_year = 207;
  date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                               local.tm_mday);
  time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

time_t HostTime(uint16_t date, uint16_t time) {
  struct tm local {};
  local.tm_year = (date >> 9) + 80;
  local.tm_mon = ((date >> 5) & 15) - 1;
  local.tm_mday = date & 31;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 63;
  local.tm_sec = (time & 31) * 2;
  local.tm_isdst = -1;
  return mktime(&local);
}

std::string DateText(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", (date >> 9) + 1980,
                (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return text;
}

// ---- Patterns and output options shared by list, test and extract ----

struct Filter {
  bool include;
  std::string pattern;  // "\" separated, as the DOS paths it is matched against
};

struct ReadOptions {
  std::vector<Filter> filters;
  bool quiet = false;
  bool names_only = false;
  bool json = false;
  std::string directory = ".";
  std::vector<std::string> volumes;
};

bool Selected(const ReadOptions& options, const std::string& dos_path) {
  if (options.filters.empty()) return true;
  bool selected = !options.filters.front().include;
  for (const Filter& f : options.filters) {
    if (fnmatch(f.pattern.c_str(), dos_path.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0)
      selected = f.include;
  }
  return selected;
}

// ---- Reading volumes ----

// DIR/DISKn/NAME beside DIR/DISK1/NAME, whatever the letter case of the folder.
std::optional<std::string> SiblingVolume(const std::string& first, int number) {
  if (cli::IsImageVolume(first)) return cli::SiblingImageVolume(first, number);
  const size_t slash = first.rfind('/');
  const std::string file = slash == std::string::npos ? first : first.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "." : first.substr(0, slash);
  const size_t parent_slash = folder.rfind('/');
  const std::string folder_name =
      parent_slash == std::string::npos ? folder : folder.substr(parent_slash + 1);
  const std::string parent =
      parent_slash == std::string::npos ? "." : folder.substr(0, parent_slash);
  if (platform::dos_names::FoldName(folder_name) != "DISK1") return std::nullopt;
  DIR* dir = opendir(parent.c_str());
  if (!dir) return std::nullopt;
  const std::string wanted = "DISK" + std::to_string(number);
  std::optional<std::string> found;
  while (dirent* e = readdir(dir)) {
    if (platform::dos_names::FoldName(e->d_name) == wanted) {
      found = parent + "/" + e->d_name + "/" + file;
      break;
    }
  }
  closedir(dir);
  return found;
}

// The volumes of one container as one byte stream of records, moving to the next volume at
// each end-of-volume record.
class VolumeReader {
 public:
  explicit VolumeReader(std::vector<std::string> given) : given_(std::move(given)) {}
  VolumeReader(const VolumeReader&) = delete;
  VolumeReader& operator=(const VolumeReader&) = delete;
  ~VolumeReader() {
    if (fd_ >= 0) close(fd_);
  }

  // Opens volume 1; the error text when it is not one.
  std::string Open() { return OpenVolume(); }

  long Read(uint8_t* buffer, size_t count) {
    for (;;) {
      const ssize_t got = read(fd_, buffer, count);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0 && progress_) progress_->Advance(static_cast<uint64_t>(got));
      return got;
    }
  }

  void ShowProgress(ProgressLine* progress) { progress_ = progress; }

  std::string NextVolume() {
    close(fd_);
    fd_ = -1;
    ++volume_;
    return OpenVolume();
  }

  const std::string& path() const { return path_; }

 private:
  std::string OpenVolume() {
    if (static_cast<size_t>(volume_) <= given_.size()) {
      path_ = given_[static_cast<size_t>(volume_ - 1)];
    } else if (auto sibling = SiblingVolume(given_.front(), volume_)) {
      path_ = *sibling;
    } else {
      return "volume " + std::to_string(volume_) + " of " + given_.front() + " not found";
    }
    fd_ = cli::OpenVolumeFile(path_, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return path_ + ": " + SystemError();
    pc::Header header{};
    if (pc::ReadExactly([this](uint8_t* b, size_t n) { return Read(b, n); }, header.data(),
                        header.size()) != pc::Status::kOk)
      return path_ + ": not a packed file (too short)";
    if (volume_ == 1) {
      if (!pc::HeaderValid(header, 1)) return path_ + ": not a packed file (bad header)";
      first_ = header;
    } else if (!pc::Continues(first_, header, volume_)) {
      return path_ + ": not volume " + std::to_string(volume_) + " of this packed file";
    }
    return {};
  }

  std::vector<std::string> given_;
  std::string path_;
  int fd_ = -1;
  int volume_ = 1;
  pc::Header first_{};
  ProgressLine* progress_ = nullptr;
};

// The bytes of all the volumes there are, given or beside the first: the progress line's
// whole.
uint64_t VolumesBytes(const std::vector<std::string>& given) {
  uint64_t total = 0;
  for (int number = 1;; ++number) {
    std::optional<std::string> path;
    if (static_cast<size_t>(number) <= given.size()) {
      path = given[static_cast<size_t>(number - 1)];
    } else {
      path = SiblingVolume(given.front(), number);
    }
    struct stat st {};
    const int fd = path ? cli::OpenVolumeFile(*path, O_RDONLY | O_CLOEXEC) : -1;
    const bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0) close(fd);
    if (!regular) return total;
    total += static_cast<uint64_t>(st.st_size);
  }
}

// What one walk over a container hands to the command for each entry.
struct EntryView {
  std::string path;  // DOS path: sub-directory + name
  std::string directory;
  std::string name;
  pc::EntryData data;
  uint64_t packed = 0;
};

// Walks every record; `on_start` says whether the entry's data is wanted, `on_data` gets it,
// `on_end` closes it (false: the entry was bad). A damaged container ends the walk with its
// reason.
struct Walker {
  std::function<bool(const EntryView&)> on_start;
  std::function<bool(const EntryView&, const uint8_t*, size_t)> on_data;
  std::function<bool(EntryView&)> on_end;
  std::function<void(const std::string&)> on_directory;
  ProgressLine* progress = nullptr;
};

// 0, or kDamaged with the reason printed.
int Walk(const ReadOptions& options, const Walker& walker, int& bad_entries) {
  VolumeReader volumes(options.volumes);
  volumes.ShowProgress(walker.progress);
  if (std::string e = volumes.Open(); !e.empty()) {
    Error(e);
    return kDamaged;
  }
  const pc::ByteSource source = [&volumes](uint8_t* b, size_t n) { return volumes.Read(b, n); };
  std::string directory;
  EntryView entry;
  bool open = false, wanted = false, entry_ok = true;
  std::vector<uint8_t> block(kBlockBytes);
  auto damaged = [&](const std::string& why) {
    Error(volumes.path() + ": " + why);
    return kDamaged;
  };
  for (;;) {
    pc::Record record;
    const pc::Status status = pc::ReadRecord(source, record);
    if (status == pc::Status::kEnd) {
      if (open) return damaged("the container ends inside " + entry.path);
      return kOk;
    }
    if (status != pc::Status::kOk) return damaged(pc::StatusText(status));
    switch (record.type) {
      case pc::kEntryHeader:
        if (open) return damaged("an entry header inside " + entry.path);
        if (!pc::IsPlainName(record.name))
          return damaged("refused entry name '" + record.name + "'");
        entry = EntryView{directory + record.name, directory, record.name, record.entry, 0};
        open = true;
        entry_ok = true;
        if (walker.progress) walker.progress->SetName(entry.path);
        wanted = Selected(options, entry.path) && walker.on_start(entry);
        break;
      case pc::kDataBlock: {
        if (!open) return damaged("a data block outside an entry");
        auto left = static_cast<size_t>(record.length);
        entry.packed += left;
        while (left > 0) {
          const size_t step = std::min(left, block.size());
          if (pc::Status s = pc::ReadExactly(source, block.data(), step); s != pc::Status::kOk)
            return damaged(std::string(pc::StatusText(s)) + " in " + entry.path);
          if (wanted && entry_ok) entry_ok = walker.on_data(entry, block.data(), step);
          left -= step;
        }
        break;
      }
      case pc::kEndOfEntry:
        if (!open) return damaged("an end of entry outside an entry");
        open = false;
        if (wanted && !(walker.on_end(entry) && entry_ok)) ++bad_entries;
        break;
      case pc::kDirectory:
        if (open || !pc::IsRelativeDirectory(record.name))
          return damaged("refused directory '" + record.name + "'");
        directory = record.name;
        if (walker.on_directory) walker.on_directory(directory);
        break;
      case pc::kEndOfVolume:
        if (std::string e = volumes.NextVolume(); !e.empty()) {
          Error(e);
          return kDamaged;
        }
        break;
      default:
        return kOk;
    }
  }
}

// ---- Expansion and CRC of one entry, for test and extract ----

// Feeds an entry's data blocks to the decoder as one stream. The stream is gathered whole
// (entries are single files), then expanded in one call.
struct Expander {
  std::vector<uint8_t> stream;
  uint32_t crc = crc32::kPreset;
  std::string error;

  void Reset() {
    stream.clear();
    crc = crc32::kPreset;
    error.clear();
  }
  // Calls `out` with the file's bytes; false when the stream is bad.
  bool Finish(const pc::EntryData& data, const std::function<bool(const uint8_t*, size_t)>& out) {
    if (data.method == 0) {
      crc = crc32::Update(crc, stream.data(), stream.size());
      return out(stream.data(), stream.size());
    }
    if (data.method != 1) {
      error = "unknown method " + std::to_string(data.method);
      return false;
    }
    size_t at = 0;
    const int result = archive::Explode(
        [&](uint8_t* buffer, size_t count) -> long {
          const size_t n = std::min(count, stream.size() - at);
          std::memcpy(buffer, stream.data() + at, n);
          at += n;
          return static_cast<long>(n);
        },
        [&](const uint8_t* bytes, size_t count) {
          crc = crc32::Update(crc, bytes, count);
          return out(bytes, count);
        });
    if (result != archive::kOk) {
      error = archive::ErrorText(result);
      return false;
    }
    return true;
  }
};

std::string MethodName(uint8_t method) {
  return method == 0 ? "stored" : method == 1 ? "imploded" : "method " + std::to_string(method);
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x80) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int List(const ReadOptions& options) {
  int bad = 0;
  bool first = true;
  // The full table only: -q, -s and --json are for scripts, whatever they write to.
  const bool styled = Styled(STDOUT_FILENO) && !options.quiet;
  if (options.json) std::fputs("[", stdout);
  Walker walker;
  walker.on_start = [](const EntryView&) { return false; };
  walker.on_end = [&](EntryView& e) {
    if (options.json) {
      std::printf(
          "%s\n  {\"name\": %s, \"size\": %u, \"packed\": %llu, \"method\": \"%s\", "
          "\"date\": \"%s\", \"crc\": \"%08X\"}",
          first ? "" : ",", JsonString(e.path).c_str(), e.data.size,
          static_cast<unsigned long long>(e.packed), MethodName(e.data.method).c_str(),
          DateText(e.data.date, e.data.time).c_str(), e.data.crc);
    } else if (options.names_only) {
      std::printf("%s\n", e.path.c_str());
    } else {
      // Padded before it is painted: the codes take no columns.
      char method[32];
      std::snprintf(method, sizeof method, "%-8s", MethodName(e.data.method).c_str());
      const char* sgr = e.data.method == 0 ? "" : e.data.method == 1 ? "36" : "1;33";
      std::printf("%-24s %10u %10llu %s %s %08X\n", e.path.c_str(), e.data.size,
                  static_cast<unsigned long long>(e.packed),
                  (*sgr ? Paint(method, sgr, styled) : std::string(method)).c_str(),
                  DateText(e.data.date, e.data.time).c_str(), e.data.crc);
    }
    first = false;
    return true;
  };
  // The list needs the end record only: every entry passes through on_end when selected.
  walker.on_start = [](const EntryView&) { return true; };
  walker.on_data = [](const EntryView&, const uint8_t*, size_t) { return true; };
  if (!options.json && !options.names_only && !options.quiet) {
    char heading[128];
    std::snprintf(heading, sizeof heading, "%-24s %10s %10s %-8s %-19s %s", "Name", "Size",
                  "Packed", "Method", "Date", "CRC");
    std::printf("%s\n", Paint(heading, "1", styled).c_str());
  }
  const int status = Walk(options, walker, bad);
  if (options.json) std::fputs("\n]\n", stdout);
  return status;
}

int Test(const ReadOptions& options) {
  int bad = 0;
  Expander expander;
  std::vector<std::string> failed;
  const bool styled = Styled(STDOUT_FILENO);
  const bool styled_errors = Styled(STDERR_FILENO);
  ProgressLine progress("test", VolumesBytes(options.volumes));
  Walker walker;
  walker.progress = &progress;
  walker.on_start = [&](const EntryView&) {
    expander.Reset();
    return true;
  };
  walker.on_data = [&](const EntryView&, const uint8_t* bytes, size_t count) {
    expander.stream.insert(expander.stream.end(), bytes, bytes + count);
    return true;
  };
  walker.on_end = [&](EntryView& e) {
    const bool decoded = expander.Finish(e.data, [](const uint8_t*, size_t) { return true; });
    const uint32_t crc = ~expander.crc;
    std::string why;
    if (!decoded) {
      why = expander.error;
    } else if (crc != e.data.crc) {
      char text[64];
      std::snprintf(text, sizeof text, "CRC %08X, stored %08X", crc, e.data.crc);
      why = text;
    }
    if (!why.empty()) {
      Error(Paint(e.path, "1;31", styled_errors) + ": " + why);
      failed.push_back(e.path);
      return false;
    }
    if (options.names_only) {
      BeforeOutput();
      std::printf("%s\n", e.path.c_str());
    } else if (!options.quiet) {
      BeforeOutput();
      std::printf("%-24s %s\n", e.path.c_str(), Paint("ok", "32", styled).c_str());
    }
    return true;
  };
  int status = Walk(options, walker, bad);
  progress.Erase();
  if (bad > 0) {
    Error(std::to_string(bad) + " bad " + (bad == 1 ? "entry" : "entries") + ": " +
          Paint(failed.front(), "1;31", styled_errors) + (bad > 1 ? " ..." : ""));
    if (status == kOk) status = kDamaged;
  }
  return status;
}

// ---- Extraction under one host directory, link-safe ----

// Opens (making it when missing) each component of a DOS sub-directory under `root_fd`
// without following links; -1 on failure.
int OpenDirectory(int root_fd, const std::string& dos_directory) {
  int fd = dup(root_fd);
  size_t start = 0;
  while (fd >= 0 && start < dos_directory.size()) {
    const size_t end = dos_directory.find('\\', start);
    const std::string part = dos_directory.substr(start, end - start);
    start = end + 1;
    if (mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
      close(fd);
      return -1;
    }
    const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

int Extract(const ReadOptions& options) {
  if (mkdir(options.directory.c_str(), 0777) != 0 && errno != EEXIST) {
    Error(options.directory + ": " + SystemError());
    return kWriteFailed;
  }
  const int root = open(options.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    Error(options.directory + ": " + SystemError());
    return kWriteFailed;
  }
  int bad = 0;
  bool write_failed = false;
  std::vector<std::string> failed;
  Expander expander;
  const bool styled_errors = Styled(STDERR_FILENO);
  ProgressLine progress("extract", VolumesBytes(options.volumes));
  Walker walker;
  walker.progress = &progress;
  walker.on_start = [&](const EntryView&) {
    expander.Reset();
    return true;
  };
  walker.on_data = [&](const EntryView&, const uint8_t* bytes, size_t count) {
    expander.stream.insert(expander.stream.end(), bytes, bytes + count);
    return true;
  };
  walker.on_end = [&](EntryView& e) {
    const int dir = OpenDirectory(root, e.directory);
    if (dir < 0) {
      Error(Paint(e.path, "1;31", styled_errors) + ": cannot make its directory: " + SystemError());
      write_failed = true;
      failed.push_back(e.path);
      return false;
    }
    // A fresh temporary beside the target, renamed over it when complete: an existing link
    // in the target's place is replaced, never written through.
    const std::string temporary = ".filpack-" + std::to_string(getpid()) + "-" + e.name;
    const int fd =
        openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      Error(Paint(e.path, "1;31", styled_errors) + ": " + SystemError());
      close(dir);
      write_failed = true;
      failed.push_back(e.path);
      return false;
    }
    bool wrote = true;
    const bool decoded = expander.Finish(e.data, [&](const uint8_t* bytes, size_t count) {
      wrote = wrote && WriteAll(fd, bytes, count);
      return wrote;
    });
    std::string why;
    if (!wrote) {
      why = "cannot write: " + SystemError();
      write_failed = true;
    } else if (!decoded) {
      why = expander.error;
    } else if (~expander.crc != e.data.crc) {
      why = "CRC mismatch";
    }
    if (close(fd) != 0 && why.empty()) {
      why = "cannot write: " + SystemError();
      write_failed = true;
    }
    if (why.empty()) {
      const time_t when = HostTime(e.data.date, e.data.time);
      const struct timespec times[2] = {{when, 0}, {when, 0}};
      utimensat(dir, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
      if (renameat(dir, temporary.c_str(), dir, e.name.c_str()) != 0) {
        why = "cannot write: " + SystemError();
        write_failed = true;
      }
    }
    if (!why.empty()) {
      unlinkat(dir, temporary.c_str(), 0);
      close(dir);
      Error(Paint(e.path, "1;31", styled_errors) + ": " + why);
      failed.push_back(e.path);
      return false;
    }
    close(dir);
    if (!options.quiet || options.names_only) {
      BeforeOutput();
      std::printf("%s\n", e.path.c_str());
    }
    return true;
  };
  walker.on_directory = [&](const std::string& directory) {
    const int dir = OpenDirectory(root, directory);
    if (dir >= 0) close(dir);
  };
  int status = Walk(options, walker, bad);
  close(root);
  progress.Erase();
  if (bad > 0) {
    Error(std::to_string(bad) + " bad " + (bad == 1 ? "entry" : "entries") + ": " +
          Paint(failed.front(), "1;31", styled_errors) + (bad > 1 ? " ..." : ""));
    if (status == kOk) status = write_failed ? kWriteFailed : kDamaged;
  }
  return status;
}

// ---- Create ----

struct CreateOptions {
  bool compress = false;
  archive::Level level = archive::Level::kDefault;
  int threads = AvailableCores();  // -j: files compressed at once
  uint64_t volume_size = 0;        // 0: one volume
  std::string directory = ".";
  bool mangle = false;
  std::string name;
  std::vector<std::string> paths;
};

struct HostEntry {
  std::string host_path;
  std::string dos_name;
};
struct HostDirectory {
  std::string dos_path;  // "" for the root, else ending with "\"
  std::vector<HostEntry> files;
};

// The DOS name of a host name, or a short one made from it with --mangle.
std::optional<std::string> ShortName(const std::string& host_name, bool mangle,
                                     std::map<std::string, int>& taken) {
  if (auto strict = platform::dos_names::StrictShortName(host_name)) return strict;
  if (!mangle) return std::nullopt;
  std::string base, ext;
  const size_t dot = host_name.rfind('.');
  const std::string host_base =
      dot == std::string::npos || dot == 0 ? host_name : host_name.substr(0, dot);
  const std::string host_ext =
      dot == std::string::npos || dot == 0 ? "" : host_name.substr(dot + 1);
  for (unsigned char c : host_base) {
    if (platform::dos_names::IsNameChar(c) && base.size() < 6)
      base += static_cast<char>(platform::dos_names::FoldChar(c));
  }
  for (unsigned char c : host_ext) {
    if (platform::dos_names::IsNameChar(c) && ext.size() < 3)
      ext += static_cast<char>(platform::dos_names::FoldChar(c));
  }
  if (base.empty()) base = "FILE";
  for (int n = 1; n < 100000; ++n) {
    std::string tail = "~" + std::to_string(n);
    std::string candidate = base.substr(0, 8 - std::min<size_t>(8, tail.size())) + tail;
    if (!ext.empty()) candidate += "." + ext;
    if (!taken.count(candidate)) return candidate;
  }
  return std::nullopt;
}

// Collects the tree: the root's files first, then each directory before its children.
bool Collect(const std::string& host_dir, const std::string& dos_path, bool mangle,
             std::vector<HostDirectory>& out) {
  DIR* dir = opendir(host_dir.c_str());
  if (!dir) {
    Error(host_dir + ": " + SystemError());
    return false;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  HostDirectory here{dos_path, {}};
  std::vector<std::pair<std::string, std::string>> subdirs;
  std::map<std::string, int> taken;
  for (const std::string& name : names) {
    const std::string host = host_dir + "/" + name;
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) {
      Error(host + ": " + SystemError());
      return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      Error(host + ": neither a file nor a directory (links are not packed)");
      return false;
    }
    const auto short_name = ShortName(name, mangle, taken);
    if (!short_name) {
      Error(host + ": not a valid DOS 8.3 name (--mangle gives it a short one)");
      return false;
    }
    if (taken.count(*short_name)) {
      Error(host + ": its DOS name " + *short_name + " is taken by another file");
      return false;
    }
    taken[*short_name] = 1;
    if (S_ISDIR(st.st_mode)) {
      subdirs.emplace_back(host, dos_path + *short_name + "\\");
    } else {
      here.files.push_back({host, *short_name});
    }
  }
  out.push_back(std::move(here));
  for (const auto& [host, dos] : subdirs) {
    if (dos.size() > 63) {
      Error(host + ": the DOS path " + dos + " is too long");
      return false;
    }
    if (!Collect(host, dos, mangle, out)) return false;
  }
  return true;
}

// Writes the records into volumes DIR/NAME or DIR/DISKn/NAME, each at most volume_size bytes,
// through fresh temporaries renamed when complete.
class VolumeWriter {
 public:
  VolumeWriter(const CreateOptions& options, uint32_t identity)
      : options_(options), identity_(identity) {}
  VolumeWriter(const VolumeWriter&) = delete;
  VolumeWriter& operator=(const VolumeWriter&) = delete;
  ~VolumeWriter() {
    if (fd_ >= 0) {
      close(fd_);
      unlink(temporary_.c_str());
    }
  }

  bool Start() { return OpenVolume(); }

  // A record that must not be split: moves to the next volume when it does not fit with the
  // end-of-volume byte after it.
  bool Record(const std::vector<uint8_t>& bytes) {
    if (!Fits(bytes.size()) && !NextVolume()) return false;
    return Put(bytes.data(), bytes.size());
  }

  // Data blocks, split wherever a volume ends.
  bool Data(const uint8_t* data, size_t size) {
    while (size > 0) {
      if (!Fits(6) && !NextVolume()) return false;
      size_t room = size;
      if (options_.volume_size > 0) room = std::min<uint64_t>(size, Room() - 5 - 1);
      room = std::min<size_t>(room, 0x7FFFFFFF);
      uint8_t head[5] = {pc::kDataBlock, static_cast<uint8_t>(room),
                         static_cast<uint8_t>(room >> 8), static_cast<uint8_t>(room >> 16),
                         static_cast<uint8_t>(room >> 24)};
      if (!Put(head, sizeof head) || !Put(data, room)) return false;
      data += room;
      size -= room;
    }
    return true;
  }

  bool Finish() { return CloseVolume(); }
  int volumes() const { return volume_; }

 private:
  uint64_t Room() const { return options_.volume_size - written_; }
  bool Fits(size_t bytes) const {
    return options_.volume_size == 0 || written_ + bytes + 1 <= options_.volume_size;
  }
  bool Put(const uint8_t* data, size_t size) {
    if (!WriteAll(fd_, data, size)) {
      Error(temporary_ + ": " + SystemError());
      return false;
    }
    written_ += size;
    return true;
  }
  bool NextVolume() {
    const uint8_t end = pc::kEndOfVolume;
    if (!Put(&end, 1) || !CloseVolume()) return false;
    return OpenVolume();
  }
  bool OpenVolume() {
    ++volume_;
    std::string folder = options_.directory;
    if (options_.volume_size > 0) {
      folder += "/DISK" + std::to_string(volume_);
      if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        Error(folder + ": " + SystemError());
        return false;
      }
    }
    path_ = folder + "/" + options_.name;
    temporary_ = folder + "/.filpack-" + std::to_string(getpid()) + "-" + options_.name;
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      Error(temporary_ + ": " + SystemError());
      return false;
    }
    written_ = 0;
    const pc::Header header = pc::MakeHeader(kVersion, identity_, volume_);
    return Put(header.data(), header.size());
  }
  bool CloseVolume() {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 || rename(temporary_.c_str(), path_.c_str()) != 0) {
      Error(path_ + ": " + SystemError());
      unlink(temporary_.c_str());
      return false;
    }
    return true;
  }

  const CreateOptions& options_;
  uint32_t identity_;
  int fd_ = -1;
  int volume_ = 0;
  uint64_t written_ = 0;
  std::string path_;
  std::string temporary_;
};

int Create(const CreateOptions& options) {
  // Files named on the command line go to the root; a directory's contents do too, its
  // subdirectories below.
  std::vector<HostDirectory> tree;
  HostDirectory root{"", {}};
  std::map<std::string, int> taken;
  std::vector<std::string> directories;
  for (const std::string& path : options.paths) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      Error(path + ": " + SystemError());
      return kDamaged;
    }
    if (S_ISDIR(st.st_mode)) {
      directories.push_back(path);
      continue;
    }
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto short_name = ShortName(base, options.mangle, taken);
    if (!short_name) {
      Error(path + ": not a valid DOS 8.3 name (--mangle gives it a short one)");
      return kUsage;
    }
    taken[*short_name] = 1;
    root.files.push_back({path, *short_name});
  }
  tree.push_back(root);
  for (const std::string& dir : directories) {
    std::vector<HostDirectory> sub;
    if (!Collect(dir, "", options.mangle, sub)) return kDamaged;
    for (HostDirectory& d : sub) {
      if (d.dos_path.empty()) {
        for (HostEntry& f : d.files) {
          if (taken.count(f.dos_name)) {
            Error(f.host_path + ": its DOS name " + f.dos_name + " is taken by another file");
            return kUsage;
          }
          taken[f.dos_name] = 1;
          tree.front().files.push_back(std::move(f));
        }
      } else {
        tree.push_back(std::move(d));
      }
    }
  }
  // Directories before their children: the walk gave parents first; keep names in order.
  std::stable_sort(
      tree.begin() + 1, tree.end(),
      [](const HostDirectory& a, const HostDirectory& b) { return a.dos_path < b.dos_path; });
  uint64_t total_bytes = 0;
  for (const HostDirectory& d : tree) {
    for (const HostEntry& f : d.files) {
      struct stat st {};
      if (stat(f.host_path.c_str(), &st) == 0) total_bytes += static_cast<uint64_t>(st.st_size);
    }
  }
  // The identity: a hash of names and contents, so the same tree gives the same container.
  uint32_t identity = crc32::kPreset;
  std::vector<uint8_t> content;
  ProgressLine reading("reading", total_bytes);
  for (const HostDirectory& d : tree) {
    identity = crc32::Update(identity, reinterpret_cast<const uint8_t*>(d.dos_path.data()),
                             d.dos_path.size());
    for (const HostEntry& f : d.files) {
      reading.SetName(d.dos_path + f.dos_name);
      if (!ReadWholeFile(f.host_path, content)) {
        Error(f.host_path + ": " + SystemError());
        return kDamaged;
      }
      reading.Advance(content.size());
      identity = crc32::Update(identity, reinterpret_cast<const uint8_t*>(f.dos_name.data()),
                               f.dos_name.size());
      identity = crc32::Update(identity, content.data(), content.size());
    }
  }
  identity = ~identity;
  reading.Erase();

  if (mkdir(options.directory.c_str(), 0777) != 0 && errno != EEXIST) {
    Error(options.directory + ": " + SystemError());
    return kWriteFailed;
  }
  VolumeWriter writer(options, identity);
  if (!writer.Start()) return kWriteFailed;
  ProgressLine packing("create", total_bytes);
  // With -z the files are read and compressed ahead, in packing order, on the worker threads;
  // each file is read once there, so its CRC and a stored copy are of the bytes compressed.
  std::vector<const HostEntry*> files;
  for (const HostDirectory& d : tree)
    for (const HostEntry& f : d.files) files.push_back(&f);
  size_t next_file = 0;
  std::string read_error;
  archive::ImplodeEach compressed(
      [&](std::vector<uint8_t>& input) {
        if (next_file == files.size()) return false;
        const HostEntry& f = *files[next_file++];
        if (ReadWholeFile(f.host_path, input)) return true;
        read_error = f.host_path + ": " + SystemError();
        return false;
      },
      {archive::LiteralCoding::kBinary, 4096, options.level},
      options.compress ? options.threads : 1);
  for (const HostDirectory& d : tree) {
    if (!d.dos_path.empty()) {
      std::vector<uint8_t> record = {pc::kDirectory, static_cast<uint8_t>(d.dos_path.size())};
      record.insert(record.end(), d.dos_path.begin(), d.dos_path.end());
      if (!writer.Record(record)) return kWriteFailed;
    }
    for (const HostEntry& f : d.files) {
      packing.SetName(d.dos_path + f.dos_name);
      struct stat st {};
      std::vector<uint8_t> packed;
      int result = archive::kOk;
      if (options.compress ? !compressed.Take(content, packed, result)
                           : !ReadWholeFile(f.host_path, content)) {
        Error(read_error.empty() ? f.host_path + ": " + SystemError() : read_error);
        return kDamaged;
      }
      if (stat(f.host_path.c_str(), &st) != 0) {
        Error(f.host_path + ": " + SystemError());
        return kDamaged;
      }
      if (content.size() > 0x7FFFFFFF) {
        Error(f.host_path + ": too large for a packed file");
        return kUsage;
      }
      pc::EntryData data;
      data.size = static_cast<uint32_t>(content.size());
      DosStamp(st.st_mtime, data.date, data.time);
      data.crc = crc32::Compute(content.data(), content.size());
      if (options.compress) {
        if (result != archive::kOk) {
          Error(f.host_path + ": " + archive::ErrorText(result));
          return kDamaged;
        }
        data.method = 1;
        // Data that does not shrink (already packed) goes in stored.
        if (packed.size() >= content.size()) data.method = 0;
      }
      std::vector<uint8_t> record = {pc::kEntryHeader, static_cast<uint8_t>(f.dos_name.size())};
      record.insert(record.end(), f.dos_name.begin(), f.dos_name.end());
      uint8_t encoded[pc::kEntryDataBytes];
      pc::EncodeEntryData(data, encoded);
      record.insert(record.end(), encoded, encoded + sizeof encoded);
      if (!writer.Record(record)) return kWriteFailed;
      const std::vector<uint8_t>& body = data.method == 1 ? packed : content;
      if (!writer.Data(body.data(), body.size())) return kWriteFailed;
      if (!writer.Record({pc::kEndOfEntry})) return kWriteFailed;
      packing.Advance(content.size());
    }
  }
  if (!writer.Finish()) return kWriteFailed;
  return kOk;
}

bool ParseSize(std::string_view text, uint64_t& size) {
  if (text.empty()) return false;
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > (1ULL << 40)) return false;
  }
  if (i == 0) return false;
  std::string_view suffix = text.substr(i);
  if (suffix == "K" || suffix == "k") {
    value *= 1024;
  } else if (suffix == "M" || suffix == "m") {
    value *= 1024 * 1024;
  } else if (!suffix.empty()) {
    return false;
  }
  size = value;
  return true;
}

}  // namespace

bool IsContainerCommand(std::string_view command) {
  return command == "create" || command == "list" || command == "test" || command == "extract";
}

int RunContainerCommand(const std::vector<std::string>& args) {
  const std::string& command = args.front();
  if (command == "create") {
    CreateOptions options;
    ImageSetOptions images;
    std::vector<std::string> operands;
    for (size_t i = 1; i < args.size(); ++i) {
      const std::string& a = args[i];
      auto value = [&](std::string& out) {
        if (i + 1 >= args.size()) return false;
        out = args[++i];
        return true;
      };
      std::string v;
      if (a == "-z" || a == "--compress") {
        options.compress = true;
      } else if (a == "--best") {
        options.level = archive::Level::kBest;
      } else if (a == "--fast") {
        options.level = archive::Level::kFast;
      } else if (a == "--mangle") {
        options.mangle = true;
      } else if (a.starts_with("-j")) {
        if (a == "-j" && !value(v)) return Usage("-j needs a number of threads");
        if (a != "-j") v = a.substr(2);
        if (!ParseThreads(v, options.threads))
          return Usage("invalid thread count '" + v + "' (1 to " + std::to_string(kMaxThreads) +
                       ")");
      } else if (a == "--volume-size") {
        if (!value(v) || !ParseSize(v, options.volume_size))
          return Usage("--volume-size needs a size in bytes, or with K or M (1440K)");
        if (options.volume_size < 64) return Usage("--volume-size must be at least 64 bytes");
      } else if (a == "--images") {
        if (!value(images.size)) return Usage("--images needs a diskette size (1.44M)");
      } else if (a == "--add") {
        if (!value(v)) return Usage("--add needs a file");
        images.add.push_back(v);
      } else if (a == "-o") {
        if (!value(options.directory)) return Usage("-o needs a directory");
      } else if (a.size() > 1 && a[0] == '-') {
        return Usage("unknown option '" + a + "' for create");
      } else {
        operands.push_back(a);
      }
    }
    if (operands.size() < 2) return Usage("create needs NAME and at least one PATH");
    options.name = operands.front();
    if (!platform::dos_names::StrictShortName(options.name))
      return Usage("the packed file's name '" + options.name + "' is not a DOS 8.3 name");
    options.paths.assign(operands.begin() + 1, operands.end());
    if (options.level != archive::Level::kDefault && !options.compress)
      return Usage("--fast and --best need -z");
    if (!images.add.empty() && images.size.empty()) return Usage("--add needs --images");
    if (!images.size.empty()) {
      if (options.volume_size) return Usage("--images sizes the volumes itself: no --volume-size");
      images.directory = options.directory;
      images.name = options.name;
      std::string error;
      int pack_status = 0;
      const ImageSetResult result = CreateImageSet(
          images,
          [&](const std::string& folder, uint64_t volume_bytes) {
            CreateOptions staged = options;
            staged.directory = folder;
            staged.volume_size = volume_bytes;
            return Create(staged);
          },
          DosStamp, error, pack_status);
      switch (result) {
        case ImageSetResult::kOk:
          return kOk;
        case ImageSetResult::kBadRequest:
          return Usage(error);
        case ImageSetResult::kPackFailed:
          return pack_status;
        case ImageSetResult::kWriteFailed:
          break;
      }
      Error(error);
      return kWriteFailed;
    }
    return Create(options);
  }
  ReadOptions options;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-q") {
      options.quiet = true;
    } else if (a == "-s") {
      options.names_only = true;
    } else if (a == "--json" && command == "list") {
      options.json = true;
    } else if (a == "--include" || a == "--exclude") {
      if (i + 1 >= args.size()) return Usage(a + " needs a pattern");
      std::string pattern = args[++i];
      std::replace(pattern.begin(), pattern.end(), '/', '\\');
      options.filters.push_back({a == "--include", pattern});
    } else if (a == "-d" && command == "extract") {
      if (i + 1 >= args.size()) return Usage("-d needs a directory");
      options.directory = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option '" + a + "' for " + command);
    } else {
      options.volumes.push_back(a);
    }
  }
  if (options.volumes.empty()) return Usage(command + " needs a packed file");
  int status = command == "list"   ? List(options)
               : command == "test" ? Test(options)
                                   : Extract(options);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Error("cannot write the results: " + SystemError());
    if (status == kOk) status = kWriteFailed;
  }
  return status;
}

}  // namespace filpack
