// The POSIX side of the DOS layer: opening beneath a drive's root directory (never leaving it,
// whatever symbolic links say), host names in UTF-8 versus DOS names in CP437, the extended
// attribute that holds the hidden/system/archive bits, errno to DOS codes, free space.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::host_fs {

// An owned file descriptor; -1 when empty.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

Fd OpenDirectory(const std::string& host_path);

// Opens `relative` (host names joined by "/", "" or "." for the root itself) below root_fd.
// Symbolic links are followed only while they stay beneath the root; a path that would leave
// it fails with EXDEV. Nothing is opened before it is known to lie beneath the root, and the
// final file is opened from its verified directory without following anything. Only regular
// files and directories are opened (EACCES for a FIFO, socket or device; O_PATH excepted);
// O_TRUNC truncates the verified descriptor. Returns the descriptor or -errno.
int OpenBeneath(int root_fd, const std::string& relative, int flags, mode_t mode = 0);

// The directory (an O_PATH descriptor) beneath root_fd that holds what `relative` names, and
// the name there, every link on the way resolved on the drive: relative targets from the
// link's directory, ".." never above the root, absolute ones only inside the root's real
// path, 40 links at most. `follow_final`: the name is itself no link (as it was read). A
// missing final name is no error. 0 or -errno.
int ResolveBeneath(int root_fd, const std::string& relative, bool follow_final, Fd& parent,
                   std::string& name);

// Opens the entry `name` of the verified directory dir_fd with `flags`, never through a link
// (ELOOP) and only when it is a regular file or a directory (EACCES), as OpenBeneath does.
int OpenEntry(int dir_fd, const std::string& name, int flags, mode_t mode = 0);
// The same with the entry's no-follow status as just read by the caller, which then stands for
// the probe: the file opened must still be that one (EAGAIN), as with OpenEntry's own probe.
// `opened`, when given, receives the status of the file opened (not for O_PATH or O_DIRECTORY).
int OpenEntrySeen(int dir_fd, const std::string& name, const struct stat* known, int flags,
                  mode_t mode = 0, struct stat* opened = nullptr);

// Creates `name` in the verified directory dir_fd, fresh: never through a link, never over an
// existing entry (EEXIST). The descriptor is open for reading and writing, or -errno.
int CreateExclusive(int dir_fd, const std::string& name, mode_t mode);

// Host calls a test can make fail, as a failing disk or a full one would (test only: nothing
// but a test sets the hook). Every such call of the host drive asks first. kShortWrite is a
// write of which the medium takes half before it fails.
enum class HostCall : uint8_t {
  kOpenDirectory,
  kOpen,
  kCreate,
  kRead,
  kShortWrite,
  kWrite,
  kSync,
  kRename,
  kUnlink,
  kMkdir,
  kRmdir,
  kReadDirectory,
  kClose,
};
inline constexpr int kHostCallKinds = 13;
// `hook` is asked before each such call: 0 lets it go ahead, an errno makes it fail with that.
// Null (the default) injects nothing.
void SetFaultInjection(std::function<int(HostCall)> hook);
namespace detail {
extern bool fault_hook_set;
int AskFaultHook(HostCall call);
}  // namespace detail
// The errno the test's hook gives this call, 0 when none; one test of a flag without a hook.
inline int InjectedFault(HostCall call) {
  return detail::fault_hook_set ? detail::AskFaultHook(call) : 0;
}
// Written before the call it stands for: true, with errno set, when that call is to fail.
inline bool Fails(HostCall call) {
  const int err = InjectedFault(call);
  if (err != 0) errno = err;
  return err != 0;
}

// Tests turn openat2 off to run everything through ResolveBeneath, as on kernels without it.
void SetOpenat2Enabled(bool on);

// The DOS spelling (CP437, case kept) of a host name: UTF-8 decoded when every character has
// a CP437 byte, else the raw bytes. Nothing when that is not a valid 8.3 name, or when the
// name holds a malformed UTF-8 sequence (an overlong form, a surrogate).
std::optional<std::string> DosSpelling(std::string_view host_name);
// The host name for a DOS name the installer creates (CP437 letters above 127 as UTF-8).
std::string HostName(std::string_view dos_name);
// Every byte below 128: the same text in CP437 and UTF-8, its own DOS spelling and host name.
bool IsAscii(std::string_view text);

struct DirEntry {
  std::string host_name;
  unsigned char type;  // DT_* of readdir
};
// Every entry but "." and ".." of the open directory (the descriptor's position is reset).
// 0, or the errno of a directory that could not be read to its end (never a short listing).
int ListDirectory(int dir_fd, std::vector<DirEntry>& entries);

// Hidden (02h), system (04h) and archive (20h) bits of the file; plain + archive when the file
// system keeps no extended attributes or the file has none.
uint8_t ReadExtraAttributes(int fd);
// The same for an entry of an open directory, without opening it (one system call where the
// kernel has getxattrat). The entry must not be a symbolic link.
uint8_t ReadExtraAttributesAt(int dir_fd, const std::string& name);
// Stores them: plain + archive, the bits of almost every file, as no attribute at all. Any
// other bits need their directory marked first (MarkDirectory). False when they cannot be kept.
bool WriteExtraAttributes(int fd, uint8_t bits);
bool HasExtraAttributes(int fd);

// A directory whose entries may carry other bits than plain + archive is marked, so that a
// search of an unmarked one (nearly all) needs no attribute read per entry. The layer marks
// before it stores such bits or moves a file that has them; a mark is never taken away.
bool MarkDirectory(int dir_fd);
bool IsMarkedDirectory(int dir_fd);
// Marks the directory that really holds the open file `fd` (reached through a link, it may be
// another than the one named), provided it lies beneath root_fd.
bool MarkHoldingDirectory(int root_fd, int fd);

// fsync of the descriptor: 0, or the errno. A file system that cannot sync (EINVAL) has
// nothing to make durable and answers 0.
int SyncDescriptor(int fd);

// errno of a failed host call as a DOS error code. `not_found` is 2 or 3, as the call needs.
int ErrnoToDos(int err, int not_found);

// Free and total bytes of the file system holding the descriptor.
bool FreeSpace(int fd, uint64_t& total_bytes, uint64_t& free_bytes);

}  // namespace platform::host_fs
