// POSIX realisation of the DOS layer's host access (see host_fs_posix.h). Paths are resolved
// by our own walk, one component at a time from the drive's root, so every link is judged
// before anything behind it is touched; openat2 only shortens the walk where no link is.
#include "platform/host_fs_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/drive.h"

namespace platform::host_fs {

namespace {

// Where a file system has user extended attributes, the DOS bits beyond read-only live here as
// one byte.
constexpr const char* kAttributeName = "user.filrun.dosattr";
constexpr const char* kMarkName = "user.filrun.dosattr.below";
constexpr uint8_t kExtraMask = attr::kHidden | attr::kSystem | attr::kArchive;

std::string RealPathOfFd(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

bool IsBelow(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

Fd OpenDirectory(const std::string& host_path) {
  if (Fails(HostCall::kOpenDirectory)) return Fd();
  return Fd(open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

namespace {

// openat2 says EAGAIN when a rename anywhere races with its ".." checks; after this many tries
// the resolver, which needs no such check, takes over.
constexpr int kAgainRetries = 8;
// A name swapped for a link between resolving and opening it starts the walk again.
constexpr int kSwapRetries = 8;
constexpr int kMaxLinks = 40;

std::atomic<bool> openat2_enabled{true};
std::function<int(HostCall)> fault_injection;

// openat2 beneath dir_fd without following any link. -errno; -ENOSYS when it cannot be used.
int Openat2NoLinks(int dir_fd, const std::string& path, int flags) {
  if (!openat2_enabled.load(std::memory_order_relaxed)) return -ENOSYS;
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
  for (int attempt = 0; attempt < kAgainRetries; ++attempt) {
    long fd = syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EAGAIN || errno == EINTR) continue;
    // A seccomp filter answers EPERM, an old kernel ENOSYS or E2BIG.
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) return -ENOSYS;
    return -errno;
  }
  return -EAGAIN;
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool IsDirectoryOrRegular(mode_t mode) {
  return S_ISREG(mode) || S_ISDIR(mode);
}

}  // namespace

void SetFaultInjection(std::function<int(HostCall)> hook) {
  fault_injection = std::move(hook);
  detail::fault_hook_set = static_cast<bool>(fault_injection);
}

namespace detail {

bool fault_hook_set = false;

int AskFaultHook(HostCall call) {
  return fault_injection ? fault_injection(call) : 0;
}

}  // namespace detail

void SetOpenat2Enabled(bool on) {
  openat2_enabled.store(on, std::memory_order_relaxed);
}

int ResolveBeneath(int root_fd, const std::string& relative, bool follow_final, Fd& parent,
                   std::string& name) {
  Fd current(openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.Valid()) return -errno;
  // The directories walked through, so that ".." goes back the way it came and never above.
  std::vector<Fd> above;
  std::vector<std::string> pending = SplitPath(relative);
  std::reverse(pending.begin(), pending.end());  // the next component at the back
  std::string root_path;
  int links = 0;
  while (!pending.empty()) {
    std::string component = std::move(pending.back());
    pending.pop_back();
    bool last = pending.empty();
    if (component == ".") {
      if (last) break;
      continue;
    }
    if (component == "..") {
      if (above.empty()) return -EXDEV;
      current = std::move(above.back());
      above.pop_back();
      if (last) break;
      continue;
    }
    Fd entry(openat(current.Get(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.Valid()) {
      if (errno == ENOENT && last) {
        parent = std::move(current);
        name = std::move(component);
        return 0;
      }
      return -errno;
    }
    struct stat st {};
    if (fstat(entry.Get(), &st) != 0) return -errno;
    if (S_ISLNK(st.st_mode) && (follow_final || !last)) {
      if (++links > kMaxLinks) return -ELOOP;
      // The link read is the one just opened, whatever has been renamed since.
      char target[PATH_MAX];
      ssize_t n = readlinkat(entry.Get(), "", target, sizeof target - 1);
      if (n <= 0) return n == 0 ? -ENOENT : -errno;
      std::string_view text(target, static_cast<size_t>(n));
      if (text[0] == '/') {
        if (root_path.empty()) root_path = RealPathOfFd(root_fd);
        if (root_path.empty() || !IsBelow(std::string(text), root_path)) return -EXDEV;
        text.remove_prefix(root_path == "/" ? 1 : root_path.size());
        current = Fd(openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current.Valid()) return -errno;
        above.clear();
      }
      std::vector<std::string> parts = SplitPath(text);
      if (parts.empty() && last) {
        // "/" of the drive itself, or a target of only separators.
        parts.emplace_back(".");
      }
      pending.insert(pending.end(), parts.rbegin(), parts.rend());
      continue;
    }
    if (last) {
      parent = std::move(current);
      name = std::move(component);
      return 0;
    }
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    above.push_back(std::move(current));
    current = std::move(entry);
  }
  // The path ends in a directory reached by "." or ".." (or is empty): it is opened as ".".
  parent = std::move(current);
  name = ".";
  return 0;
}

int OpenEntry(int dir_fd, const std::string& name, int flags, mode_t mode) {
  return OpenEntrySeen(dir_fd, name, nullptr, flags, mode);
}

int OpenEntrySeen(int dir_fd, const std::string& name, const struct stat* known, int flags,
                  mode_t mode, struct stat* opened) {
  const bool truncate = flags & O_TRUNC;
  flags &= ~(O_TRUNC | O_CREAT | O_EXCL);
  const char* entry_name = name.empty() ? "." : name.c_str();
  if ((flags & O_DIRECTORY) && !(flags & O_PATH)) {
    if (int err = InjectedFault(HostCall::kOpenDirectory)) return -err;
    // O_DIRECTORY refuses anything else before opening it, so no device is ever opened and
    // no probe is needed; a link answers ENOTDIR under O_NOFOLLOW and is told apart here.
    int fd = openat(dir_fd, entry_name, flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
    int err = errno;
    struct stat st {};
    if (err == ENOTDIR && fstatat(dir_fd, entry_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return -ELOOP;
    }
    return -err;
  }
  struct stat seen {};
  if (flags & O_PATH) {
    Fd probe(openat(dir_fd, entry_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!probe.Valid()) return -errno;
    if (fstat(probe.Get(), &seen) != 0) return -errno;
    if (S_ISLNK(seen.st_mode)) return -ELOOP;
    if ((flags & O_DIRECTORY) && !S_ISDIR(seen.st_mode)) return -ENOTDIR;
    return probe.Release();
  }
  if (known) {
    seen = *known;
  } else if (fstatat(dir_fd, entry_name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    return -errno;
  }
  if (S_ISLNK(seen.st_mode)) return -ELOOP;
  if (!IsDirectoryOrRegular(seen.st_mode)) return -EACCES;  // DOS has no such files
  // O_NONBLOCK: should a FIFO be swapped in after the probe, the open must not wait for it.
  if (Fails(HostCall::kOpen)) return -errno;
  Fd file(openat(dir_fd, entry_name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!file.Valid()) return -errno;
  struct stat st {};
  if (fstat(file.Get(), &st) != 0) return -errno;
  if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) return -EAGAIN;
  if (!IsDirectoryOrRegular(st.st_mode)) return -EACCES;
  // Only these status flags can be set; the rest stay as opened. A regular file does not
  // block whatever O_NONBLOCK says, so it keeps it unless another flag is asked for.
  const int status = flags & (O_APPEND | O_ASYNC | O_DIRECT | O_NOATIME);
  if (!(flags & O_NONBLOCK) && (status != 0 || !S_ISREG(st.st_mode))) {
    if (fcntl(file.Get(), F_SETFL, status) != 0) return -errno;
  }
  if (truncate && (Fails(HostCall::kWrite) || ftruncate(file.Get(), 0) != 0)) return -errno;
  if (opened) *opened = st;  // F_SETFL leaves it as it was; a truncation is for writers to know
  return file.Release();
}

int CreateExclusive(int dir_fd, const std::string& name, mode_t mode) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return -EINVAL;
  }
  if (Fails(HostCall::kCreate)) return -errno;
  int fd = openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  return fd >= 0 ? fd : -errno;
}

int OpenBeneath(int root_fd, const std::string& relative, int flags, mode_t mode) {
  if (flags & O_CREAT) {
    Fd parent;
    std::string name;
    if (int e = ResolveBeneath(root_fd, relative, false, parent, name)) return e;
    return CreateExclusive(parent.Get(), name, mode);
  }
  // Fast path: where no link is on the way, openat2 finds the directory in one call.
  size_t slash = relative.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  std::string last = slash == std::string::npos ? relative : relative.substr(slash + 1);
  int result = -ENOSYS;
  if (dir.empty()) {
    result = OpenEntry(root_fd, last, flags, mode);
  } else {
    int dir_fd = Openat2NoLinks(root_fd, dir, O_PATH | O_DIRECTORY);
    if (dir_fd >= 0) {
      Fd parent(dir_fd);
      result = OpenEntry(parent.Get(), last, flags, mode);
    } else if (dir_fd != -ELOOP && dir_fd != -ENOSYS && dir_fd != -EAGAIN && dir_fd != -EXDEV) {
      return dir_fd;
    }
  }
  for (int attempt = 0; attempt < kSwapRetries; ++attempt) {
    if (result != -ELOOP && result != -ENOSYS && result != -EAGAIN) return result;
    Fd parent;
    std::string name;
    if (int e = ResolveBeneath(root_fd, relative, true, parent, name)) return e;
    result = OpenEntry(parent.Get(), name, flags, mode);
  }
  // Swapped under us every time: refused rather than followed.
  return result == -ELOOP || result == -EAGAIN ? -EACCES : result;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

std::optional<std::string> DosSpelling(std::string_view host_name) {
  // Plain ASCII is its own spelling: nothing to decode.
  if (IsAscii(host_name)) {
    if (!dos_names::IsStrictShortName(host_name)) return std::nullopt;
    return std::string(host_name);
  }
  std::string cp437;
  bool decoded = true;
  for (size_t pos = 0; pos < host_name.size();) {
    char32_t cp = 0;
    if (!DecodeUtf8(host_name, pos, cp)) {
      // An overlong or out-of-range form would otherwise show as a name it does not spell.
      if (IsMalformedUtf8Sequence(host_name, pos)) return std::nullopt;
      decoded = false;
      break;
    }
    int byte = cp < 0x80 ? static_cast<int>(cp) : UnicodeToCp437(cp);
    if (byte < 0) {
      decoded = false;
      break;
    }
    cp437 += static_cast<char>(byte);
  }
  const std::string& spelling = decoded ? cp437 : std::string(host_name);
  if (!dos_names::IsStrictShortName(spelling)) return std::nullopt;
  return spelling;
}

std::string HostName(std::string_view dos_name) {
  if (IsAscii(dos_name)) return std::string(dos_name);  // the same bytes in UTF-8
  return Cp437TextToUtf8(dos_name);
}

int ListDirectory(int dir_fd, std::vector<DirEntry>& entries) {
  int dup_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return errno;
  DIR* dir = fdopendir(dup_fd);
  if (!dir) {
    int err = errno;
    close(dup_fd);
    return err;
  }
  rewinddir(dir);
  int err = 0;
  for (;;) {
    // readdir says nothing but NULL both at the end and on a failure: errno tells them apart.
    errno = 0;
    err = InjectedFault(HostCall::kReadDirectory);
    dirent* entry = err ? nullptr : readdir(dir);
    if (!entry) {
      if (!err) err = errno;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    entries.push_back(DirEntry{name, entry->d_type});
  }
  closedir(dir);
  return err;
}

uint8_t ReadExtraAttributes(int fd) {
  uint8_t bits = 0;
  ssize_t n = fgetxattr(fd, kAttributeName, &bits, 1);
  if (n != 1) return attr::kArchive;
  return bits & kExtraMask;
}

namespace {

// getxattrat(2) arrived in Linux 6.13; C libraries do not wrap it yet. ENOSYS elsewhere.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr long kGetXattrAt = 464;
#else
constexpr long kGetXattrAt = -1;
#endif

struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

}  // namespace

uint8_t ReadExtraAttributesAt(int dir_fd, const std::string& name) {
  uint8_t bits = 0;
  if (kGetXattrAt > 0) {
    XattrArgs args{reinterpret_cast<uint64_t>(&bits), 1, 0};
    long n = syscall(kGetXattrAt, dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, kAttributeName, &args,
                     sizeof args);
    if (n == 1) return bits & kExtraMask;
    if (n < 0 && errno != ENOSYS) return attr::kArchive;
  }
  int fd = OpenEntry(dir_fd, name, O_RDONLY);
  if (fd < 0) return attr::kArchive;
  ssize_t n = fgetxattr(fd, kAttributeName, &bits, 1);
  close(fd);
  return n == 1 ? (bits & kExtraMask) : attr::kArchive;
}

bool HasExtraAttributes(int fd) {
  uint8_t bits = 0;
  return fgetxattr(fd, kAttributeName, &bits, 1) == 1;
}

bool WriteExtraAttributes(int fd, uint8_t bits) {
  bits &= kExtraMask;
  if (bits == attr::kArchive) {
    return fremovexattr(fd, kAttributeName) == 0 || errno == ENODATA || errno == EOPNOTSUPP;
  }
  return fsetxattr(fd, kAttributeName, &bits, 1, 0) == 0;
}

bool MarkDirectory(int dir_fd) {
  if (IsMarkedDirectory(dir_fd)) return true;
  uint8_t mark = 1;
  return fsetxattr(dir_fd, kMarkName, &mark, 1, 0) == 0;
}

bool IsMarkedDirectory(int dir_fd) {
  uint8_t mark = 0;
  if (fgetxattr(dir_fd, kMarkName, &mark, 1) >= 0) return true;
  // Unmarked, or a file system without extended attributes, whose files then have none
  // either. Any other answer cannot rule bits out.
  return errno != ENODATA && errno != EOPNOTSUPP;
}

bool MarkHoldingDirectory(int root_fd, int fd) {
  std::string root = RealPathOfFd(root_fd);
  std::string path = RealPathOfFd(fd);
  if (root.empty() || path == root || !IsBelow(path, root)) return false;
  std::string dir = path.substr(0, path.rfind('/'));
  size_t skip = root == "/" ? 1 : root.size() + 1;
  Fd holder(
      OpenBeneath(root_fd, dir.size() > skip ? dir.substr(skip) : "", O_RDONLY | O_DIRECTORY));
  return holder.Valid() && MarkDirectory(holder.Get());
}

int SyncDescriptor(int fd) {
  if (int err = InjectedFault(HostCall::kSync)) return err;
  while (fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return errno == EINVAL ? 0 : errno;
  }
  return 0;
}

int ErrnoToDos(int err, int not_found) {
  switch (err) {
    case ENOENT:
      return not_found;
    case ENOTDIR:
      return dos_error::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EXDEV:
    case ELOOP:
    case EISDIR:
    case ENOTEMPTY:
    case EEXIST:
    case EBUSY:
      return dos_error::kAccessDenied;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    case EBADF:
      return dos_error::kInvalidHandle;
    case ENAMETOOLONG:
      return dos_error::kPathNotFound;
    case ENOMEM:
      return dos_error::kNotEnoughMemory;
    case EIO:
      return dos_error::kCriticalError;  // the medium failed
    default:
      return dos_error::kAccessDenied;
  }
}

bool FreeSpace(int fd, uint64_t& total_bytes, uint64_t& free_bytes) {
  struct statvfs info {};
  if (fstatvfs(fd, &info) != 0) return false;
  uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  total_bytes = static_cast<uint64_t>(info.f_blocks) * unit;
  free_bytes = static_cast<uint64_t>(info.f_bavail) * unit;
  return true;
}

}  // namespace platform::host_fs
