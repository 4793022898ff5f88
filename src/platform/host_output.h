// A host file that filrun writes whole once a run is over (--cast, --gif). The directory that
// will hold it is opened before the run, so the place checked then is the place written; the
// bytes go to a fresh name beside the file, are synced, and take the file's name only when
// complete, so the file is either the old one or the whole new one.
#pragma once

#include <string>
#include <string_view>

#include "platform/host_fs_posix.h"

namespace platform {

class ReplacedHostFile {
 public:
  // Opens the directory of `host_path`. False with `error` when it cannot, or when the name is
  // there as something other than a regular file (a directory, a link, a device, a pipe).
  // `what` names the file in messages ("GIF file").
  bool Prepare(const std::string& what, const std::string& host_path, std::string& error);
  // The file's place as the kernel sees it (the held directory under /proc/self/fd), for
  // checks by path; empty where /proc is missing.
  std::string HeldPath() const;
  // Creates or replaces the file. On failure what was there stays and no temporary is left.
  bool Write(std::string_view bytes, std::string& error);

 private:
  std::string what_;
  std::string path_;
  host_fs::Fd dir_;
  std::string name_;
};

}  // namespace platform
