// The script is looked up through the image drive itself, so the launcher finds it exactly as
// the installer's drive will show it.
#include "cli/diskette_images.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "engine/core.h"
#include "platform/dos_names.h"
#include "platform/fat_image_drive.h"
#include "platform/fat_image_posix.h"
#include "platform/host_drive_posix.h"
#include "platform/host_io_posix.h"

namespace cli {

namespace fs = std::filesystem;

// Both the name and the file type must fit. lstat does not follow links, so a symbolic link to an
// image is refused, as is a folder with an image-like name.
bool IsDisketteImage(const std::string& host_path) {
  struct stat st {};
  return platform::IsImageName(fs::path(host_path).filename().string()) &&
         lstat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// On true `dos_name` holds the folded name of the script; on false `error` holds a full message
// and `dos_name` is left alone.
bool FindImageScript(const std::string& image_path, std::string& dos_name, std::string& error) {
  auto drive = platform::MakeImageFileDrive(image_path);
  std::unique_ptr<platform::DriveDirectory> root;
  std::vector<platform::ListedEntry> entries;
  // The order matters: `root` is used only once OpenRoot has returned 0.
  if (drive->OpenRoot(root) != 0 || root->List(entries) != 0) {
    error = "diskette image " + image_path + " holds no FAT12 or FAT16 diskette that can be read";
    return false;
  }
  std::vector<std::string> scripts;
  for (const platform::ListedEntry& e : entries) {
    const std::string name = platform::dos_names::FoldName(e.dos_spelling);
    // Longer than 4 means that a bare ".FIL" with nothing before the point does not count.
    if (e.kind == platform::EntryInfo::Kind::kFile && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".FIL") == 0) {
      scripts.push_back(name);
    }
  }
  std::sort(scripts.begin(), scripts.end());
  // A lone script is taken whatever its name; among several only INSTALL.FIL decides, and without
  // it the sorted names go into the message.
  if (scripts.size() == 1 ||
      std::find(scripts.begin(), scripts.end(), "INSTALL.FIL") != scripts.end()) {
    dos_name = scripts.size() == 1 ? scripts[0] : "INSTALL.FIL";
    return true;
  }
  if (scripts.empty()) {
    error = "diskette image " + image_path + " holds no .FIL script in its root";
  } else {
    error = "diskette image " + image_path + " holds several .FIL scripts and no INSTALL.FIL:";
    for (const std::string& s : scripts) error += " " + s;
  }
  return false;
}

// Returns disks 2, 3 and so on, so index 0 is disk 2. Counting stops at the first gap: with disks
// 1, 2 and 4 present the result holds disk 2 alone.
std::vector<std::string> SiblingImages(const std::string& image_path) {
  std::error_code ec;
  // Made absolute first, as a bare file name has no parent path to list.
  const fs::path own = fs::absolute(image_path, ec).lexically_normal();
  if (ec) return {};
  const std::string stem = own.stem().string();
  // The final 1 is the disk number and needs at least one character before it. Only that character
  // is replaced: DISK1 leads to DISK2 and later DISK10, while DISK11 leads to DISK12.
  if (stem.size() < 2 || stem.back() != '1') return {};
  struct Candidate {
    std::string stem;
    fs::path path;
    bool image;
  };
  std::vector<Candidate> candidates;
  for (const auto& entry : fs::directory_iterator(own.parent_path(), ec)) {
    const std::string path = entry.path().string();
    if (IsDisketteImage(path)) {
      candidates.push_back({entry.path().stem().string(), entry.path(), true});
    } else if (entry.is_directory(ec)) {
      // A folder is matched by its whole name, an image by its name without the extension.
      candidates.push_back({entry.path().filename().string(), entry.path(), false});
    }
  }
  std::vector<std::string> disks;
  for (int number = 2;; ++number) {
    const std::string wanted = stem.substr(0, stem.size() - 1) + std::to_string(number);
    const fs::path* found = nullptr;
    int found_rank = 0;
    for (const Candidate& c : candidates) {
      // Images before folders, the same spelling before another letter case.
      int rank = (c.image ? 2 : 0) + (c.stem == wanted ? 1 : 0);
      if (engine::FoldUpper(c.stem) != engine::FoldUpper(wanted)) continue;
      // Ranks run from 3 (image, same spelling) down to 0 (folder, other case). Equal ranks go to
      // the smaller path, so the order in which the host lists the folder has no effect.
      if (!found || rank > found_rank || (rank == found_rank && c.path < *found)) {
        found = &c.path;
        found_rank = rank;
      }
    }
    if (!found) break;
    disks.push_back(found->string());
  }
  return disks;
}

namespace {

// IMAGE:NAME at its last colon whose left side is an image.
bool SplitVolume(const std::string& path, std::string& image, std::string& name) {
  // The last colon is used because the host path of the image may contain colons itself. An empty
  // NAME is refused.
  const size_t colon = path.rfind(':');
  if (colon == std::string::npos || colon + 1 == path.size()) return false;
  image = path.substr(0, colon);
  name = path.substr(colon + 1);
  return IsDisketteImage(image);
}

// Walks NAME's directories down from the root, as the kernel would.
int OpenInImage(platform::Drive& drive, const std::string& dos_path,
                std::unique_ptr<platform::DriveFile>& file) {
  // Results are errno values, not DOS codes, since OpenVolumeFile passes them on through errno.
  std::unique_ptr<platform::DriveDirectory> dir;
  if (drive.OpenRoot(dir) != 0) return EIO;
  std::string rest = dos_path;
  std::replace(rest.begin(), rest.end(), '/', '\\');
  while (!rest.empty() && rest.front() == '\\') rest.erase(0, 1);
  for (;;) {
    const size_t sep = rest.find('\\');
    // Without a separator `sep` is npos and substr takes all that is left, which is then the file
    // itself.
    const std::string part = platform::dos_names::FoldName(rest.substr(0, sep));
    std::string name;
    // A non-zero result is a failed lookup; a name that is simply absent comes back as 0 with
    // `name` empty.
    if (dir->Lookup(part, "", name) != 0) return EIO;
    if (name.empty()) return ENOENT;
    if (sep == std::string::npos) {
      if (int e = dir->Open(name, platform::open_mode::kRead, file)) {
        return e == platform::dos_error::kAccessDenied ? EISDIR : EIO;
      }
      return 0;
    }
    std::unique_ptr<platform::DriveDirectory> child;
    if (int e = dir->OpenDirectory(name, child)) {
      return e == platform::dos_error::kPathNotFound ? ENOTDIR : EIO;
    }
    dir = std::move(child);
    rest.erase(0, sep + 1);
  }
}

}  // namespace

bool IsImageVolume(const std::string& path) {
  std::string image, name;
  return SplitVolume(path, image, name);
}

// Answers like open(): a descriptor the caller must close, or -1 with errno set. `flags` apply
// only to ordinary paths; a file inside an image is copied whole into memory, so writes to the
// descriptor never reach the image.
int OpenVolumeFile(const std::string& path, int flags) {
  std::string image, name;
  if (!SplitVolume(path, image, name)) return open(path.c_str(), flags);
  auto drive = platform::MakeImageFileDrive(image);
  std::unique_ptr<platform::DriveFile> file;
  if (int e = OpenInImage(*drive, name, file)) {
    errno = e;
    return -1;
  }
  const int fd = memfd_create("volume", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<uint8_t> buffer(1 << 16);
  for (uint64_t at = 0; at < file->SizeBytes();) {
    uint32_t done = 0;
    // A read of 0 bytes before the end counts as an error, as `at` would otherwise stand still and
    // the loop never finish.
    if (file->Read(at, buffer.data(), static_cast<uint32_t>(buffer.size()), done) != 0 ||
        done == 0) {
      close(fd);
      errno = EIO;
      return -1;
    }
    if (!platform::WriteAll(fd, buffer.data(), done)) {
      // close() may overwrite errno, so the cause of the write failure is kept across it.
      const int e = errno;
      close(fd);
      errno = e;
      return -1;
    }
    at += done;
  }
  // Writing left the offset at the end; without the rewind the caller's first read would find
  // nothing.
  if (lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::optional<std::string> SiblingImageVolume(const std::string& first, int number) {
  std::string image, name;
  // Numbers below 2 are turned away here, which keeps the index below from going negative. Disk 3,
  // for example, is set[1].
  if (!SplitVolume(first, image, name) || number < 2) return std::nullopt;
  const std::vector<std::string> set = SiblingImages(image);
  if (static_cast<size_t>(number - 2) >= set.size()) return std::nullopt;
  const std::string& next = set[static_cast<size_t>(number - 2)];
  if (!IsDisketteImage(next)) return std::nullopt;  // a folder in the set: no image volume
  return next + ":" + name;
}

std::unique_ptr<platform::Drive> MediumAt(const std::string& host_path) {
  if (IsDisketteImage(host_path)) return platform::MakeImageFileDrive(host_path);
  return platform::MakeHostDrive(host_path);
}

}  // namespace cli
