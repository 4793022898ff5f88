// The image is opened non-blocking, so that a FIFO put where an image should be cannot stall
// the open; its size is taken once, and every read past it fails rather than being short.
#include "platform/fat_image_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fat_image_drive.h"
#include "platform/host_fs_posix.h"

namespace platform {

namespace {

class ImageFileSource final : public fat_image::Source {
 public:
  ImageFileSource(host_fs::Fd fd, uint64_t size_bytes)
      : fd_(std::move(fd)), size_bytes_(size_bytes) {}

  uint64_t SizeBytes() const override { return size_bytes_; }

  bool Read(uint64_t offset, void* out, size_t count) override {
    if (offset > size_bytes_ || count > size_bytes_ - offset) return false;
    auto* to = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < count) {
      ssize_t n = pread(fd_.Get(), to + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  host_fs::Fd fd_;
  uint64_t size_bytes_;
};

}  // namespace

std::unique_ptr<fat_image::Source> OpenImageFile(const std::string& host_path) {
  int fd = open(host_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  host_fs::Fd file(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return nullptr;
  }
  return std::make_unique<ImageFileSource>(std::move(file), static_cast<uint64_t>(st.st_size));
}

std::unique_ptr<Drive> MakeImageFileDrive(std::string host_path) {
  std::string path = host_path;
  return MakeImageDrive([path] { return OpenImageFile(path); }, std::move(host_path));
}

}  // namespace platform
