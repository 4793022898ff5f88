// A FAT12/FAT16 volume read from a diskette image: the boot sector's parameter block (or, on
// DOS 1.x diskettes that have none, the media byte), the allocation table, and directories as
// lists of 32-byte entries. Everything is read through a Source, so the rules here never touch
// the host; every offset is checked against the image before it is read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::fat_image {

// The image's bytes. Read is false when the bytes cannot all be had (past the end, a host
// failure).
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t SizeBytes() const = 0;
  virtual bool Read(uint64_t offset, void* out, size_t count) = 0;
};

// The layout of a volume, from its boot sector.
struct Geometry {
  uint32_t bytes_per_sector = 512;
  uint32_t sectors_per_cluster = 1;
  uint32_t reserved_sectors = 1;
  uint32_t fat_count = 2;
  uint32_t root_entries = 0;
  uint32_t total_sectors = 0;
  uint32_t sectors_per_fat = 0;
  uint8_t media = 0;
  bool from_media_byte = false;  // a DOS 1.x diskette: the layout is the media byte's
  // Derived.
  bool fat16 = false;
  uint32_t cluster_count = 0;  // data clusters, numbered 2 .. cluster_count + 1
  uint32_t cluster_bytes = 0;
  uint64_t fat_offset = 0;
  uint64_t root_offset = 0;
  uint64_t data_offset = 0;
  uint64_t volume_bytes = 0;
};

// The layout the first 512 bytes of an image give, and the first byte of the sector after
// them (the FAT's media byte, for the diskettes without a parameter block); nothing when they
// describe no FAT12/FAT16 volume whose tables fit in `image_bytes`. `why` says what is wrong.
std::optional<Geometry> ParseBootSector(const uint8_t (&boot)[512], uint8_t next_sector_byte,
                                        uint64_t image_bytes, std::string& why);

// One 8.3 entry of a directory. `name` is "NAME.EXT" ("NAME" without an extension), with the
// stored bytes (0x05 in front read as 0xE5).
struct Entry {
  std::string name;
  uint8_t attributes = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size_bytes = 0;
  uint32_t first_cluster = 0;
  uint32_t index = 0;  // position in its directory
  bool directory() const { return (attributes & 0x10) != 0; }
};

// Results of reading a file or a directory.
enum class Status { kOk, kDamaged, kReadFailed };

// A mounted volume. The tables and every directory read are kept: an image is read-only.
class Volume {
 public:
  // Reads the boot sector and the allocation table and walks the whole tree once, so that two
  // entries sharing clusters are known before any is read. Nothing when the image holds no
  // volume; `why` says why.
  static std::unique_ptr<Volume> Mount(std::unique_ptr<Source> source, std::string& why);

  const Geometry& geometry() const { return geometry_; }
  // The label entry of the root directory, trailing blanks cut; nothing without one.
  const std::optional<std::string>& label() const { return label_; }
  uint16_t label_date() const { return label_date_; }
  uint16_t label_time() const { return label_time_; }
  uint64_t free_bytes() const { return free_bytes_; }
  uint64_t total_bytes() const {
    return uint64_t{geometry_.cluster_count} * geometry_.cluster_bytes;
  }

  // The entries of the directory starting at `first_cluster` (0: the root): volume labels,
  // long-name pieces, deleted entries, "." and ".." and names DOS cannot type left out.
  // `dot`: the directory's own entry, for its date (a subdirectory's first entry).
  Status ReadDirectory(uint32_t first_cluster, const std::vector<Entry>*& entries,
                       const Entry** dot = nullptr);
  // The clusters holding a file's `size_bytes`, in order; kDamaged when the chain loops,
  // leaves the volume or the image, is shorter than the size, or shares clusters with another
  // entry.
  Status FileClusters(uint32_t first_cluster, uint64_t size_bytes, std::vector<uint32_t>& out);
  // Reads `count` bytes at `position` of a file whose clusters are `clusters`.
  bool ReadFile(const std::vector<uint32_t>& clusters, uint64_t position, void* out, size_t count);

 private:
  Volume() = default;
  bool LoadFat();
  void WalkTree();
  // The next cluster of a chain; 0 at its end, 1 when the entry is no valid next cluster.
  uint32_t Next(uint32_t cluster) const;
  bool InImage(uint32_t cluster) const;
  Status Chain(uint32_t first_cluster, uint64_t max_clusters, std::vector<uint32_t>& out) const;
  struct Directory {
    Status status = Status::kOk;
    std::vector<uint32_t> clusters;  // none for the root, which has its own place
    std::vector<Entry> entries;
    Entry dot;
  };
  Status Decode(uint32_t first_cluster, Directory& d);

  std::unique_ptr<Source> source_;
  Geometry geometry_;
  std::vector<uint16_t> fat_;    // the entry of every cluster number up to cluster_count + 1
  std::vector<uint8_t> shared_;  // per cluster: reached by two entries
  std::optional<std::string> label_;
  uint16_t label_date_ = 0x21;
  uint16_t label_time_ = 0;
  uint64_t free_bytes_ = 0;
  std::map<uint32_t, Directory> directories_;
};

}  // namespace platform::fat_image
