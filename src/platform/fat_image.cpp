// The volume's tables are read once at mount; directories as they are first asked for. A chain
// is followed with a mark per cluster, so a loop ends it after at most one pass over the
// volume, and every cluster's place in the image is checked before it is read: a damaged
// image costs the files it damages, never a read outside it.
#include "platform/fat_image.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_names.h"

namespace platform::fat_image {

namespace {

constexpr size_t kEntryBytes = 32;
constexpr size_t kMaxDirectoryEntries = 65536;  // what a 16-bit entry index reaches
constexpr size_t kMaxVolumeEntries = 1 << 20;   // directories decoded, over the whole volume

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
  return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16;
}

bool PowerOfTwo(uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// DOS 1.x diskettes carry no parameter block: the media byte, first in the FAT, names one of
// four layouts.
struct MediaLayout {
  uint8_t media;
  uint32_t sectors_per_cluster, root_entries, total_sectors, sectors_per_fat;
};
constexpr MediaLayout kMediaLayouts[] = {
    {0xFE, 1, 64, 320, 1},   // 160K, single-sided, 8 sectors a track
    {0xFC, 1, 64, 360, 2},   // 180K, single-sided, 9 sectors
    {0xFF, 2, 112, 640, 1},  // 320K, double-sided, 8 sectors
    {0xFD, 2, 112, 720, 2},  // 360K, double-sided, 9 sectors
};

bool ValidParameterBlock(const Geometry& g) {
  return PowerOfTwo(g.bytes_per_sector) && g.bytes_per_sector >= 128 &&
         g.bytes_per_sector <= 4096 && PowerOfTwo(g.sectors_per_cluster) &&
         g.sectors_per_cluster <= 128 && g.reserved_sectors >= 1 && g.fat_count >= 1 &&
         g.fat_count <= 2 && g.root_entries >= 1 && g.total_sectors >= 1 && g.sectors_per_fat >= 1;
}

bool Derive(Geometry& g, uint64_t image_bytes, std::string& why) {
  const uint64_t bps = g.bytes_per_sector;
  const uint64_t root_sectors = (uint64_t{g.root_entries} * kEntryBytes + bps - 1) / bps;
  const uint64_t meta_sectors =
      g.reserved_sectors + uint64_t{g.fat_count} * g.sectors_per_fat + root_sectors;
  if (meta_sectors >= g.total_sectors) {
    why = "its tables are larger than the volume";
    return false;
  }
  const uint64_t clusters = (g.total_sectors - meta_sectors) / g.sectors_per_cluster;
  if (clusters == 0) {
    why = "it has no data clusters";
    return false;
  }
  if (clusters >= 65525) {
    why = "it is not a FAT12 or FAT16 volume";
    return false;
  }
  g.cluster_count = static_cast<uint32_t>(clusters);
  g.fat16 = clusters >= 4085;
  const uint64_t fat_bits = uint64_t{g.sectors_per_fat} * bps * 8;
  if (fat_bits / (g.fat16 ? 16 : 12) < clusters + 2) {
    why = "its allocation table is smaller than its clusters";
    return false;
  }
  g.cluster_bytes = g.bytes_per_sector * g.sectors_per_cluster;
  g.fat_offset = g.reserved_sectors * bps;
  g.root_offset = g.fat_offset + uint64_t{g.fat_count} * g.sectors_per_fat * bps;
  g.data_offset = g.root_offset + root_sectors * bps;
  g.volume_bytes = uint64_t{g.total_sectors} * bps;
  if (g.data_offset > image_bytes) {
    why = "the image ends inside its tables";
    return false;
  }
  return true;
}

// What DOS can type: the name characters and every byte above 127.
bool TypableName(const uint8_t* name, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (name[i] < 0x80 && !dos_names::IsNameChar(name[i])) return false;
  }
  return true;
}

size_t Trimmed(const uint8_t* p, size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

}  // namespace

std::optional<Geometry> ParseBootSector(const uint8_t (&boot)[512], uint8_t next_sector_byte,
                                        uint64_t image_bytes, std::string& why) {
  Geometry g;
  g.bytes_per_sector = U16(boot + 11);
  g.sectors_per_cluster = boot[13];
  g.reserved_sectors = U16(boot + 14);
  g.fat_count = boot[16];
  g.root_entries = U16(boot + 17);
  g.total_sectors = U16(boot + 19) ? U16(boot + 19) : U32(boot + 32);
  g.media = boot[21];
  g.sectors_per_fat = U16(boot + 22);
  if (!ValidParameterBlock(g)) {
    const MediaLayout* layout = nullptr;
    for (const auto& l : kMediaLayouts) {
      if (l.media == next_sector_byte) layout = &l;
    }
    if (!layout) {
      why = "it has no valid boot sector";
      return std::nullopt;
    }
    g = Geometry{};
    g.sectors_per_cluster = layout->sectors_per_cluster;
    g.root_entries = layout->root_entries;
    g.total_sectors = layout->total_sectors;
    g.sectors_per_fat = layout->sectors_per_fat;
    g.media = layout->media;
    g.from_media_byte = true;
  }
  if (!Derive(g, image_bytes, why)) return std::nullopt;
  return g;
}

std::unique_ptr<Volume> Volume::Mount(std::unique_ptr<Source> source, std::string& why) {
  uint8_t boot[512];
  if (source->SizeBytes() < sizeof boot || !source->Read(0, boot, sizeof boot)) {
    why = "it is shorter than a boot sector";
    return nullptr;
  }
  uint8_t next = 0;
  if (source->SizeBytes() > sizeof boot) source->Read(sizeof boot, &next, 1);
  auto g = ParseBootSector(boot, next, source->SizeBytes(), why);
  if (!g) return nullptr;
  std::unique_ptr<Volume> v(new Volume);
  v->source_ = std::move(source);
  v->geometry_ = *g;
  if (!v->LoadFat()) {
    why = "its allocation table cannot be read";
    return nullptr;
  }
  v->WalkTree();
  return v;
}

// The first copy of the table, unless its first entry does not carry the media byte while the
// second copy's does (a first copy overwritten).
bool Volume::LoadFat() {
  const Geometry& g = geometry_;
  const uint64_t entries = uint64_t{g.cluster_count} + 2;
  const size_t bytes = g.fat16 ? entries * 2 : (entries * 3 + 1) / 2;
  std::vector<uint8_t> raw(bytes);
  bool ok = false;
  for (uint32_t copy = 0; copy < g.fat_count && !ok; ++copy) {
    uint64_t at = g.fat_offset + uint64_t{copy} * g.sectors_per_fat * g.bytes_per_sector;
    if (!source_->Read(at, raw.data(), raw.size())) continue;
    ok = raw[0] == g.media || copy + 1 == g.fat_count;
  }
  if (!ok) return false;
  fat_.resize(entries);
  for (uint64_t c = 0; c < entries; ++c) {
    if (g.fat16) {
      fat_[c] = U16(&raw[c * 2]);
    } else {
      const size_t at = c * 3 / 2;
      const uint16_t pair =
          static_cast<uint16_t>(raw[at] | (at + 1 < raw.size() ? raw[at + 1] : 0) << 8);
      fat_[c] = (c & 1) ? pair >> 4 : pair & 0x0FFF;
    }
  }
  uint64_t free_clusters = 0;
  for (uint64_t c = 2; c < entries; ++c) free_clusters += fat_[c] == 0;
  free_bytes_ = free_clusters * g.cluster_bytes;
  shared_.assign(entries, 0);
  return true;
}

uint32_t Volume::Next(uint32_t cluster) const {
  const uint32_t v = fat_[cluster];
  if (v >= (geometry_.fat16 ? 0xFFF8u : 0xFF8u)) return 0;
  if (v < 2 || v > geometry_.cluster_count + 1) return 1;  // free, reserved, bad or off the end
  return v;
}

bool Volume::InImage(uint32_t cluster) const {
  const Geometry& g = geometry_;
  const uint64_t end = g.data_offset + uint64_t{cluster - 1} * g.cluster_bytes;
  return end <= g.volume_bytes && end <= source_->SizeBytes();
}

Status Volume::Chain(uint32_t first_cluster, uint64_t max_clusters,
                     std::vector<uint32_t>& out) const {
  out.clear();
  std::vector<bool> seen(fat_.size());
  uint32_t c = first_cluster;
  while (out.size() < max_clusters) {
    if (c < 2 || c > geometry_.cluster_count + 1 || seen[c] || !InImage(c)) {
      return Status::kDamaged;
    }
    seen[c] = true;
    out.push_back(c);
    c = Next(c);
    if (c == 0) break;
    if (c == 1) return Status::kDamaged;
  }
  return Status::kOk;
}

// Every entry's chain once, each cluster marked with the entry that reached it first: a chain
// reaching a marked cluster loops or crosses another, and the cluster is marked shared, which
// damages every file that holds it. A directory is entered only when its first cluster was
// unmarked, so the walk ends however the tree is tangled.
void Volume::WalkTree() {
  std::vector<uint32_t> owner(fat_.size(), 0);
  uint32_t next_id = 0;
  std::vector<uint32_t> pending{0};
  while (!pending.empty()) {
    uint32_t dir = pending.back();
    pending.pop_back();
    const std::vector<Entry>* entries = nullptr;
    if (ReadDirectory(dir, entries) == Status::kReadFailed || !entries) continue;
    for (const Entry& e : *entries) {
      const uint32_t id = ++next_id;
      uint32_t c = e.first_cluster;
      if (e.size_bytes == 0 && !e.directory()) continue;  // holds no clusters it reads
      bool fresh = c >= 2 && c <= geometry_.cluster_count + 1 && owner[c] == 0;
      while (c >= 2 && c <= geometry_.cluster_count + 1) {
        if (owner[c] != 0) {
          shared_[c] = 1;
          break;
        }
        owner[c] = id;
        c = Next(c);
      }
      if (e.directory() && fresh) pending.push_back(e.first_cluster);
    }
  }
}

Status Volume::Decode(uint32_t first_cluster, Directory& d) {
  std::vector<Entry>& entries = d.entries;
  const Geometry& g = geometry_;
  std::vector<uint8_t> raw;
  if (first_cluster == 0) {
    raw.resize(size_t{g.root_entries} * kEntryBytes);
    if (!source_->Read(g.root_offset, raw.data(), raw.size())) return Status::kReadFailed;
  } else {
    std::vector<uint32_t>& clusters = d.clusters;
    Status s = Chain(first_cluster, UINT64_MAX, clusters);
    if (s != Status::kOk) return s;
    const size_t limit = kMaxDirectoryEntries * kEntryBytes;
    raw.resize(std::min(limit, clusters.size() * size_t{g.cluster_bytes}));
    if (!ReadFile(clusters, 0, raw.data(), raw.size())) return Status::kReadFailed;
  }
  size_t decoded = 0;
  for (const auto& [cluster, other] : directories_) decoded += other.entries.size();
  for (size_t i = 0; i + kEntryBytes <= raw.size(); i += kEntryBytes) {
    const uint8_t* p = &raw[i];
    if (p[0] == 0x00) break;  // the end of the directory
    if (p[0] == 0xE5) continue;
    const uint8_t attributes = p[11];
    if ((attributes & 0x3F) == 0x0F) continue;  // a piece of a long name
    Entry e;
    e.attributes = attributes & 0x3F;
    e.time = U16(p + 22);
    e.date = U16(p + 24);
    e.first_cluster = U16(p + 26);
    e.size_bytes = U32(p + 28);
    e.index = static_cast<uint32_t>(i / kEntryBytes);
    if (attributes & 0x08) {
      if (first_cluster == 0 && !label_) {
        label_ = std::string(reinterpret_cast<const char*>(p), Trimmed(p, 11));
        label_date_ = e.date;
        label_time_ = e.time;
      }
      continue;
    }
    if (p[0] == '.') {
      if (i == 0) d.dot = e;
      continue;
    }
    uint8_t base[8];
    std::memcpy(base, p, 8);
    if (base[0] == 0x05) base[0] = 0xE5;  // a name that starts with E5 is stored so
    const size_t base_n = Trimmed(base, 8), ext_n = Trimmed(p + 8, 3);
    if (base_n == 0 || !TypableName(base, base_n) || !TypableName(p + 8, ext_n)) continue;
    e.name.assign(reinterpret_cast<const char*>(base), base_n);
    if (ext_n) e.name += "." + std::string(reinterpret_cast<const char*>(p + 8), ext_n);
    if (decoded + entries.size() >= kMaxVolumeEntries) return Status::kDamaged;
    entries.push_back(std::move(e));
  }
  return Status::kOk;
}

Status Volume::ReadDirectory(uint32_t first_cluster, const std::vector<Entry>*& entries,
                             const Entry** dot) {
  auto it = directories_.find(first_cluster);
  if (it == directories_.end()) {
    Directory d;
    d.status = Decode(first_cluster, d);
    if (d.status == Status::kReadFailed) return d.status;  // not kept: the host may recover
    it = directories_.emplace(first_cluster, std::move(d)).first;
  }
  if (it->second.status != Status::kOk) return it->second.status;
  for (uint32_t c : it->second.clusters) {
    if (shared_[c]) return Status::kDamaged;
  }
  entries = &it->second.entries;
  if (dot) *dot = &it->second.dot;
  return Status::kOk;
}

Status Volume::FileClusters(uint32_t first_cluster, uint64_t size_bytes,
                            std::vector<uint32_t>& out) {
  out.clear();
  const uint64_t need = (size_bytes + geometry_.cluster_bytes - 1) / geometry_.cluster_bytes;
  if (need == 0) return Status::kOk;
  if (need > geometry_.cluster_count) return Status::kDamaged;
  Status s = Chain(first_cluster, need, out);
  if (s != Status::kOk) return s;
  if (out.size() < need) return Status::kDamaged;
  for (uint32_t c : out) {
    if (shared_[c]) return Status::kDamaged;
  }
  return Status::kOk;
}

// Runs of adjacent clusters are read in one piece.
bool Volume::ReadFile(const std::vector<uint32_t>& clusters, uint64_t position, void* out,
                      size_t count) {
  const uint64_t cb = geometry_.cluster_bytes;
  auto* to = static_cast<uint8_t*>(out);
  while (count > 0) {
    size_t i = static_cast<size_t>(position / cb);
    if (i >= clusters.size()) return false;
    uint64_t offset = position % cb;
    size_t run = 1;
    while (i + run < clusters.size() && clusters[i + run] == clusters[i] + run &&
           run * cb - offset < count) {
      ++run;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, run * cb - offset));
    uint64_t at = geometry_.data_offset + (clusters[i] - 2) * cb + offset;
    if (!source_->Read(at, to, n)) return false;
    to += n;
    position += n;
    count -= n;
  }
  return true;
}

}  // namespace platform::fat_image
