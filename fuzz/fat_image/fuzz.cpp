// Diskette image fuzz target: any byte string as an image, mounted, every directory listed
// and every file read through the drive the kernel uses. Must end without a fault, a read
// outside the bytes or a directory reached twice on one path down.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "platform/fat_image_drive.h"

namespace {

class Bytes final : public platform::fat_image::Source {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t SizeBytes() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t count) override {
    if (offset > size_ || count > size_ - offset) return false;
    std::memcpy(out, data_ + offset, count);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

void Walk(platform::DriveDirectory& dir, int depth) {
  if (depth > 64) std::abort();  // a tree this deep in a fuzz input is a cycle
  std::vector<platform::ListedEntry> entries;
  if (dir.List(entries) != 0) return;
  uint64_t total = 0, free = 0;
  dir.FreeSpace(total, free);
  if (free > total) std::abort();
  std::vector<uint8_t> buffer(4096);
  for (const auto& e : entries) {
    platform::EntryInfo info;
    if (!dir.Stat(e.name, true, info)) std::abort();  // listed, so there
    dir.Attributes(e.name, info, true);
    std::string found;
    dir.Lookup(platform::dos_names::FoldName(e.dos_spelling), "", found);
    if (found.empty()) std::abort();  // listed, so found
    if (info.kind == platform::EntryInfo::Kind::kDirectory) {
      std::unique_ptr<platform::DriveDirectory> child;
      if (dir.OpenDirectory(e.name, child) == 0) Walk(*child, depth + 1);
      continue;
    }
    std::unique_ptr<platform::DriveFile> file;
    if (dir.Open(e.name, platform::open_mode::kRead, file) != 0) continue;
    for (uint64_t at = 0; at < file->SizeBytes(); at += buffer.size()) {
      uint32_t done = 0;
      if (file->Read(at, buffer.data(), static_cast<uint32_t>(buffer.size()), done) != 0) break;
      if (done == 0) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto drive =
      platform::MakeImageDrive([&] { return std::make_unique<Bytes>(data, size); }, "fuzz.img");
  std::unique_ptr<platform::DriveDirectory> root;
  if (drive->OpenRoot(root) != 0) return 0;
  drive->VolumeLabel();
  Walk(*root, 0);
  return 0;
}
