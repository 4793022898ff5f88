// The layouts are the ones the drives of the era formatted (DOS's own parameter blocks for
// each size), so every tool and emulator that knows diskettes takes the images as they are.
#include "platform/fat_image_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_names.h"

namespace platform::fat_image {

namespace {

// Each total is tracks * sectors per track * heads: 720K is 80 * 9 * 2 = 1440. Root sizes are
// multiples of 16 entries, so the root fills whole sectors: 112 * 32 bytes = 7 sectors.
constexpr Format kFormats[] = {
    {"160K", 320, 1, 64, 1, 0xFE, 8, 1},     {"180K", 360, 1, 64, 2, 0xFC, 9, 1},
    {"320K", 640, 2, 112, 1, 0xFF, 8, 2},    {"360K", 720, 2, 112, 2, 0xFD, 9, 2},
    {"720K", 1440, 2, 112, 3, 0xF9, 9, 2},   {"1.2M", 2400, 1, 224, 7, 0xF9, 15, 2},
    {"1.44M", 2880, 1, 224, 9, 0xF0, 18, 2}, {"2.88M", 5760, 2, 240, 9, 0xF0, 36, 2},
};
constexpr uint32_t kSector = 512;

// Low byte first whatever the host's byte order; bits above the 16th are dropped.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// The 11 blank-filled positions of a DOS name or label.
void Positions(std::string_view text, bool name, uint8_t (&out)[11]) {
  // A label is folded character by character and cut at 11, with no split at a dot; a file name
  // takes its positions from ToFcb.
  std::memset(out, ' ', sizeof out);
  if (!name) {
    for (size_t i = 0; i < text.size() && i < 11; ++i) {
      out[i] = dos_names::FoldChar(static_cast<uint8_t>(text[i]));
    }
    return;
  }
  const dos_names::Fcb fcb = dos_names::ToFcb(text);
  std::memcpy(out, fcb.data(), 11);
}

}  // namespace

const Format* FindFormat(std::string_view size) {
  const std::string folded = dos_names::FoldName(size);
  // The result points into the static table, so it stays good for an ImageWriter, which keeps only
  // a reference to its format.
  for (const Format& f : kFormats) {
    if (folded == f.size) return &f;
  }
  return nullptr;
}

std::string FormatNames() {
  std::string names;
  for (const Format& f : kFormats) names += (names.empty() ? "" : ", ") + std::string(f.size);
  return names;
}

ImageWriter::ImageWriter(const Format& format, std::string_view label, uint32_t serial,
                         uint16_t date, uint16_t time)
    : format_(format), image_(uint64_t{format.total_sectors} * kSector, 0) {
  // The image starts as zeros, which already mean free clusters and unused root entries.
  uint8_t* b = image_.data();
  // A jump over the parameter block to a stub that hands the boot to the next device.
  b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
  std::memcpy(b + 3, "FILPACK ", 8);
  Put16(b + 11, kSector);
  b[13] = format.sectors_per_cluster;
  Put16(b + 14, 1);  // reserved sectors: the boot sector
  // Two FAT copies; root_offset_ and SetFat count on the same number.
  b[16] = 2;
  Put16(b + 17, format.root_entries);
  Put16(b + 19, format.total_sectors);
  b[21] = format.media;
  Put16(b + 22, format.sectors_per_fat);
  Put16(b + 24, format.sectors_per_track);
  Put16(b + 26, format.heads);
  b[38] = 0x29;  // the extended block follows: serial, label, type
  Put32(b + 39, serial);
  uint8_t positions[11];
  Positions(label.empty() ? std::string_view("NO NAME") : label, false, positions);
  std::memcpy(b + 43, positions, 11);
  std::memcpy(b + 54, "FAT12   ", 8);
  // The jump at offset 0 lands here: 2 + 0x3C = 62.
  b[62] = 0xCD, b[63] = 0x18;  // int 18h: not a system diskette
  b[510] = 0x55, b[511] = 0xAA;

  // For 360K the FATs start at 512, the root at 512 + 2 * 2 * 512 = 2560 and the data at 2560 +
  // 112 * 32 = 6144, which leaves 354 clusters of 1024 bytes.
  fat_offset_ = kSector;
  root_offset_ = fat_offset_ + 2ull * format.sectors_per_fat * kSector;
  data_offset_ = root_offset_ + uint64_t{format.root_entries} * 32;
  cluster_bytes_ = kSector * format.sectors_per_cluster;
  cluster_count_ = static_cast<uint32_t>((image_.size() - data_offset_) / cluster_bytes_);
  // Entries 0 and 1 are reserved and stand for no data, so cluster numbers begin at 2.
  SetFat(0, 0xF00 | format.media);
  SetFat(1, 0xFFF);
  if (!label.empty()) {
    uint8_t* e = &image_[root_offset_];
    std::memcpy(e, positions, 11);
    e[11] = 0x08;
    Put16(e + 22, time);
    Put16(e + 24, date);
    next_entry_ = 1;
  }
}

// Two 12-bit entries share three bytes, so each write keeps the neighbour's half byte. Entry 2 =
// 0x003 and entry 3 = 0x004 give the bytes 03 40 00 at offset 3 of both copies.
void ImageWriter::SetFat(uint32_t cluster, uint16_t value) {
  for (uint64_t copy = 0; copy < 2; ++copy) {
    uint8_t* p = &image_[fat_offset_ + copy * format_.sectors_per_fat * kSector + cluster * 3 / 2];
    if (cluster & 1) {
      p[0] = static_cast<uint8_t>((p[0] & 0x0F) | (value << 4));
      p[1] = static_cast<uint8_t>(value >> 4);
    } else {
      p[0] = static_cast<uint8_t>(value);
      p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
  }
}

uint64_t ImageWriter::FreeBytes() const {
  if (next_entry_ >= format_.root_entries) return 0;
  // The highest cluster number is cluster_count_ + 1, hence the 2 added.
  return uint64_t{cluster_count_ + 2 - next_cluster_} * cluster_bytes_;
}

bool ImageWriter::AddFile(std::string_view dos_name, std::string_view bytes, uint16_t date,
                          uint16_t time) {
  // Free space is a whole number of clusters, so comparing unrounded sizes is enough.
  if (bytes.size() > FreeBytes()) return false;
  uint8_t positions[11];
  Positions(dos_name, true, positions);
  if (positions[0] == 0xE5) positions[0] = 0x05;  // E5 in front would mark the entry deleted
  for (uint32_t i = 0; i < next_entry_; ++i) {
    if (std::memcmp(&image_[root_offset_ + i * 32], positions, 11) == 0) return false;
  }
  // Rounds up: 1500 bytes in 1024-byte clusters take 2. An empty file takes none and has first
  // cluster 0.
  const auto clusters = static_cast<uint32_t>((bytes.size() + cluster_bytes_ - 1) / cluster_bytes_);
  const uint32_t first = clusters ? next_cluster_ : 0;
  for (uint32_t i = 0; i < clusters; ++i) {
    SetFat(next_cluster_ + i, i + 1 < clusters ? next_cluster_ + i + 1 : 0xFFF);
  }
  if (!bytes.empty()) {
    // Nothing is ever freed, so free clusters are one run from next_cluster_ on and a single copy
    // fills the whole chain. The rest of the last cluster stays zero.
    std::memcpy(&image_[data_offset_ + uint64_t{next_cluster_ - 2} * cluster_bytes_], bytes.data(),
                bytes.size());
  }
  next_cluster_ += clusters;
  uint8_t* e = &image_[root_offset_ + next_entry_ * 32];
  std::memcpy(e, positions, 11);
  e[11] = 0x20;
  Put16(e + 22, time);
  Put16(e + 24, date);
  Put16(e + 26, first);
  Put32(e + 28, static_cast<uint32_t>(bytes.size()));
  ++next_entry_;
  return true;
}

}  // namespace platform::fat_image
