// Fresh FAT12 diskette images in the formats of the era, built in memory: a boot sector with
// its parameter block and label, both FATs, and files in the root directory, each in adjacent
// clusters. For writers of distributions; the caller puts the bytes into a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fat_image {

struct Format {
  const char* size;  // as a user names it: "360K", "1.44M"
  uint16_t total_sectors;
  uint8_t sectors_per_cluster;
  uint16_t root_entries;
  uint16_t sectors_per_fat;
  uint8_t media;
  uint16_t sectors_per_track;
  uint16_t heads;
};

// 160K, 180K, 320K, 360K, 720K, 1.2M, 1.44M, 2.88M (any case); nullptr for another.
const Format* FindFormat(std::string_view size);
// The names FindFormat knows, for messages.
std::string FormatNames();

class ImageWriter {
 public:
  // `label`: up to 11 characters a DOS label may hold, stored upper case; `serial` the volume
  // serial number; the label entry gets `date` and `time`.
  ImageWriter(const Format& format, std::string_view label, uint32_t serial, uint16_t date,
              uint16_t time);

  // What a file added next may hold: the free clusters' bytes, 0 when the root is full.
  uint64_t FreeBytes() const;
  // Adds a file to the root; false (nothing added) when `bytes` do not fit or the 8.3 name
  // `dos_name` is taken.
  bool AddFile(std::string_view dos_name, std::string_view bytes, uint16_t date, uint16_t time);
  const std::vector<uint8_t>& bytes() const { return image_; }

 private:
  void SetFat(uint32_t cluster, uint16_t value);

  const Format& format_;
  std::vector<uint8_t> image_;
  uint32_t cluster_bytes_;
  uint32_t cluster_count_;
  uint32_t next_cluster_ = 2;
  uint32_t next_entry_ = 0;
  uint64_t fat_offset_, root_offset_, data_offset_;
};

}  // namespace platform::fat_image
