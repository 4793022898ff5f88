/*
 * Writes a host file in two stages that share one open directory descriptor. Prepare splits the
 * path, opens the directory and refuses a name that already stands for something other than a
 * regular file. Write needs a successful Prepare first; it fills a temporary in that directory and
 * renames it over the name. Both look the name up relative to the descriptor, so a directory
 * renamed in between is still the one written.
 */
#include "platform/host_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/host_io_posix.h"

namespace platform {

namespace {

// Only a regular file may be replaced: a link would be swapped for a file of ours, a device
// or a pipe is no file to replace.
std::string NotAFile(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "is a directory";
  if (S_ISLNK(info.st_mode)) return "is a symbolic link; name the file it leads to";
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  return "";
}

}  // namespace

bool ReplacedHostFile::Prepare(const std::string& what, const std::string& host_path,
                               std::string& error) {
  what_ = what;
  path_ = host_path;
  const std::filesystem::path path(host_path);
  name_ = path.filename().string();
  // "out/" has an empty file name and "out/.." ends in "..": neither leaves a name to create.
  if (name_.empty() || name_ == "." || name_ == "..") {
    error = what + " " + host_path + " names a directory, not a file";
    return false;
  }
  // A bare "run.gif" has no parent path and goes to the current directory.
  const std::string dir = path.has_parent_path() ? path.parent_path().string() : ".";
  dir_ = host_fs::OpenDirectory(dir);
  if (!dir_.Valid()) {
    error = "cannot write " + what + " " + host_path + ": " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  // No entry at all (ENOENT) is accepted, since Write creates it.
  if (fstatat(dir_.Get(), name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    const std::string why = NotAFile(info);
    if (!why.empty()) {
      error = what + " " + host_path + " " + why;
      return false;
    }
  } else if (errno != ENOENT) {
    error = "cannot write " + what + " " + host_path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string ReplacedHostFile::HeldPath() const {
  // The path works only in this process and only while dir_ stays open.
  const std::string held = "/proc/self/fd/" + std::to_string(dir_.Get());
  std::error_code ec;
  if (!std::filesystem::exists(held, ec)) return "";
  return held + "/" + name_;
}

bool ReplacedHostFile::Write(std::string_view bytes, std::string& error) {
  const auto failed = [&](int err) {
    error = "cannot write " + what_ + " " + path_ + ": " + std::strerror(err);
    return false;
  };
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = "." + name_ + ".filrun-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    // O_EXCL never opens a name that exists, so a leftover temporary costs one attempt and is not
    // overwritten; any error but EEXIST ends the search.
    fd = openat(dir_.Get(), temporary.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0 && errno != EEXIST) return failed(errno);
  }
  if (fd < 0) return failed(EEXIST);
  // Data is synced before the rename, so the name never leads to contents still unwritten. The
  // first error is kept: a later failure of close does not hide it.
  int err = WriteAll(fd, bytes.data(), bytes.size()) ? host_fs::SyncDescriptor(fd) : errno;
  if (close(fd) != 0 && err == 0) err = errno;
  // The name may have become something else while the run went on.
  struct stat info {};
  if (err == 0 && fstatat(dir_.Get(), name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      !NotAFile(info).empty()) {
    unlinkat(dir_.Get(), temporary.c_str(), 0);
    error = what_ + " " + path_ + " " + NotAFile(info);
    return false;
  }
  if (err == 0 && renameat(dir_.Get(), temporary.c_str(), dir_.Get(), name_.c_str()) != 0) {
    err = errno;
  }
  if (err != 0) {
    unlinkat(dir_.Get(), temporary.c_str(), 0);
    return failed(err);
  }
  // The rename itself lasts through a crash only once the directory is synced.
  if (int sync_err = host_fs::SyncDescriptor(dir_.Get())) return failed(sync_err);
  return true;
}

}  // namespace platform
