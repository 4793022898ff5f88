// The packed file goes through the ordinary volume writer into a private folder beside the
// images first; the images are then made from its volumes. Nothing named DISKn.IMG is touched
// until its image is complete.
#include "cli/filpack_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/dos_names.h"
#include "platform/fat_image_writer.h"
#include "platform/host_io_posix.h"
#include "unpack/container_writer.h"

namespace filpack {

namespace fs = std::filesystem;

namespace {

// Loads the whole file into memory, replacing what bytes held. An empty file is a success with
// empty bytes; false means it could not be opened or the stream went bad.
bool ReadHostFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// A fresh temporary beside `path`, synced, renamed over it, the directory synced.
bool WriteFresh(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  const fs::path target(path);
  // The temporary shares the target's directory because rename cannot cross file systems. For
  // out/DISK1.IMG, process 42 uses out/.filpack-42-DISK1.IMG.
  const std::string temporary = (target.parent_path() / (".filpack-" + std::to_string(getpid()) +
                                                         "-" + target.filename().string()))
                                    .string();
  // With O_EXCL an existing name is an error, so the unlink below only ever removes a file this
  // call created.
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  const bool synced = platform::WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  // close may overwrite errno, so the reason for a failed write or fsync is kept first.
  const int saved = errno;
  const bool closed = close(fd) == 0;
  // The short circuit keeps rename from running after a failed write or close, so the old target
  // stays. errno then belongs to whichever of close and rename failed.
  if (!synced || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(!synced ? saved : errno);
    unlink(temporary.c_str());
    return false;
  }
  const std::string dir = target.parent_path().empty() ? "." : target.parent_path().string();
  platform::SyncDirectory(dir);
  return true;
}

}  // namespace

// Works in three steps: a trial diskette 1 measures the free space, pack fills the staging folder,
// and the loop turns each staged volume into an image. Every kBadRequest return comes before the
// first change on disk.
ImageSetResult CreateImageSet(
    const ImageSetOptions& options,
    const std::function<int(const std::string&, uint64_t, uint64_t)>& pack,
    const std::function<void(time_t, uint16_t&, uint16_t&)>& stamp, std::string& error,
    int& pack_status) {
  constexpr ImageSetResult kUsage = ImageSetResult::kBadRequest;
  constexpr ImageSetResult kWriteFailed = ImageSetResult::kWriteFailed;
  namespace fi = platform::fat_image;
  const fi::Format* format = fi::FindFormat(options.size);
  if (!format) {
    error = "--images needs one of " + fi::FormatNames();
    return kUsage;
  }
  uint16_t now_date = 0, now_time = 0;
  // Read once, so that all images of the set carry the same creation date and time.
  const time_t now = time(nullptr);
  stamp(now, now_date, now_time);
  const std::string stem = options.name.substr(0, options.name.find('.'));
  // A FAT label holds 11 characters. An eight-letter stem, a space and a two-digit number just
  // fit; anything longer loses its end.
  auto label = [&](int number) { return (stem + " " + std::to_string(number)).substr(0, 11); };

  // Diskette 1 as it will be before the packed file: what it has free is volume 1's size.
  struct Added {
    std::string dos_name, bytes;
    uint16_t date, time;
  };
  // The contents are kept because image 1 is built again from them after packing.
  std::vector<Added> added;
  // This image is only for measuring and is never written out.
  fi::ImageWriter first(*format, label(1), static_cast<uint32_t>(now), now_date, now_time);
  for (const std::string& path : options.add) {
    Added a;
    auto dos_name = platform::dos_names::StrictShortName(fs::path(path).filename().string());
    struct stat st {};
    if (!dos_name) {
      error = path + ": not a valid DOS 8.3 name for a diskette";
      return kUsage;
    }
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !ReadHostFile(path, a.bytes)) {
      error = path + ": " + (errno ? std::strerror(errno) : "not a regular file");
      return kUsage;
    }
    a.dos_name = *dos_name;
    stamp(st.st_mtime, a.date, a.time);
    if (!first.AddFile(a.dos_name, a.bytes, a.date, a.time)) {
      error = path + ": does not fit on a " + std::string(format->size) +
              " diskette beside the others (or its name is taken)";
      return kUsage;
    }
    added.push_back(std::move(a));
  }
  const uint64_t first_bytes = first.FreeBytes();
  // The other diskettes hold only their label and the volume.
  const uint64_t later_bytes =
      fi::ImageWriter(*format, label(2), 0, now_date, now_time).FreeBytes();
  if (first_bytes < unpack::container::kSmallestVolumeBytes) {
    error = "the --add files leave no room for the packed file on diskette 1";
    return kUsage;
  }

  std::error_code ec;
  // A failure here is not examined: without the directory mkdtemp fails too and reports it.
  fs::create_directories(options.directory, ec);
  std::string staging = (fs::path(options.directory) / ".filpack-images-XXXXXX").string();
  if (!mkdtemp(staging.data())) {
    error = staging + ": " + std::strerror(errno);
    return kWriteFailed;
  }
  // Removes the staging folder on every return from here on, failed packing included. The
  // error_code overload keeps the destructor from throwing.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(dir, e);
    }
  } cleanup{staging};
  pack_status = pack(staging, first_bytes, later_bytes);
  if (pack_status != 0) return ImageSetResult::kPackFailed;

  // The number of volumes is not passed back by pack, so the first missing DISKn folder ends the
  // loop: with three volumes, number 4 stops it.
  for (int number = 1;; ++number) {
    const fs::path volume = fs::path(staging) / ("DISK" + std::to_string(number)) / options.name;
    std::string bytes;
    if (!fs::exists(volume, ec)) break;
    struct stat st {};
    if (!ReadHostFile(volume.string(), bytes) || stat(volume.c_str(), &st) != 0) {
      error = volume.string() + ": " + std::strerror(errno);
      return kWriteFailed;
    }
    // Adding the disk number gives each image of the set a different value.
    fi::ImageWriter image(*format, label(number), static_cast<uint32_t>(now) + number, now_date,
                          now_time);
    if (number == 1) {
      // The same files in the same order as in the trial image leave the same first_bytes free,
      // which volume 1 was limited to.
      for (const Added& a : added) image.AddFile(a.dos_name, a.bytes, a.date, a.time);
    }
    uint16_t date = 0, time_of_day = 0;
    stamp(st.st_mtime, date, time_of_day);
    if (!image.AddFile(options.name, bytes, date, time_of_day)) {
      error = "volume " + std::to_string(number) + " does not fit its diskette";  // cannot be
      return kWriteFailed;
    }
    const std::string path =
        (fs::path(options.directory) / ("DISK" + std::to_string(number) + ".IMG")).string();
    // Images are replaced one by one: a failure at number 3 leaves the new images 1 and 2 in
    // place.
    if (!WriteFresh(path, image.bytes(), error)) return kWriteFailed;
  }
  return ImageSetResult::kOk;
}

}  // namespace filpack
