// POSIX realisation of the DOS layer's host access (see host_fs_posix.h). openat2 with
// RESOLVE_BENEATH does the sandboxing where the kernel has it; elsewhere the opened file's
// real path is checked against the root's.
#include "platform/host_fs_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/cp437.h"
#include "platform/dos_names.h"

namespace platform::host_fs {

namespace {

// Where a file system has user extended attributes, the DOS bits beyond read-only live here as
// one byte.
constexpr const char* kAttributeName = "user.filrun.dosattr";
constexpr const char* kMarkName = "user.filrun.dosattr.below";
constexpr uint8_t kExtraMask = 0x02 | 0x04 | 0x20;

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
  return Fd(open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

int OpenBeneath(int root_fd, const std::string& relative, int flags, mode_t mode) {
  const char* rel = relative.empty() ? "." : relative.c_str();
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, root_fd, rel, &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  // EPERM: a seccomp filter refused openat2. EXDEV also comes for an absolute link that points
  // back into the drive, which the real-path check below lets through.
  bool retry = errno == ENOSYS || errno == EPERM || (errno == EXDEV && !(flags & O_CREAT));
  if (!retry) return -errno;
  // Open, then make sure the real path did not leave the root. Creation never follows a final
  // symbolic link here, so nothing can be created outside first.
  int plain_flags = flags | O_CLOEXEC;
  if (flags & O_CREAT) plain_flags |= O_NOFOLLOW;
  int plain = openat(root_fd, rel, plain_flags, mode);
  if (plain < 0) return -errno;
  std::string root_path = RealPathOfFd(root_fd);
  std::string path = RealPathOfFd(plain);
  if (root_path.empty() || !IsBelow(path, root_path)) {
    close(plain);
    return -EXDEV;
  }
  return plain;
}

std::optional<std::string> DosSpelling(std::string_view host_name) {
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
  if (!dos_names::StrictShortName(spelling)) return std::nullopt;
  return spelling;
}

std::string HostName(std::string_view dos_name) {
  std::string out;
  for (char c : dos_name) {
    auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      AppendUtf8(out, Cp437ToUnicode(byte));
    }
  }
  return out;
}

bool ListDirectory(int dir_fd, std::vector<DirEntry>& entries) {
  int dup_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return false;
  DIR* dir = fdopendir(dup_fd);
  if (!dir) {
    close(dup_fd);
    return false;
  }
  rewinddir(dir);
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    entries.push_back(DirEntry{name, entry->d_type});
  }
  closedir(dir);
  return true;
}

uint8_t ReadExtraAttributes(int fd) {
  uint8_t bits = 0;
  ssize_t n = fgetxattr(fd, kAttributeName, &bits, 1);
  if (n != 1) return 0x20;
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
    if (n < 0 && errno != ENOSYS) return 0x20;
  }
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0x20;
  ssize_t n = fgetxattr(fd, kAttributeName, &bits, 1);
  close(fd);
  return n == 1 ? (bits & kExtraMask) : 0x20;
}

bool HasExtraAttributes(int fd) {
  uint8_t bits = 0;
  return fgetxattr(fd, kAttributeName, &bits, 1) == 1;
}

bool WriteExtraAttributes(int fd, uint8_t bits) {
  bits &= kExtraMask;
  if (bits == 0x20) {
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

int ErrnoToDos(int err, int not_found) {
  switch (err) {
    case ENOENT:
      return not_found;
    case ENOTDIR:
      return 3;
    case EACCES:
    case EPERM:
    case EROFS:
    case EXDEV:
    case ELOOP:
    case EISDIR:
    case ENOTEMPTY:
    case EEXIST:
    case EBUSY:
      return 5;
    case EMFILE:
    case ENFILE:
      return 4;
    case EBADF:
      return 6;
    case ENAMETOOLONG:
      return 3;
    case ENOMEM:
      return 8;
    default:
      return 5;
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
