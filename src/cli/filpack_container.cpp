// filpack's container commands on host paths: the volumes read as files (beside one another by
// the set's folder rule), entries extracted under one directory by UNPACK's rules (8.3 names
// only, nothing outside the directory given, no link followed), volumes written through fresh
// temporaries renamed when complete.
#include "cli/filpack_container.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/diskette_images.h"
#include "cli/filpack_images.h"
#include "cli/filpack_threads.h"
#include "cli/sizes.h"
#include "engine/dos_services.h"
#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/host_fs_posix.h"
#include "platform/host_io_posix.h"
#include "unpack/archive/implode.h"
#include "unpack/container.h"
#include "unpack/container_walk.h"
#include "unpack/container_writer.h"
#include "unpack/pack_tree.h"
#include "unpack/volume_set.h"

namespace filpack {

namespace {

namespace pc = unpack::container;
namespace pt = unpack::pack_tree;

// Implements create, list, test and extract on host files. RunCreate and RunReading turn parsed
// options into an option struct and start the command. The reading commands set callbacks on a
// Walker and pass it to Walk, which feeds it from a VolumeReader that goes from volume to volume.
// Create collects a tree, reads the files once for the identity value and again for their entries,
// and writes through a container Writer into HostVolumes, whose volumes stay temporaries until
// Commit renames them. Failures are printed where they are noticed and returned as an exit status.
constexpr int kOk = kExitOk;
constexpr int kDamaged = kExitBadInput;
constexpr int kWriteFailed = kExitWriteFailed;

// Reads errno at the moment of the call, so it has to come before any close or other call that may
// change errno.
std::string SystemError() {
  return std::strerror(errno);
}

// Reads until end of file instead of relying on a size from stat, so a file that grows or shrinks
// meanwhile gives what was really read. After a failed read `bytes` may hold the part read so far;
// callers use it only on true.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.clear();
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // close may change errno, and the callers build their message from it after the return.
      const int error = errno;
      close(fd);
      errno = error;
      return false;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  close(fd);
  return true;
}

// With a four-digit year the text has 19 characters, the width List's heading gives the Date
// column.
std::string DateText(uint16_t date, uint16_t time) {
  const engine::DosDateTime when = engine::UnpackDosDate(date, time);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", when.year, when.month, when.day,
                when.hour, when.minute, when.second);
  return text;
}

// ---- Patterns and output options shared by list, test and extract ----

struct Filter {
  bool include;
  std::string pattern;  // "\" separated, as the DOS paths it is matched against
};

// Filled by RunReading for all three reading commands, though each uses only some of it: `json`
// matters to List alone and `directory` to Extract alone. `volumes` must not be empty, because the
// volume lookup falls back on its first element; RunReading checks that.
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
  // The state before any match is the opposite of the first filter, and the last filter that
  // matches decides. With --include *.TXT --exclude READ*, everything starts as left out:
  // NOTES.TXT is taken by the first filter, README.TXT is taken and then dropped by the second,
  // and GAME.EXE matches neither and stays out.
  bool selected = !options.filters.front().include;
  for (const Filter& f : options.filters) {
    // FNM_NOESCAPE makes the backslash an ordinary character, which DOS separators need. Without
    // FNM_PATHNAME a '*' also runs across directories, so *.TXT matches SUB\A.TXT.
    if (fnmatch(f.pattern.c_str(), dos_path.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0)
      selected = f.include;
  }
  return selected;
}

// ---- Reading volumes ----

// DIR/DISKn/NAME beside DIR/DISK1/NAME, by the rule the launcher finds diskettes with.
std::optional<std::string> SiblingVolume(const std::string& first, int number) {
  if (cli::IsImageVolume(first)) return cli::SiblingImageVolume(first, number);
  // Splits the path into file, folder name and parent. For "set/DISK1/GAME.PAK" these are
  // "GAME.PAK", "DISK1" and "set", and volume 2 found as DISK2 becomes "set/DISK2/GAME.PAK". The
  // file name must be the same in every folder.
  const size_t slash = first.rfind('/');
  const std::string file = slash == std::string::npos ? first : first.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "." : first.substr(0, slash);
  const size_t parent_slash = folder.rfind('/');
  const std::string folder_name =
      parent_slash == std::string::npos ? folder : folder.substr(parent_slash + 1);
  const std::string parent =
      parent_slash == std::string::npos ? "." : folder.substr(0, parent_slash);
  // A folder that does not start a set, a parent that cannot be listed and a number without a
  // folder all give nullopt. OpenVolume reports that as a volume not found; VolumesBytes takes it
  // as the end of the set.
  if (!unpack::volume_set::IsFirst(folder_name)) return std::nullopt;
  DIR* dir = opendir(parent.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) names.emplace_back(e->d_name);
  closedir(dir);
  const auto found = unpack::volume_set::Sibling(folder_name, names, number);
  if (!found) return std::nullopt;
  return parent + "/" + *found + "/" + file;
}

// The volumes of one container as one byte stream of records, moving to the next volume at
// each end-of-volume record.
class VolumeReader {
 public:
  // `given` needs at least one path, since siblings are looked for beside its first element.
  explicit VolumeReader(std::vector<std::string> given) : given_(std::move(given)) {}
  VolumeReader(const VolumeReader&) = delete;
  VolumeReader& operator=(const VolumeReader&) = delete;
  ~VolumeReader() {
    if (fd_ >= 0) close(fd_);
  }

  // Opens volume 1; the error text when it is not one.
  std::string Open() { return OpenVolume(); }

  // Returns what read(2) does: a count that may be short, 0 at the end, or a negative value with
  // errno set. Volume headers pass through here as well, so the progress adds up to the whole file
  // sizes that VolumesBytes sums.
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
    // When the next volume is not found, OpenVolume returns without setting fd_; the -1 keeps the
    // destructor from closing the old descriptor a second time.
    fd_ = -1;
    ++volume_;
    return OpenVolume();
  }

  const std::string& path() const { return path_; }

 private:
  std::string OpenVolume() {
    // Volumes the user named are taken in their order, and later ones are looked for beside the
    // first. With two named, volume 3 is searched for next to volume 1, not next to volume 2.
    if (static_cast<size_t>(volume_) <= given_.size()) {
      path_ = given_[static_cast<size_t>(volume_ - 1)];
    } else if (auto sibling = SiblingVolume(given_.front(), volume_)) {
      path_ = *sibling;
    } else {
      return "volume " + std::to_string(volume_) + " of " + given_.front() + " not found";
    }
    // Opened without blocking and then checked, as filrun's drive opens files: a FIFO or a
    // device in the place of a volume found beside the first would otherwise hang the open or
    // the first read. A pipe the user names is a stream to wait for, as any reader would.
    const bool named = static_cast<size_t>(volume_) <= given_.size();
    fd_ = cli::OpenVolumeFile(path_, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return path_ + ": " + SystemError();
    struct stat st {};
    if (fstat(fd_, &st) != 0) return path_ + ": " + SystemError();
    // A FIFO opened without blocking succeeds even when nobody writes to it yet, and a read would
    // then see the end at once. The second open waits for the writer.
    if (named && S_ISFIFO(st.st_mode)) {
      close(fd_);
      fd_ = open(path_.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0 || fstat(fd_, &st) != 0) return path_ + ": " + SystemError();
    }
    if (S_ISDIR(st.st_mode)) return path_ + ": " + std::strerror(EISDIR);
    // Only a regular file, or a FIFO the user named, gets past this point; a FIFO found as a
    // sibling is refused.
    if (!S_ISREG(st.st_mode) && !(named && S_ISFIFO(st.st_mode)))
      return path_ + ": not a regular file";
    // Read retries only on EINTR, so an EAGAIN from a descriptor still in non-blocking mode would
    // count as a read error.
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
      return path_ + ": " + SystemError();
    pc::Header header{};
    // The header is consumed here for every volume, so the walk sees nothing but records, running
    // on from one volume into the next.
    const pc::Status read = pc::ReadExactly([this](uint8_t* b, size_t n) { return Read(b, n); },
                                            header.data(), header.size());
    if (read == pc::Status::kReadError) return path_ + ": " + SystemError();
    if (read != pc::Status::kOk) return path_ + ": not a packed file (too short)";
    // Volume 1's header is kept, and each later one is checked against it together with the
    // expected number. A volume of another packed file or one out of order is refused before any
    // of its records are read.
    if (volume_ == 1) {
      if (!pc::HeaderValid(header, 1)) return path_ + ": not a packed file (bad header)";
      first_ = header;
    } else if (!pc::Continues(first_, header, volume_)) {
      return path_ + ": not volume " + std::to_string(volume_) + " of this packed file";
    }
    // An empty text means success, for Open and NextVolume alike.
    return {};
  }

  std::vector<std::string> given_;
  std::string path_;
  int fd_ = -1;
  // Counts from 1, so the path of a named volume is given_[volume_ - 1].
  int volume_ = 1;
  pc::Header first_{};
  ProgressLine* progress_ = nullptr;
};

// The bytes of all the volumes there are, given or beside the first: the progress line's
// whole.
uint64_t VolumesBytes(const std::vector<std::string>& given) {
  uint64_t total = 0;
  // Counts until the first volume that is missing or is not a regular file, and reports nothing:
  // the total serves the progress line only, and Walk names the real error when it opens the same
  // volume. A named pipe as volume 1 gives 0.
  for (int number = 1;; ++number) {
    std::optional<std::string> path;
    if (static_cast<size_t>(number) <= given.size()) {
      path = given[static_cast<size_t>(number - 1)];
    } else {
      path = SiblingVolume(given.front(), number);
    }
    struct stat st {};
    // O_NONBLOCK keeps this from waiting on a FIFO, which is then left out because it is not a
    // regular file.
    const int fd = path ? cli::OpenVolumeFile(*path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    const bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0) close(fd);
    if (!regular) return total;
    total += static_cast<uint64_t>(st.st_size);
  }
}

// The walk over the given volumes: the filter applied, each entry named on the progress line.
// 0, or kDamaged with the reason printed.
// `on_open` runs once the first volume is known to be one.
int Walk(Console& console, const ReadOptions& options, pc::Walker walker, int& bad_entries,
         ProgressLine* progress, const std::function<void()>& on_open = {}) {
  VolumeReader volumes(options.volumes);
  volumes.ShowProgress(progress);
  // Opening comes before on_open, so List's heading is not printed when volume 1 is refused.
  if (std::string e = volumes.Open(); !e.empty()) {
    console.Error(e);
    return kDamaged;
  }
  if (on_open) on_open();
  // The caller's on_start is kept and called only for entries the filters select. The progress
  // line is given the name first, so it also moves along while entries are skipped. `walker` is a
  // copy, and the caller's own stays as it was.
  const auto start = walker.on_start;
  walker.on_start = [&](const pc::WalkEntry& entry) {
    if (progress) progress->SetName(entry.path);
    return Selected(options, entry.path) && start(entry);
  };
  walker.next_volume = [&volumes] { return volumes.NextVolume(); };
  const pc::WalkResult result =
      pc::Walk([&volumes](uint8_t* b, size_t n) { return volumes.Read(b, n); }, walker);
  bad_entries = result.bad_entries;
  if (result.error.empty()) return kOk;
  // A volume error comes from NextVolume and already names its path; other errors get the path of
  // the volume being read at the time.
  console.Error(result.volume_error ? result.error : volumes.path() + ": " + result.error);
  return kDamaged;
}

// An unknown method is shown by its number, so list can describe entries that it has no need to
// expand.
std::string MethodName(uint8_t method) {
  return method == 0 ? "stored" : method == 1 ? "imploded" : "method " + std::to_string(method);
}

// A DOS path as a JSON string: its CP437 letters as the characters they are, in UTF-8.
std::string JsonString(std::string_view dos_text) {
  std::string out = "\"";
  // The bytes are taken as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be
  // negative and fall into the control character branch. A separator is doubled, so SUB\A.TXT is
  // printed as "SUB\\A.TXT".
  for (unsigned char c : platform::Cp437TextToUtf8(dos_text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The table: the name last, so that a long DOS path takes no column from the others and a
// row of an 8.3 name in a directory fits 80 columns.
int List(Console& console, const ReadOptions& options) {
  int bad = 0;
  // The full table only: -q, -s and --json are for scripts, whatever they write to.
  const bool table = !options.json && !options.names_only;
  const bool styled = Styled(STDOUT_FILENO) && !options.quiet;
  uint64_t entries = 0, total_bytes = 0, packed_bytes = 0;
  pc::Walker walker;
  // The list needs the end record only: every entry passes through on_end when selected.
  walker.on_start = [](const pc::WalkEntry&) { return true; };
  // The packed data is passed over without being expanded, so list checks no CRC; that is what
  // test is for.
  walker.on_data = [](const pc::WalkEntry&, const uint8_t*, size_t) { return true; };
  walker.on_end = [&](pc::WalkEntry& e) {
    ++entries;
    total_bytes += e.data.size;
    packed_bytes += e.packed_bytes;
    if (options.json) {
      // One object and one line end per entry, so the output can be read line by line. The CRC is
      // a string because JSON has no hexadecimal numbers.
      std::printf(
          "{\"name\": %s, \"size\": %u, \"packed\": %llu, \"method\": \"%s\", "
          "\"date\": \"%s\", \"crc\": \"%08X\"}\n",
          JsonString(e.path).c_str(), e.data.size, static_cast<unsigned long long>(e.packed_bytes),
          MethodName(e.data.method).c_str(), DateText(e.data.date, e.data.time).c_str(),
          e.data.crc);
    } else if (options.names_only) {
      std::printf("%s\n", e.path.c_str());
    } else {
      // Padded before it is painted: the codes take no columns.
      char method[32];
      std::snprintf(method, sizeof method, "%-8s", MethodName(e.data.method).c_str());
      const char* sgr = e.data.method == 0 ? "" : e.data.method == 1 ? "36" : "1;33";
      // The columns before the name take 10 + 10 + 8 + 19 + 8 characters and five spaces, 60 in
      // all. That leaves 20 of 80 for the name, enough for a directory of seven letters, its
      // backslash and a full 8.3 name.
      std::printf("%10u %10llu %s %s %08X %s\n", e.data.size,
                  static_cast<unsigned long long>(e.packed_bytes),
                  Paint(method, sgr, styled).c_str(), DateText(e.data.date, e.data.time).c_str(),
                  e.data.crc, e.path.c_str());
    }
    return true;
  };
  // The heading once the packed file is known to be one, so an error stands alone.
  const auto heading = [&] {
    if (!table || options.quiet) return;
    char text[128];
    std::snprintf(text, sizeof text, "%10s %10s %-8s %-19s %-8s %s", "Size", "Packed", "Method",
                  "Date", "CRC", "Name");
    std::printf("%s\n", Paint(text, "1", styled).c_str());
  };
  // No progress line is passed, because the rows themselves show how far the list has come.
  const int status = Walk(console, options, walker, bad, nullptr, heading);
  // The totals follow only a walk that reached its end, so a damaged file does not finish with
  // sums that look complete.
  if (status == kOk && table && !options.quiet) {
    // The dash stays when all entries are empty, which avoids a division by zero; otherwise 400
    // packed bytes for 1000 give 40.0%.
    char ratio[16] = "-";
    if (total_bytes > 0)
      std::snprintf(ratio, sizeof ratio, "%.1f%%",
                    static_cast<double>(packed_bytes) * 100.0 / static_cast<double>(total_bytes));
    std::printf("---------- ---------- --------\n%10llu %10llu %-8s %llu %s\n",
                static_cast<unsigned long long>(total_bytes),
                static_cast<unsigned long long>(packed_bytes), ratio,
                static_cast<unsigned long long>(entries), entries == 1 ? "entry" : "entries");
  }
  return status;
}

// The end of test and extract: the bad entries named, the status they make.
int BadEntries(Console& console, int status, int bad, const std::vector<std::string>& failed,
               int bad_status) {
  // When `bad` is not 0, `failed` must hold at least one path, as its first is printed. Both
  // callers add the path before their on_end returns false.
  if (bad == 0) return status;
  const bool styled_errors = Styled(STDERR_FILENO);
  console.Error(std::to_string(bad) + " bad " + (bad == 1 ? "entry" : "entries") + ": " +
                Paint(failed.front(), "1;31", styled_errors) + (bad > 1 ? " ..." : ""));
  // A status the walk itself ended with wins over the one for bad entries.
  return status == kOk ? bad_status : status;
}

int Test(Console& console, const ReadOptions& options) {
  int bad = 0;
  pc::EntryExpander expander;
  std::vector<std::string> failed;
  const bool styled = Styled(STDOUT_FILENO);
  const bool styled_errors = Styled(STDERR_FILENO);
  ProgressLine progress(console, "test", VolumesBytes(options.volumes));
  pc::Walker walker;
  // Test sets only on_end itself; on_start, which Walk wraps and calls, has to come from the
  // expander.
  expander.Attach(walker);
  walker.on_end = [&](pc::WalkEntry& e) {
    // The expanded bytes are thrown away; the sink accepts them all, so that the expander runs
    // through the whole entry and its CRC can be compared with the stored one.
    const bool decoded = expander.Finish(e.data, [](const uint8_t*, size_t) { return true; });
    std::string why;
    if (!decoded) {
      why = expander.error();
    } else if (expander.crc() != e.data.crc) {
      char text[64];
      std::snprintf(text, sizeof text, "CRC %08X, stored %08X", expander.crc(), e.data.crc);
      why = text;
    }
    if (!why.empty()) {
      // Standard error names it as every failure is named; standard output has its line as
      // each good entry has, so that a report is complete (-s lists the good names only).
      failed.push_back(e.path);
      console.Error(Paint(e.path, "1;31", styled_errors) + ": " + why);
      if (!options.names_only) {
        console.BeforeOutput();
        std::printf("%-24s %s\n", e.path.c_str(), Paint("bad: " + why, "1;31", styled).c_str());
      }
      return false;
    }
    if (options.names_only) {
      console.BeforeOutput();
      std::printf("%s\n", e.path.c_str());
    } else if (!options.quiet) {
      console.BeforeOutput();
      std::printf("%-24s %s\n", e.path.c_str(), Paint("ok", "32", styled).c_str());
    }
    return true;
  };
  const int status = Walk(console, options, walker, bad, &progress);
  // Erased before the summary, so that the message does not land on the progress line.
  progress.Erase();
  return BadEntries(console, status, bad, failed, kDamaged);
}

// ---- Extraction under one host directory, link-safe ----

// The host name UNPACK gives a DOS name: folded as DOS folds what it creates, then the host
// drive's spelling of it (CP437 letters as UTF-8).
std::string HostName(std::string_view dos_name) {
  return platform::host_fs::HostName(platform::dos_names::FoldName(dos_name));
}

// Opens (making it when missing) each component of a DOS sub-directory under `root_fd`
// without following links; -1 on failure.
int OpenDirectory(int root_fd, const std::string& dos_directory) {
  // Works on a duplicate, so that each step can close the descriptor it leaves while root_fd stays
  // open for the caller. An empty directory name gives just the duplicate. The caller owns the
  // result and has to close it.
  int fd = dup(root_fd);
  size_t start = 0;
  while (fd >= 0 && start < dos_directory.size()) {
    const size_t end = dos_directory.find('\\', start);
    const std::string part = HostName(dos_directory.substr(start, end - start));
    start = end + 1;
    // EEXIST says only that something has the name. The openat below decides whether it will do: a
    // plain file or a symbolic link there makes it fail.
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

int Extract(Console& console, const ReadOptions& options) {
  // Makes only the last component; a missing parent directory is an error.
  if (mkdir(options.directory.c_str(), 0777) != 0 && errno != EEXIST) {
    console.Error(options.directory + ": " + SystemError());
    return kWriteFailed;
  }
  // A link is followed here, since the user named this directory. Everything below is reached
  // through this descriptor, one component at a time.
  const int root = open(options.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    console.Error(options.directory + ": " + SystemError());
    return kWriteFailed;
  }
  int bad = 0;
  bool write_failed = false;
  std::vector<std::string> failed;
  pc::EntryExpander expander;
  const bool styled_errors = Styled(STDERR_FILENO);
  ProgressLine progress(console, "extract", VolumesBytes(options.volumes));
  pc::Walker walker;
  expander.Attach(walker);
  // Expects `why` to be complete already, with any errno text in it. It records the path for
  // BadEntries, and its false return is what on_end passes on.
  auto refuse = [&](const pc::WalkEntry& e, const std::string& why) {
    console.Error(Paint(e.path, "1;31", styled_errors) + ": " + why);
    failed.push_back(e.path);
    return false;
  };
  walker.on_end = [&](pc::WalkEntry& e) {
    // Opened anew for each entry, so every way out of this callback has to close it.
    const int dir = OpenDirectory(root, e.directory);
    if (dir < 0) {
      write_failed = true;
      return refuse(e, "cannot make its directory: " + SystemError());
    }
    // A fresh temporary beside the target, renamed over it when complete: an existing link
    // in the target's place is replaced, never written through.
    const std::string host_name = HostName(e.name);
    // The temporary lies in the target's own directory because a rename works only within one file
    // system.
    const std::string temporary = ".filpack-" + std::to_string(getpid()) + "-" + host_name;
    const int fd =
        openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      // The text is taken before close(dir), which may change errno.
      const std::string error = SystemError();
      close(dir);
      write_failed = true;
      return refuse(e, error);
    }
    bool wrote = true;
    const bool decoded = expander.Finish(e.data, [&](const uint8_t* bytes, size_t count) {
      // A failed write is remembered apart from the decoding result, and later pieces are not
      // written after it.
      wrote = wrote && platform::WriteAll(fd, bytes, count);
      return wrote;
    });
    std::string why;
    // Tested before `decoded`, because a sink that returned false may make Finish fail as well.
    // The cause is then the disk, and the exit status is the one for writing, not the one for a
    // damaged input.
    if (!wrote) {
      why = "cannot write: " + SystemError();
      write_failed = true;
    } else if (!decoded) {
      why = expander.error();
    } else if (expander.crc() != e.data.crc) {
      why = "CRC mismatch";
    }
    // A file of the user's is replaced only by one known to be on the disk; a new one needs
    // no such wait.
    struct stat existing {};
    // The link itself is looked at, so a link whose target is missing also counts as something to
    // replace.
    const bool replacing = fstatat(dir, host_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (why.empty() && replacing && fsync(fd) != 0) {
      why = "cannot write: " + SystemError();
      write_failed = true;
    }
    // close stands first so that it runs in any case; its own error is used only if no earlier
    // reason is set. A delayed write error can show up here, so it must come before the rename.
    if (close(fd) != 0 && why.empty()) {
      why = "cannot write: " + SystemError();
      write_failed = true;
    }
    if (why.empty()) {
      // The times are set on the temporary, so the file has its stored date from the moment it
      // appears under its name. Failing to set them does not fail the entry.
      const time_t when = platform::FromDosTime(e.data.date, e.data.time);
      const struct timespec times[2] = {{when, 0}, {when, 0}};
      utimensat(dir, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
      // The rename replaces the target in one step. When a file was replaced, the directory is
      // synced too, because the new name is recorded there and not in the file.
      if (renameat(dir, temporary.c_str(), dir, host_name.c_str()) != 0 ||
          (replacing && fsync(dir) != 0)) {
        why = "cannot write: " + SystemError();
        write_failed = true;
      }
    }
    if (!why.empty()) {
      unlinkat(dir, temporary.c_str(), 0);
      close(dir);
      return refuse(e, why);
    }
    close(dir);
    // -q silences the names, but -s asks for them and wins when both are given.
    if (!options.quiet || options.names_only) {
      console.BeforeOutput();
      std::printf("%s\n", e.path.c_str());
    }
    return true;
  };
  // This also makes directories that hold no entries. A failure is not reported here; an entry
  // lying in that directory runs into it again and is refused with the reason.
  walker.on_directory = [&](const std::string& directory) {
    const int dir = OpenDirectory(root, directory);
    if (dir >= 0) close(dir);
  };
  const int status = Walk(console, options, walker, bad, &progress);
  close(root);
  progress.Erase();
  // One failure to write is enough for the write status, even if other entries were merely
  // damaged.
  return BadEntries(console, status, bad, failed, write_failed ? kWriteFailed : kDamaged);
}

// ---- Create ----

struct CreateOptions {
  bool compress = false;
  archive::Level level = archive::Level::kDefault;
  int threads = AvailableCores();                 // -j: files compressed at once
  uint64_t volume_size = 0;                       // 0: one volume
  uint64_t later_volume_size = 0;                 // the volumes after the first: 0, as the first
  std::string larger = "a larger --volume-size";  // what gives fewer volumes
  std::string directory = ".";
  bool mangle = false;
  // Appended to folder paths by HostVolumes, so it has to be a bare file name; RunCreate checks
  // that it is a DOS 8.3 name.
  std::string name;
  std::vector<std::string> paths;
};

// The tree to pack as the host holds it: a named path's links followed, a directory's not.
class HostTree : public pt::HostTree {
 public:
  bool KindOf(const std::string& host_path, pt::Kind& kind, std::string& error) override {
    struct stat st {};
    if (stat(host_path.c_str(), &st) != 0) {
      error = host_path + ": " + SystemError();
      return false;
    }
    // For a path named by the user anything that is not a directory counts as a file, whereas List
    // sorts out what is neither as kOther.
    kind = S_ISDIR(st.st_mode) ? pt::Kind::kDirectory : pt::Kind::kFile;
    return true;
  }

  bool List(const std::string& host_dir, std::vector<pt::HostItem>& items,
            std::string& error) override {
    DIR* dir = opendir(host_dir.c_str());
    if (!dir) {
      error = host_dir + ": " + SystemError();
      return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
      const std::string host = host_dir + "/" + name;
      struct stat st {};
      // lstat describes the link and not its target, so a link inside a directory becomes kOther.
      // One item that cannot be examined fails the whole listing.
      if (lstat(host.c_str(), &st) != 0) {
        error = host + ": " + SystemError();
        return false;
      }
      items.push_back({name, S_ISREG(st.st_mode)   ? pt::Kind::kFile
                             : S_ISDIR(st.st_mode) ? pt::Kind::kDirectory
                                                   : pt::Kind::kOther});
    }
    return true;
  }
};

// Volumes as DIR/NAME, or DIR/DISKn/NAME when the set has a volume size, each written to a
// fresh temporary and renamed when complete.
class HostVolumes : public pc::VolumeSink {
 public:
  // Only references are kept, so the console and the options must outlive this object.
  HostVolumes(Console& console, const CreateOptions& options)
      : console_(console), options_(options) {}
  HostVolumes(const HostVolumes&) = delete;
  HostVolumes& operator=(const HostVolumes&) = delete;
  // Undoes whatever was not committed, which lets Create return early from any point. Volumes
  // already renamed are no longer in done_ and stay where they are.
  ~HostVolumes() override {
    if (fd_ >= 0) {
      close(fd_);
      unlink(temporary_.c_str());
    }
    for (const Volume& v : done_) unlink(v.temporary.c_str());
    // The folders this set would have had, when they hold nothing now.
    if (!committed_) {
      // rmdir fails on a folder that is not empty, so one that has received other files meanwhile
      // is kept.
      for (auto it = made_.rbegin(); it != made_.rend(); ++it) rmdir(it->c_str());
    }
  }

  bool Open(int volume) override {
    std::string folder = options_.directory;
    if (options_.volume_size > 0) {
      folder += "/" + unpack::volume_set::VolumeFolder(volume);
      if (mkdir(folder.c_str(), 0777) == 0) {
        // Only folders made by this object are noted; one that existed before is not removed
        // afterwards.
        made_.push_back(folder);
      } else if (errno != EEXIST) {
        console_.Error(folder + ": " + SystemError());
        return false;
      }
    }
    folder_ = folder;
    path_ = folder + "/" + options_.name;
    temporary_ = folder + "/.filpack-" + std::to_string(getpid()) + "-" + options_.name;
    struct stat st {};
    // Looked up before writing, because Close and Commit spend time on syncing only where
    // something is replaced.
    replacing_ = lstat(path_.c_str(), &st) == 0;
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      console_.Error(temporary_ + ": " + SystemError());
      return false;
    }
    return true;
  }

  bool Write(const uint8_t* bytes, size_t count) override {
    if (platform::WriteAll(fd_, bytes, count)) return true;
    console_.Error(temporary_ + ": " + SystemError());
    return false;
  }

  // The volume stays a temporary until the whole set is written (Commit).
  bool Close() override {
    const int fd = fd_;
    // Cleared first, so that the destructor neither closes the descriptor again nor takes the
    // finished volume for the open one.
    fd_ = -1;
    // A volume of an earlier set is replaced only by one known to be on the disk.
    const bool synced = !replacing_ || fsync(fd) == 0;
    // close comes first so that the descriptor is released even when the sync failed.
    if (close(fd) != 0 || !synced) {
      console_.Error(temporary_ + ": " + SystemError());
      unlink(temporary_.c_str());
      return false;
    }
    done_.push_back({temporary_, path_, folder_, replacing_});
    return true;
  }

  // Every volume into its place, so that a set that fails on the way leaves an earlier set
  // with the same names as it was.
  bool Commit() {
    // Set before the first rename: from here on the destructor leaves the DISKn folders alone,
    // even if a later rename fails.
    committed_ = true;
    while (!done_.empty()) {
      // A copy, because the element is erased below while its folder is still needed. Each volume
      // leaves done_ as soon as it is renamed, so after a failure the destructor removes only the
      // temporaries that are left.
      const Volume v = done_.front();
      if (rename(v.temporary.c_str(), v.path.c_str()) != 0) {
        console_.Error(v.path + ": " + SystemError());
        return false;
      }
      done_.erase(done_.begin());
      if (v.replacing && !platform::SyncDirectory(v.folder)) {
        console_.Error(v.folder + ": " + SystemError());
        return false;
      }
    }
    return true;
  }

 private:
  struct Volume {
    std::string temporary, path, folder;
    bool replacing;
  };

  Console& console_;
  const CreateOptions& options_;
  int fd_ = -1;
  bool replacing_ = false;
  std::string folder_;
  std::string path_;
  std::string temporary_;
  std::vector<Volume> done_;
  std::vector<std::string> made_;
  bool committed_ = false;
};

int Create(Console& console, const CreateOptions& options) {
  HostTree host;
  pt::Failure failure;
  const std::optional<std::vector<pt::Directory>> tree =
      pt::Collect(options.paths, options.mangle, host, failure);
  if (!tree) {
    console.Error(failure.message);
    return failure.usage ? kExitUsage : kDamaged;
  }
  // Serves only the progress lines, so a file that cannot be examined is passed over here; reading
  // it reports the error.
  uint64_t total_bytes = 0;
  for (const pt::Directory& d : *tree) {
    for (const pt::File& f : d.files) {
      struct stat st {};
      if (stat(f.host_path.c_str(), &st) == 0) total_bytes += static_cast<uint64_t>(st.st_size);
    }
  }
  std::vector<uint8_t> content;
  pc::Identity identity;
  ProgressLine reading(console, "reading", total_bytes);
  for (const pt::Directory& d : *tree) {
    // Paths, names and contents go in, in packing order; dates do not. The Writer takes the value
    // when it is constructed, which is why all files are read once before the first volume is
    // opened.
    identity.Add(d.dos_path);
    for (const pt::File& f : d.files) {
      reading.SetName(d.dos_path + f.dos_name);
      if (!ReadWholeFile(f.host_path, content)) {
        console.Error(f.host_path + ": " + SystemError());
        return kDamaged;
      }
      reading.Advance(content.size());
      identity.Add(f.dos_name);
      identity.Add(content);
    }
  }
  reading.Erase();

  // Comes after the reading pass, so an input that cannot be read leaves no new directory behind.
  if (mkdir(options.directory.c_str(), 0777) != 0 && errno != EEXIST) {
    console.Error(options.directory + ": " + SystemError());
    return kWriteFailed;
  }
  HostVolumes volumes(console, options);
  // `volumes` is declared before the writer that refers to it and so is destroyed after it. A
  // later size of 0 is replaced by the first volume's size.
  pc::Writer writer(volumes, options.volume_size,
                    options.later_volume_size ? options.later_volume_size : options.volume_size,
                    identity.value());
  // The writer's own refusal is the user's choice of size; the sink has named a host failure.
  auto failed = [&] {
    // An empty writer error means that the sink failed and has already printed why, so only the
    // status is left to return.
    if (writer.error().empty()) return kWriteFailed;
    console.Error(options.name + ": " + writer.error() + "; choose " + options.larger);
    return kExitUsage;
  };
  if (!writer.Start()) return failed();
  ProgressLine packing(console, "create", total_bytes);
  // With -z the files are read and compressed ahead, in packing order, on the worker threads;
  // each file is read once there, so its CRC and a stored copy are of the bytes compressed.
  std::vector<const pt::File*> files;
  // Flattened in the same nested order as the packing loop below, so the nth result taken from
  // `compressed` belongs to the nth file of that loop. The pointers refer into `tree`, which is
  // not changed again.
  for (const pt::Directory& d : *tree)
    for (const pt::File& f : d.files) files.push_back(&f);
  size_t next_file = 0;
  std::string read_error;
  archive::ImplodeEach compressed(
      [&](std::vector<uint8_t>& input) {
        // False means either the end of the files or a read failure, and only read_error tells
        // them apart. next_file and read_error have no lock, so this callback must not run on two
        // threads at once.
        if (next_file == files.size()) return false;
        const pt::File& f = *files[next_file++];
        if (ReadWholeFile(f.host_path, input)) return true;
        // The message is built here because errno belongs to the thread that made the failing
        // call; the packing loop could not read it later.
        read_error = f.host_path + ": " + SystemError();
        return false;
      },
      {archive::LiteralCoding::kBinary, 4096, options.level},
      options.compress ? options.threads : 1);
  for (const pt::Directory& d : *tree) {
    // The top of the tree has an empty DOS path and needs no directory record.
    if (!d.dos_path.empty() && !writer.Directory(d.dos_path)) return failed();
    for (const pt::File& f : d.files) {
      packing.SetName(d.dos_path + f.dos_name);
      std::vector<uint8_t> stream;
      int result = archive::kOk;
      // Both branches are true on failure. With compression the content and its stream come from
      // the workers; without it the file is read again here, and `stream` stays empty.
      if (options.compress ? !compressed.Take(content, stream, result)
                           : !ReadWholeFile(f.host_path, content)) {
        console.Error(read_error.empty() ? f.host_path + ": " + SystemError() : read_error);
        return kDamaged;
      }
      struct stat st {};
      if (stat(f.host_path.c_str(), &st) != 0) {
        console.Error(f.host_path + ": " + SystemError());
        return kDamaged;
      }
      // The limit is 2,147,483,647 bytes: a file of exactly that size passes, one byte more is
      // refused.
      if (content.size() > 0x7FFFFFFF) {
        console.Error(f.host_path + ": too large for a packed file");
        return kExitUsage;
      }
      if (result != archive::kOk) {
        console.Error(f.host_path + ": " + archive::ErrorText(result));
        return kDamaged;
      }
      pc::PackedEntry entry = pc::MakeEntry(content, std::move(stream), options.compress);
      platform::ToDosTime(st.st_mtime, entry.data.date, entry.data.time);
      // Method 1 has its data in the entry's own body; otherwise the file's bytes are written as
      // they are. It is a reference, so `entry` and `content` must stay unchanged until
      // writer.Entry returns.
      const std::vector<uint8_t>& body = entry.data.method == 1 ? entry.body : content;
      if (!writer.Entry(f.dos_name, entry.data, body.data(), body.size())) return failed();
      packing.Advance(content.size());
    }
  }
  // The volumes get their final names only after the Writer has finished the last one; any earlier
  // return leaves the renaming undone.
  if (!writer.Finish()) return failed();
  return volumes.Commit() ? kOk : kWriteFailed;
}

}  // namespace

namespace {

int RunCreate(Console& console, const Parsed& parsed) {
  auto usage = [&](const std::string& message) { return UsageError(console, "create", message); };
  CreateOptions options;
  ImageSetOptions images;
  // The names are those the parser hands on: the long form where there is one, so -z comes as
  // "--compress", while -j and -o come as they are. A repeated option overrides the earlier value,
  // except --add, which collects.
  for (const auto& [name, value] : parsed.options) {
    if (name == "--compress") {
      options.compress = true;
    } else if (name == "--best") {
      options.level = archive::Level::kBest;
    } else if (name == "--fast") {
      options.level = archive::Level::kFast;
    } else if (name == "--mangle") {
      options.mangle = true;
    } else if (name == "-j") {
      if (!ParseThreads(value, options.threads)) return usage(BadThreads(value));
    } else if (name == "--volume-size") {
      const std::optional<uint64_t> size = cli::ParseSize(value);
      if (!size) return usage("--volume-size needs a size in bytes, or with K, M or G (1440K)");
      if (*size < pc::kSmallestVolumeBytes) return usage("--volume-size must be at least 64 bytes");
      options.volume_size = *size;
    } else if (name == "-o") {
      options.directory = value;
    } else if (name == "--images") {
      images.size = value;
    } else if (name == "--add") {
      images.add.push_back(value);
    }
  }
  if (parsed.operands.size() < 2) return usage("create needs NAME and at least one PATH");
  options.name = parsed.operands.front();
  if (!platform::dos_names::StrictShortName(options.name))
    return usage("the packed file's name '" + options.name + "' is not a DOS 8.3 name");
  options.paths.assign(parsed.operands.begin() + 1, parsed.operands.end());
  // Asked of the parsed options, because options.level holds only whichever of the two came last.
  if (parsed.Has("--fast") && parsed.Has("--best"))
    return usage("--fast and --best exclude each other");
  if (options.level != archive::Level::kDefault && !options.compress)
    return usage("--fast and --best need -z");
  if (!images.add.empty() && images.size.empty()) return usage("--add needs --images");
  if (images.size.empty()) return Create(console, options);
  // A size below the smallest volume was refused above, so a value other than 0 means that the
  // option was given.
  if (options.volume_size) return usage("--images sizes the volumes itself: no --volume-size");
  images.directory = options.directory;
  images.name = options.name;
  std::string error;
  int pack_status = 0;
  const ImageSetResult result = CreateImageSet(
      images,
      [&](const std::string& folder, uint64_t first_bytes, uint64_t later_bytes) {
        // Packs an ordinary multi-volume set into the given folder with the sizes passed in. It
        // works on a copy, so the user's options stay as they were, and `larger` is changed so
        // that a refusal by the Writer recommends an option that was really used.
        CreateOptions staged = options;
        staged.directory = folder;
        staged.volume_size = first_bytes;
        staged.later_volume_size = later_bytes;
        staged.larger = "larger --images diskettes";
        return Create(console, staged);
      },
      platform::ToDosTime, error, pack_status);
  switch (result) {
    case ImageSetResult::kOk:
      return kOk;
    case ImageSetResult::kBadRequest:
      return usage(error);
    case ImageSetResult::kPackFailed:
      // Create has already printed the reason, so only its status is passed on.
      return pack_status;
    case ImageSetResult::kWriteFailed:
      break;
  }
  console.Error(error);
  return kWriteFailed;
}

// list, test and extract: the options they share, then the command.
int RunReading(Console& console, const Parsed& parsed, std::string_view command,
               int (*run)(Console&, const ReadOptions&)) {
  // The parser accepts only options from the command's own table, so a setting that a command does
  // not offer keeps its default.
  ReadOptions options;
  for (const auto& [name, value] : parsed.options) {
    if (name == "-q") {
      options.quiet = true;
    } else if (name == "-s") {
      options.names_only = true;
    } else if (name == "--json") {
      options.json = true;
    } else if (name == "--include" || name == "--exclude") {
      std::string pattern = value;
      std::replace(pattern.begin(), pattern.end(), '/', '\\');
      options.filters.push_back({name == "--include", pattern});
    } else if (name == "-d") {
      options.directory = value;
    }
  }
  options.volumes = parsed.operands;
  if (options.volumes.empty())
    return UsageError(console, command, std::string(command) + " needs a packed file");
  int status = run(console, options);
  // Standard output is buffered, so a full disk may show only at this flush. A status the command
  // has already failed with is kept.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    console.Error("cannot write the results: " + SystemError());
    if (status == kOk) status = kWriteFailed;
  }
  return status;
}

// One entry for all the reading commands: WholeHelp merges options by name and prints the first
// one's help, so the text must hold for each of them.
constexpr OptionEntry kQuiet = {"-q", "", "", "report problems only"};
constexpr OptionEntry kNames = {"-s", "", "", "one name per line, for scripts"};
constexpr OptionEntry kInclude = {"", "--include", "PAT", "only entries that match, in order"};
constexpr OptionEntry kExclude = {"", "--exclude", "PAT", "leave out the entries that match"};

// The option names must match the strings RunCreate compares with, long form first; an option
// added only here would be parsed and then have no effect.
const CommandSpec kCreate = {
    "create",
    "NAME PATH...",
    "pack files and directory trees into the packed file NAME for UNPACK\n"
    "(in DIR, or in DIR/DISK1/NAME, DISK2/NAME, ... with --volume-size)",
    {
        {"-z", "--compress", "", "compress the entries that get smaller"},
        kFastOption,
        kBestOption,
        kThreadsOption,
        {"", "--volume-size", "SIZE", "volumes of at most SIZE bytes (K, M or G)"},
        {"-o", "", "DIR", "where NAME or its DISKn folders go (default .)"},
        {"", "--mangle", "", "give host names that are no 8.3 names short ones"},
        {"", "--images", "SIZE",
         "DIR/DISK1.IMG, DISK2.IMG ...: FAT12 images\nof 160K 180K 320K 360K 720K 1.2M 1.44M or "
         "2.88M,\nvolumes sized to fit"},
        {"", "--add", "FILE", "put FILE (the script, a read-me) on\ndiskette 1 (with --images)"},
    },
    RunCreate};
const CommandSpec kList = {
    "list",
    "VOLUME...",
    "show each entry (size, packed size, method, date, CRC, name)\nand the totals "
    "(VOLUME IMAGE.IMG:NAME: NAME in a diskette image,\ncontinued by the same NAME in DISK2.IMG "
    "... beside\nDISK1.IMG; test and extract too)",
    {{"", "--json", "", "one JSON object per entry, one a line (JSON Lines)"},
     kQuiet,
     kNames,
     kInclude,
     kExclude},
    [](Console& console, const Parsed& parsed) {
      return RunReading(console, parsed, "list", List);
    }};
const CommandSpec kTest = {"test",
                           "VOLUME...",
                           "expand every entry and check its CRC: one line for each",
                           {kQuiet, kNames, kInclude, kExclude},
                           [](Console& console, const Parsed& parsed) {
                             return RunReading(console, parsed, "test", Test);
                           }};
const CommandSpec kExtract = {"extract",
                              "VOLUME...",
                              "write the entries under DIR (default .), as UNPACK would",
                              {{"-d", "", "DIR", "the directory to write under (default .)"},
                               kQuiet,
                               kNames,
                               kInclude,
                               kExclude},
                              [](Console& console, const Parsed& parsed) {
                                return RunReading(console, parsed, "extract", Extract);
                              }};

}  // namespace

// The pointers refer to constants that last until the program ends. Their order is the order in
// which WholeHelp lists the commands.
std::vector<const CommandSpec*> ContainerCommands() {
  return {&kCreate, &kList, &kTest, &kExtract};
}

}  // namespace filpack
