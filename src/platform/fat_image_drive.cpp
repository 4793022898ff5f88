// Directories and files of a mounted volume. The volume is shared by everything opened from
// the drive and outlives them; a damaged chain shows as a read fault of the file or directory
// it belongs to, so the rest of the diskette stays readable.
#include "platform/fat_image_drive.h"

#include <algorithm>

#include "platform/dos_names.h"

namespace platform {

namespace de = dos_error;
using fat_image::Entry;
using fat_image::Status;
using fat_image::Volume;

namespace {

// Damage and a failed host read give the same code, so callers cannot tell them apart. Success is
// 0, which lets them write `if (int error = ErrorOf(...)) return error;`.
int ErrorOf(Status s) {
  return s == Status::kOk ? 0 : de::kCriticalError;
}

// An open file needs neither its directory nor the drive: it owns its cluster list and a copy of
// its entry, and its share of the volume keeps the image source alive.
class ImageFile final : public DriveFile {
 public:
  ImageFile(std::shared_ptr<Volume> volume, std::vector<uint32_t> clusters, const Entry& entry)
      : volume_(std::move(volume)), clusters_(std::move(clusters)), entry_(entry) {}

  uint64_t SizeBytes() override { return entry_.size_bytes; }

  // A read is cut at the size in the entry: with 1000 bytes, 512 asked for at position 900 gives
  // 100. At or past the end it succeeds with `done` 0. The check on `position` must come first, or
  // the subtraction below it would wrap.
  int Read(uint64_t position, void* buffer, uint32_t count, uint32_t& done) override {
    done = 0;
    if (position >= entry_.size_bytes) return 0;
    auto n = static_cast<uint32_t>(std::min<uint64_t>(count, entry_.size_bytes - position));
    // On failure `done` stays 0, though runs read before the failing one may already have changed
    // `buffer`.
    if (!volume_->ReadFile(clusters_, position, buffer, n)) return de::kCriticalError;
    done = n;
    return 0;
  }

  // The kernel refuses writes to read-only media before they get here.
  int Write(uint64_t, const void*, uint32_t, uint32_t& done) override {
    done = 0;
    return de::kAccessDenied;
  }
  int Truncate(uint64_t) override { return de::kAccessDenied; }
  int GetDateTime(uint16_t& date, uint16_t& time) override {
    date = entry_.date;
    time = entry_.time;
    return 0;
  }
  int SetDateTime(uint16_t, uint16_t) override { return de::kAccessDenied; }
  void Finish(bool) override {}
  int Attributes(uint8_t& attributes) override {
    attributes = entry_.attributes & ~(attr::kVolumeLabel | attr::kDirectory);
    return 0;
  }
  int CopyTo(DriveFile&, uint64_t, uint64_t, uint64_t, uint64_t& done) override {
    done = 0;
    return de::kInvalidFunction;
  }

 private:
  std::shared_ptr<Volume> volume_;
  std::vector<uint32_t> clusters_;
  Entry entry_;
};

// `entries_` and `dot_` refer into the volume's directory map. A map does not move its elements
// when others are added, and the volume erases none, so holding `volume_` is enough to keep both
// valid.
class ImageDirectory final : public DriveDirectory {
 public:
  ImageDirectory(std::shared_ptr<Volume> volume, uint32_t first_cluster,
                 const std::vector<Entry>& entries, const Entry* dot)
      : volume_(std::move(volume)), first_cluster_(first_cluster), entries_(entries), dot_(dot) {}

  // The drive's names are the stored ones; of two that fold alike (a damaged directory) the
  // first stored wins.
  int Lookup(const std::string& dos_name, const std::string&, std::string& name) override {
    // No match is not an error: the result is still 0, and the empty `name` tells the caller. A
    // match gives the stored spelling, which the other methods compare exactly.
    const Entry* e = Find(dos_name, true);
    name = e ? e->name : std::string();
    return 0;
  }

  int OpenDirectory(const std::string& name, std::unique_ptr<DriveDirectory>& out) override {
    const Entry* e = Find(name, false);
    if (!e || !e->directory()) return de::kPathNotFound;
    if (e->first_cluster < 2) return de::kCriticalError;  // the root again, or nothing
    const std::vector<Entry>* entries = nullptr;
    const Entry* dot = nullptr;
    // ReadDirectory sets `entries` only on kOk, so a failure has to return before it is
    // dereferenced below.
    if (int error = ErrorOf(volume_->ReadDirectory(e->first_cluster, entries, &dot))) return error;
    out = std::make_unique<ImageDirectory>(volume_, e->first_cluster, *entries, dot);
    return 0;
  }

  int List(std::vector<ListedEntry>& entries) override {
    // The caller's list is appended to, not replaced, so its present length counts in the
    // reservation.
    entries.reserve(entries.size() + entries_.size());
    for (const Entry& e : entries_) {
      entries.push_back(ListedEntry{
          e.name, e.name, e.directory() ? EntryInfo::Kind::kDirectory : EntryInfo::Kind::kFile});
    }
    return 0;
  }

  bool Stat(const std::string& name, bool, EntryInfo& info) override {
    const Entry* e = Find(name, false);
    if (!e) return false;
    info = EntryInfo{};
    info.kind = e->directory() ? EntryInfo::Kind::kDirectory : EntryInfo::Kind::kFile;
    info.writable = !(e->attributes & attr::kReadOnly);
    info.size_bytes = e->directory() ? 0 : e->size_bytes;
    info.date = e->date;
    info.time = e->time;
    // The pair is distinct for each entry reached: the directory's first cluster plus one, then
    // the slot in that directory. Slot 3 of the root gives {1, 3}; slot 3 of a directory starting
    // at cluster 5 gives {6, 3}. Slots count skipped entries too, so no two entries of a directory
    // share one.
    info.identity = {uint64_t{first_cluster_} + 1, e->index};
    return true;
  }

  // The root has no entry of its own, so its label's date stands in. A subdirectory without a
  // dated "." entry leaves both arguments as the caller set them.
  bool DateTime(uint16_t& date, uint16_t& time) override {
    if (first_cluster_ == 0) {
      date = volume_->label_date();
      time = volume_->label_time();
    } else if (dot_ && dot_->date != 0) {
      date = dot_->date;
      time = dot_->time;
    }
    return true;
  }

  uint8_t Attributes(const std::string& name, const EntryInfo&, bool) override {
    const Entry* e = Find(name, false);
    if (!e) return 0;
    if (e->directory()) {
      // The read-only bit of a directory is dropped here, while a file keeps its own below.
      return attr::kDirectory | (e->attributes & (attr::kHidden | attr::kSystem | attr::kArchive));
    }
    return e->attributes & ~attr::kVolumeLabel;
  }

  bool Writable() override { return false; }

  bool FreeSpace(uint64_t& total_bytes, uint64_t& free_bytes) override {
    total_bytes = volume_->total_bytes();
    free_bytes = volume_->free_bytes();
    return true;
  }

  int Open(const std::string& name, int, std::unique_ptr<DriveFile>& file) override {
    const Entry* e = Find(name, false);
    if (!e) return de::kFileNotFound;
    if (e->directory()) return de::kAccessDenied;
    std::vector<uint32_t> clusters;
    // The whole chain is checked at open, so damage shows here rather than in the middle of
    // reading. With 512-byte clusters a 1000-byte file needs two. An empty file gets an empty
    // list, which Read never consults because each position is already at its end.
    if (int error = ErrorOf(volume_->FileClusters(e->first_cluster, e->size_bytes, clusters))) {
      return error;
    }
    file = std::make_unique<ImageFile>(volume_, std::move(clusters), *e);
    return 0;
  }

  // Read-only media: the kernel refuses these as write-protected before they get here.
  int SetAttributes(const std::string&, uint8_t) override { return de::kAccessDenied; }
  int CreateNew(const std::string&, uint8_t, std::unique_ptr<DriveFile>&) override {
    return de::kAccessDenied;
  }
  int Rewrite(const std::string&, uint8_t, std::unique_ptr<DriveFile>&, uint64_t&) override {
    return de::kAccessDenied;
  }
  int MakeDirectory(const std::string&) override { return de::kAccessDenied; }
  int RemoveDirectory(const std::string&) override { return de::kAccessDenied; }
  int Unlink(const std::string&) override { return de::kAccessDenied; }
  int Rename(const std::string&, DriveDirectory&, const std::string&, const std::string&,
             bool) override {
    return de::kAccessDenied;
  }
  int SyncFile(const std::string&) override { return de::kAccessDenied; }
  int Sync() override { return 0; }  // nothing is ever written

 private:
  // `folded`: `name` is a folded DOS name rather than the drive's own.
  const Entry* Find(const std::string& name, bool folded) const {
    // The first match in stored order wins. Only the stored name is folded here; `name` must come
    // already folded when `folded` is set. The pointer returned leads into the volume's own list.
    for (const Entry& e : entries_) {
      if (folded ? dos_names::FoldName(e.name) == name : e.name == name) return &e;
    }
    return nullptr;
  }

  std::shared_ptr<Volume> volume_;
  uint32_t first_cluster_;
  const std::vector<Entry>& entries_;  // kept by the volume
  // Null for the root.
  const Entry* dot_;
};

// The image is opened and mounted at the first request that needs its contents, not at
// construction. Directories and files then share that one volume.
class ImageDrive final : public Drive {
 public:
  ImageDrive(std::function<std::unique_ptr<fat_image::Source>()> open, std::string image_path)
      : open_(std::move(open)), image_path_(std::move(image_path)) {}

  // A diskette that cannot be read at all (no image, no volume in it) reads as an unreadable
  // diskette: the kernel makes any failure here a critical error.
  int OpenRoot(std::unique_ptr<DriveDirectory>& root) override {
    if (!Mounted()) return de::kCriticalError;
    const std::vector<Entry>* entries = nullptr;
    if (int error = ErrorOf(volume_->ReadDirectory(0, entries))) return error;
    root = std::make_unique<ImageDirectory>(volume_, 0, *entries, nullptr);
    return 0;
  }

  std::optional<std::string> VolumeLabel() override {
    // The label is picked up while mounting walks the root, so mounting has to come first. An
    // unmountable image and a volume without a label look the same to the caller.
    if (!Mounted()) return std::nullopt;
    return volume_->label();
  }
  bool IsReadOnlyMedia() override { return true; }
  std::optional<std::string> HostDirectoryPath() const override { return std::nullopt; }
  std::optional<std::string> HostImagePath() const override { return image_path_; }

 private:
  // Only success is remembered. After a failure `volume_` stays null and the next request calls
  // `open_` again, so an image that becomes readable later is picked up.
  bool Mounted() {
    if (volume_) return true;
    auto source = open_();
    if (!source) return false;
    std::string why;
    volume_ = Volume::Mount(std::move(source), why);
    return volume_ != nullptr;
  }

  std::function<std::unique_ptr<fat_image::Source>()> open_;
  std::string image_path_;
  std::shared_ptr<Volume> volume_;
};

}  // namespace

// `open` is kept and may be called more than once, until a mount succeeds, so whatever it captures
// must live as long as the drive.
std::unique_ptr<Drive> MakeImageDrive(std::function<std::unique_ptr<fat_image::Source>()> open,
                                      std::string image_path) {
  return std::make_unique<ImageDrive>(std::move(open), std::move(image_path));
}

bool IsImageName(std::string_view host_name) {
  // Only what follows the last dot counts: "A.IMG.BAK" is judged by "BAK" and refused.
  auto dot = host_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = dos_names::FoldName(host_name.substr(dot + 1));
  return ext == "IMG" || ext == "IMA" || ext == "VFD" || ext == "DSK";
}

}  // namespace platform
