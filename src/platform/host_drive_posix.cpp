// The host-directory drive. A directory is opened from its parent, itself opened beneath the
// drive's root; every host call names one entry of a directory opened that way, no-follow. An
// entry that is a link is opened by OpenBeneath from the root, with the host names of the
// directories walked so far, so that the link is judged against the drive. The root is opened
// once; the directories below it are kept open from one operation to the next only while
// watches say they are still where they were opened (host_drive_cache.h), else opened again.
// Hidden, system and archive bits live in an extended attribute (host_fs), read-only is the
// owner's write bit.
#include "platform/host_drive_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/dos_names.h"
#include "platform/host_drive_cache.h"
#include "platform/host_fs_posix.h"
#include "platform/host_io_posix.h"

namespace platform {

using host_fs::Fd;
using host_fs::HostCall;
namespace de = dos_error;

namespace {

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

void Describe(const struct stat& st, EntryInfo& info) {
  info.kind = S_ISREG(st.st_mode)   ? EntryInfo::Kind::kFile
              : S_ISDIR(st.st_mode) ? EntryInfo::Kind::kDirectory
                                    : EntryInfo::Kind::kOther;
  info.writable = (st.st_mode & S_IWUSR) != 0;  // read-only even for root
  info.size_bytes = static_cast<uint64_t>(st.st_size);
  info.names = static_cast<uint64_t>(st.st_nlink);
  info.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  ToDosTime(st.st_mtime, info.date, info.time);
}

// Bumped by every write of stored bits: a file that had none when it was opened, and no bits
// written since, still has none.
uint64_t attribute_writes = 0;

bool WriteBits(int fd, uint8_t bits) {
  ++attribute_writes;
  return host_fs::WriteExtraAttributes(fd, bits);
}

class HostFile final : public DriveFile {
 public:
  // `plain`: known to carry no stored bits (just created or rewritten without them).
  // `empty`: just created or cut to nothing.
  // `read_only`: opened for reading only.
  // `opened`: the file's status as the open saw it, kept by a handle that only reads.
  explicit HostFile(Fd fd, bool plain = false, bool empty = false, bool read_only = false,
                    const std::optional<struct stat>& opened = std::nullopt)
      : fd_(std::move(fd)),
        plain_since_(plain ? attribute_writes + 1 : 0),
        empty_(empty),
        read_only_(read_only) {
    if (read_only_ && opened) {
      status_ = opened;
      status_writes_ = attribute_writes;
    }
  }

  uint64_t SizeBytes() override {
    if (empty_) return 0;
    const struct stat* st = Status();
    return st ? static_cast<uint64_t>(st->st_size) : 0;
  }

  int Read(uint64_t position, void* buffer, uint32_t count, uint32_t& done) override {
    done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
      ssize_t n = host_fs::Fails(HostCall::kRead) ? -1
                                                  : pread(fd_.Get(), out + done, count - done,
                                                          static_cast<off_t>(position + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EIO) return de::kCriticalError;
        return host_fs::ErrnoToDos(errno, de::kFileNotFound);
      }
      if (n == 0) break;
      const bool short_read = static_cast<uint32_t>(n) < count - done;
      done += static_cast<uint32_t>(n);
      // A short read that reaches the size this handle knows is the end: asking again would
      // only hear so.
      if (short_read && KnownEnd(position + done)) break;
    }
    return 0;
  }

  int Write(uint64_t position, const void* buffer, uint32_t count, uint32_t& done) override {
    done = 0;
    written_ = true;
    empty_ = false;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (done < count) {
      const int cut = host_fs::InjectedFault(HostCall::kShortWrite);
      const uint32_t asked = cut ? (count - done) / 2 : count - done;
      ssize_t n = host_fs::Fails(HostCall::kWrite)
                      ? -1
                      : pwrite(fd_.Get(), in + done, asked, static_cast<off_t>(position + done));
      if (n >= 0 && cut) {
        done += static_cast<uint32_t>(n);
        errno = cut;
        n = -1;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;  // full disk: short
        if (errno == EIO) return de::kCriticalError;
        return host_fs::ErrnoToDos(errno, de::kFileNotFound);
      }
      if (n == 0) break;
      done += static_cast<uint32_t>(n);
    }
    return 0;
  }

  int Truncate(uint64_t size_bytes) override {
    written_ = true;
    empty_ = false;
    if (host_fs::Fails(HostCall::kWrite) ||
        ftruncate(fd_.Get(), static_cast<off_t>(size_bytes)) != 0) {
      return host_fs::ErrnoToDos(errno, de::kFileNotFound);
    }
    return 0;
  }

  int GetDateTime(uint16_t& date, uint16_t& time) override {
    if (time_set_) {
      ToDosTime(set_time_.tv_sec, date, time);
      return 0;
    }
    const struct stat* st = Status();
    if (!st) return host_fs::ErrnoToDos(errno, de::kFileNotFound);
    ToDosTime(st->st_mtime, date, time);
    return 0;
  }

  int SetDateTime(uint16_t date, uint16_t time) override {
    set_time_ = timespec{FromDosTime(date, time), 0};
    time_set_ = true;
    written_ = false;
    timespec times[2] = {set_time_, set_time_};
    if (futimens(fd_.Get(), times) != 0) return host_fs::ErrnoToDos(errno, de::kFileNotFound);
    return 0;
  }

  int Attributes(uint8_t& attributes) override {
    const struct stat* st = Status();
    if (!st) return host_fs::ErrnoToDos(errno, de::kFileNotFound);
    attributes = host_fs::ReadExtraAttributes(fd_.Get());
    if (!(st->st_mode & S_IWUSR)) attributes |= attr::kReadOnly;
    return 0;
  }

  int CopyTo(DriveFile& target, uint64_t position, uint64_t target_position, uint64_t count,
             uint64_t& done) override {
    done = 0;
    auto* host_target = dynamic_cast<HostFile*>(&target);
    if (!host_target) return de::kInvalidFunction;
    host_target->written_ = true;
    host_target->empty_ = false;
    while (done < count) {
      auto in_offset = static_cast<off_t>(position + done);
      auto out_offset = static_cast<off_t>(target_position + done);
      const int cut = host_fs::InjectedFault(HostCall::kShortWrite);
      const uint64_t asked = cut ? (count - done) / 2 : count - done;
      ssize_t n = host_fs::Fails(HostCall::kRead) || host_fs::Fails(HostCall::kWrite)
                      ? -1
                      : copy_file_range(fd_.Get(), &in_offset, host_target->fd_.Get(), &out_offset,
                                        asked, 0);
      if (n >= 0 && cut) {
        done += static_cast<uint64_t>(n);
        errno = cut;
        n = -1;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        // Across file systems on older kernels, or where the file system cannot.
        if (done == 0 && !cut &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
             errno == EBADF)) {
          return de::kInvalidFunction;
        }
        if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;  // full disk: short
        if (errno == EIO) return de::kCriticalError;
        return host_fs::ErrnoToDos(errno, de::kFileNotFound);
      }
      if (n == 0) break;  // the source ended sooner than its size said
      done += static_cast<uint64_t>(n);
    }
    return 0;
  }

  int Close() override {
    // Closed whatever close answers; an error means writes may not have reached the medium.
    if (!fd_.Valid()) return 0;
    const bool injected = host_fs::Fails(HostCall::kClose);
    const int err = injected ? errno : 0;
    if (close(fd_.Release()) != 0 && !injected && errno != EINTR) return CloseError(errno);
    return injected ? CloseError(err) : 0;
  }

  void Finish(bool modified) override {
    if (time_set_ && written_) {
      // A date set through the handle wins over the time of the writes, as in DOS.
      timespec times[2] = {set_time_, set_time_};
      futimens(fd_.Get(), times);
    }
    const bool plain = plain_since_ == attribute_writes + 1;
    if (modified && !plain && host_fs::HasExtraAttributes(fd_.Get())) {
      uint8_t extra = host_fs::ReadExtraAttributes(fd_.Get());
      if (!(extra & attr::kArchive)) WriteBits(fd_.Get(), extra | attr::kArchive);
    }
  }

 private:
  static int CloseError(int err) {
    return err == EIO ? de::kCriticalError : host_fs::ErrnoToDos(err, de::kFileNotFound);
  }

  bool KnownEnd(uint64_t position) const {
    return read_only_ && status_ && status_writes_ == attribute_writes &&
           position >= static_cast<uint64_t>(status_->st_size);
  }

  // The file's status. A handle that only reads asks the host once (DOS, too, keeps a file's
  // size and date in its handle), again only after attributes were changed anywhere.
  const struct stat* Status() {
    if (read_only_ && status_ && status_writes_ == attribute_writes) return &*status_;
    struct stat st {};
    if (fstat(fd_.Get(), &st) != 0) return nullptr;
    status_ = st;
    status_writes_ = attribute_writes;
    return &*status_;
  }

  Fd fd_;
  uint64_t plain_since_;  // attribute_writes + 1 when plain at the open; 0 when not known
  bool time_set_ = false;
  bool written_ = false;  // since the date was set
  bool empty_;            // nothing written yet, so no size to ask the host for
  bool read_only_;
  std::optional<struct stat> status_;
  uint64_t status_writes_ = 0;  // attribute_writes when status_ was read
  timespec set_time_{};
};

// A directory the host cannot read for a cause other than a refusal or a shortage is a
// failing medium, as a sector that cannot be read is to DOS.
int DirectoryReadError(int err) {
  const int code = host_fs::ErrnoToDos(err, de::kPathNotFound);
  return err == EACCES || err == EPERM || err == EMFILE || err == ENFILE || err == ENOMEM
             ? code
             : de::kCriticalError;
}

class HostDirectory final : public DriveDirectory {
 public:
  // `dir` empty: the root itself.
  // `dir` null: the root itself.
  HostDirectory(std::shared_ptr<const Fd> root, std::shared_ptr<const Fd> dir, std::string relative,
                std::shared_ptr<HostDriveCaches> caches)
      : root_(std::move(root)),
        dir_(std::move(dir)),
        relative_(std::move(relative)),
        caches_(std::move(caches)),
        listings_(&caches_->listings),
        kept_(&caches_->directories) {}

  // The typed spelling exactly, else the first host name in byte order whose DOS spelling
  // folds to the name. What is kept answers without asking the host: the operation began by
  // reading what the watches reported.
  int Lookup(const std::string& dos_name, const std::string& typed, std::string& name) override {
    name.clear();
    // Typed in plain ASCII, the host name is the typed one and needs no decoding back.
    const bool ascii_typed = host_fs::IsAscii(typed);
    std::string host = ascii_typed ? typed : host_fs::HostName(typed);
    const bool typed_spelling =
        !host.empty() &&
        (ascii_typed ? dos_names::IsStrictShortName(host) : host_fs::DosSpelling(host).has_value());
    // This directory kept with none kept below it (a directory of files): no kept child to ask.
    const DirectoryCache::Entry* self = dir_ ? kept_->Kept(dir_.get(), relative_) : nullptr;
    const struct stat* known = dir_ ? (self ? &self->status : nullptr) : KnownStatus();
    const bool kept_below = !dir_ || (self && self->children > 0);
    if (typed_spelling && kept_below && kept_->Child(dir_.get(), Relative(host))) {
      if (known) listings_->Touch(*known);
      name = host;
      return 0;
    }
    if (known &&
        listings_->Spelling(*known, dos_name, typed_spelling ? host : std::string_view(), name)) {
      return 0;
    }
    if (typed_spelling && See(host)) {
      name = host;
      return 0;
    }
    // An all-ASCII upper-case spelling sorts before every other spelling of the same name.
    if (host_fs::IsAscii(dos_name) && dos_name != host && See(dos_name)) {
      name = dos_name;
      return 0;
    }
    // A directory that cannot be read holds no answer: never "not there".
    if (int err = listings_->Find(Dir(), known, dos_name, name)) return ReadError(err);
    return 0;
  }

  // The directories kept open below this one, found as Lookup finds them (the typed spelling,
  // in plain ASCII) and opened as OpenDirectory opens a kept one, without the objects between.
  size_t OpenDirectories(const std::vector<std::string>& typed, size_t first, size_t count,
                         std::unique_ptr<DriveDirectory>& out, std::string* site) override {
    const host_fs::Fd* parent = dir_.get();
    const struct stat* known = KnownStatus();
    std::string relative = relative_;
    std::shared_ptr<const Fd> fd;
    size_t opened = 0;
    for (size_t i = first; i < first + count; ++i) {
      const std::string& name = typed[i];
      if (name.empty() || !host_fs::IsAscii(name) || !dos_names::IsStrictShortName(name)) {
        break;
      }
      const size_t above = relative.size();
      if (!relative.empty()) relative += '/';
      relative += name;
      const DirectoryCache::Entry* kept = kept_->Child(parent, relative);
      if (!kept) {
        relative.resize(above);
        break;
      }
      if (known) listings_->Touch(*known);
      if (site) *site += (i ? "/" : "") + name;
      fd = kept->fd;
      parent = fd.get();
      known = &kept->status;
      ++opened;
    }
    if (opened)
      out = std::make_unique<HostDirectory>(root_, std::move(fd), std::move(relative), caches_);
    return opened;
  }

  // From this directory itself, which is known to lie on the drive; only a link on the way
  // needs the walk from the root.
  int OpenDirectory(const std::string& name, std::unique_ptr<DriveDirectory>& out) override {
    std::string relative = Join(relative_, name);
    Forget(name);
    if (const auto* kept = kept_->Child(dir_.get(), relative)) {
      out = std::make_unique<HostDirectory>(root_, kept->fd, std::move(relative), caches_);
      return 0;
    }
    int fd = host_fs::OpenEntry(Dir(), name, O_RDONLY | O_DIRECTORY);
    const bool through_link = fd == -ELOOP;
    if (through_link) fd = host_fs::OpenBeneath(Root(), relative, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
      // Gone, or no directory (a file, a link to one): as DOS says of a path.
      if (fd == -ENOENT || fd == -ENOTDIR) return de::kPathNotFound;
      return fd == -EXDEV ? de::kAccessDenied : ReadError(-fd);
    }
    auto opened = std::make_shared<const Fd>(fd);
    if (!through_link) kept_->Keep(dir_.get(), relative, opened);
    out = std::make_unique<HostDirectory>(root_, std::move(opened), std::move(relative), caches_);
    return 0;
  }

  int List(std::vector<ListedEntry>& entries) override {
    std::vector<host_fs::DirEntry> listing;
    if (int err = host_fs::ListDirectory(Dir(), listing)) return ReadError(err);
    entries.reserve(entries.size() + listing.size());
    for (auto& entry : listing) {
      auto spelling = host_fs::DosSpelling(entry.host_name);
      if (!spelling) continue;  // not an 8.3 name: DOS cannot see it
      EntryInfo::Kind kind = entry.type == DT_REG   ? EntryInfo::Kind::kFile
                             : entry.type == DT_DIR ? EntryInfo::Kind::kDirectory
                                                    : EntryInfo::Kind::kOther;
      entries.push_back(ListedEntry{std::move(*spelling), std::move(entry.host_name), kind});
    }
    return 0;
  }

  // Following, a link is followed only while it stays on the drive.
  bool Stat(const std::string& name, bool follow, EntryInfo& info) override {
    struct stat st {};
    if (seen_ && seen_name_ == name) {
      st = *seen_;
    } else if (!See(name)) {
      return false;
    } else {
      st = *seen_;  // kept, too, for the open that usually follows
    }
    info = EntryInfo{};
    info.link = S_ISLNK(st.st_mode);
    if (info.link && follow) {
      int fd = host_fs::OpenBeneath(Root(), Join(relative_, name), O_PATH);
      if (fd < 0) return false;
      bool ok = fstat(fd, &st) == 0;
      close(fd);
      if (!ok) return false;
    }
    Describe(st, info);
    if (info.link && !follow) info.kind = EntryInfo::Kind::kOther;
    return true;
  }

  bool DateTime(uint16_t& date, uint16_t& time) override {
    struct stat st {};
    if (fstat(Dir(), &st) != 0) return false;
    ToDosTime(st.st_mtime, date, time);
    return true;
  }

  // A link's target may lie in another directory: its bits are always read. In a directory
  // known to hold no stored bits an entry is plain + archive without asking.
  uint8_t Attributes(const std::string& name, const EntryInfo& info, bool listed) override {
    uint8_t extra = attr::kArchive;
    if (info.link) {
      int fd =
          host_fs::OpenBeneath(Root(), Join(relative_, name), O_RDONLY | O_NONBLOCK | O_NOCTTY);
      if (fd >= 0) {
        extra = host_fs::ReadExtraAttributes(fd);
        close(fd);
      }
    } else if (!listed || Marked()) {
      extra = host_fs::ReadExtraAttributesAt(Dir(), name);
    }
    if (info.kind == EntryInfo::Kind::kDirectory) {
      return attr::kDirectory | (extra & (attr::kHidden | attr::kSystem));
    }
    return info.writable ? extra : extra | attr::kReadOnly;
  }

  int SetAttributes(const std::string& name, uint8_t attributes) override {
    ++attribute_writes;  // the mode too: what open handles know of it is old
    int fd = OpenHere(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return host_fs::ErrnoToDos(-fd, de::kFileNotFound);
    Fd file(fd);
    struct stat st {};
    if (fstat(file.Get(), &st) != 0) return host_fs::ErrnoToDos(errno, de::kFileNotFound);
    if (!S_ISDIR(st.st_mode)) {
      mode_t mode = st.st_mode & 07777;
      mode = (attributes & attr::kReadOnly) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
      if (fchmod(file.Get(), mode) != 0) return host_fs::ErrnoToDos(errno, de::kFileNotFound);
    }
    uint8_t extra = attributes & (attr::kHidden | attr::kSystem | attr::kArchive);
    // Without extended attributes a file stays plain + archive, which DOS callers can live with.
    if (extra == attr::kArchive || MarkFor(name, file.Get())) WriteBits(file.Get(), extra);
    return 0;
  }

  bool Writable() override {
    struct stat st {};
    return ReadStatus(st) && (st.st_mode & S_IWUSR);
  }

  bool FreeSpace(uint64_t& total_bytes, uint64_t& free_bytes) override {
    return host_fs::FreeSpace(Dir(), total_bytes, free_bytes);
  }

  int CreateNew(const std::string& dos_name, uint8_t attributes,
                std::unique_ptr<DriveFile>& file) override {
    struct stat st {};
    if (!ReadStatus(st) || !(st.st_mode & S_IWUSR)) return de::kAccessDenied;
    std::string host = host_fs::HostName(dos_name);
    auto before = listings_->BeforeChange(st);
    int fd = host_fs::CreateExclusive(Dir(), host, (attributes & attr::kReadOnly) ? 0444 : 0666);
    if (fd == -EEXIST) return de::kFileExists;
    if (fd < 0) return host_fs::ErrnoToDos(-fd, de::kPathNotFound);
    listings_->AfterChange(Dir(), before, host, {});
    Forget(host);
    Fd created(fd);
    uint8_t extra = (attributes & (attr::kHidden | attr::kSystem)) | attr::kArchive;
    const bool plain = extra == attr::kArchive || !MarkFor(host, created.Get());
    if (!plain) WriteBits(created.Get(), extra);
    file = std::make_unique<HostFile>(std::move(created), plain, true);
    return 0;
  }

  int Rewrite(const std::string& name, uint8_t attributes, std::unique_ptr<DriveFile>& file,
              uint64_t& freed_bytes) override {
    EntryInfo info;
    if (!Stat(name, true, info)) return de::kAccessDenied;  // a link off the drive
    if (info.kind != EntryInfo::Kind::kFile || !info.writable) return de::kAccessDenied;
    // Opened without truncation: the file is cut only once it is known to be the one checked.
    int fd = OpenHere(name, O_RDWR);
    if (fd < 0) return host_fs::ErrnoToDos(-fd, de::kPathNotFound);
    Fd opened(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) {
      return de::kAccessDenied;
    }
    if (host_fs::Fails(HostCall::kWrite) || ftruncate(fd, 0) != 0) {
      return host_fs::ErrnoToDos(errno, de::kPathNotFound);
    }
    freed_bytes = st.st_nlink <= 1 ? static_cast<uint64_t>(st.st_size) : 0;
    // DOS create gives the file the new attributes, read-only included.
    mode_t kept = st.st_mode & 07777;
    fchmod(fd, (attributes & attr::kReadOnly) ? (kept & ~mode_t{0222}) : (kept | S_IWUSR));
    uint8_t extra = (attributes & (attr::kHidden | attr::kSystem)) | attr::kArchive;
    bool plain = false;
    if (extra != attr::kArchive) {
      if (MarkFor(name, fd)) WriteBits(fd, extra);
    } else {
      plain = WriteBits(fd, extra);  // drops what the old file carried
    }
    file = std::make_unique<HostFile>(std::move(opened), plain, true);
    return 0;
  }

  int Open(const std::string& name, int access, std::unique_ptr<DriveFile>& file) override {
    int flags = access == open_mode::kRead    ? O_RDONLY
                : access == open_mode::kWrite ? O_WRONLY
                                              : O_RDWR;
    std::optional<struct stat> opened;
    int fd = OpenHere(name, flags, &opened);
    if (fd < 0) return host_fs::ErrnoToDos(-fd, de::kFileNotFound);
    file = std::make_unique<HostFile>(Fd(fd), false, false, access == open_mode::kRead, opened);
    return 0;
  }

  int MakeDirectory(const std::string& dos_name) override {
    std::string host = host_fs::HostName(dos_name);
    auto before = BeforeChange();
    if (host_fs::Fails(HostCall::kMkdir) || mkdirat(Dir(), host.c_str(), 0777) != 0) {
      return host_fs::ErrnoToDos(errno, de::kPathNotFound);
    }
    listings_->AfterChange(Dir(), before, host, {});
    Forget(host);
    return 0;
  }

  int RemoveDirectory(const std::string& name) override {
    auto before = BeforeChange();
    Forget(name);
    kept_->Forget(Join(relative_, name));
    if (host_fs::Fails(HostCall::kRmdir) || unlinkat(Dir(), name.c_str(), AT_REMOVEDIR) != 0) {
      return host_fs::ErrnoToDos(errno, de::kPathNotFound);
    }
    listings_->AfterChange(Dir(), before, {}, name);
    return 0;
  }

  int Unlink(const std::string& name) override {
    auto before = BeforeChange();
    Forget(name);
    if (host_fs::Fails(HostCall::kUnlink) || unlinkat(Dir(), name.c_str(), 0) != 0) {
      return host_fs::ErrnoToDos(errno, de::kFileNotFound);
    }
    listings_->AfterChange(Dir(), before, {}, name);
    return 0;
  }

  int Rename(const std::string& name, DriveDirectory& to, const std::string& target,
             const std::string& dos_name, bool replace) override {
    auto* other = dynamic_cast<HostDirectory*>(&to);
    if (!other) return de::kNotSameDevice;
    // Stored bits stay visible to searches only in a marked directory.
    if (relative_ != other->relative_ &&
        host_fs::ReadExtraAttributesAt(Dir(), name) != attr::kArchive &&
        !host_fs::MarkDirectory(other->Dir())) {
      return de::kAccessDenied;
    }
    std::string new_host = target.empty() ? host_fs::HostName(dos_name) : target;
    Forget(name);
    other->Forget(new_host);
    kept_->Forget(Join(relative_, name));
    kept_->Forget(Join(other->relative_, new_host));
    ListingCache::Stamp here, there;
    bool same = ListingCache::Read(Dir(), here) && ListingCache::Read(other->Dir(), there) &&
                here.dev == there.dev && here.ino == there.ino;
    auto before = listings_->BeforeChange(Dir());
    auto other_before = same ? before : listings_->BeforeChange(other->Dir());
    if (host_fs::Fails(HostCall::kRename) ||
        renameat2(Dir(), name.c_str(), other->Dir(), new_host.c_str(),
                  replace ? 0 : RENAME_NOREPLACE) != 0) {
      return host_fs::ErrnoToDos(errno, de::kFileNotFound);
    }
    if (same) {
      listings_->AfterChange(Dir(), before, new_host, name);
    } else {
      listings_->AfterChange(Dir(), before, {}, name);
      listings_->AfterChange(other->Dir(), other_before, new_host, {});
    }
    return 0;
  }

  int SyncFile(const std::string& name) override {
    int fd = OpenHere(name, O_RDONLY);
    if (fd < 0) return host_fs::ErrnoToDos(-fd, de::kFileNotFound);
    Fd file(fd);
    return SyncError(host_fs::SyncDescriptor(file.Get()));
  }

  int Sync() override { return SyncError(host_fs::SyncDescriptor(Dir())); }

 private:
  // A flush that fails leaves the data perhaps not on the disk: as a write fault.
  static int SyncError(int err) {
    if (err == 0) return 0;
    return err == EIO ? de::kCriticalError : host_fs::ErrnoToDos(err, de::kFileNotFound);
  }

  static int ReadError(int err) { return DirectoryReadError(err); }

  // `name` below this directory, in a buffer the drive reuses: for a lookup, not to keep.
  std::string_view Relative(std::string_view name) {
    std::string& path = caches_->path_buffer;
    path.assign(relative_);
    if (!path.empty()) path += '/';
    path += name;
    return path;
  }

  int Root() const { return root_->Get(); }
  int Dir() const { return dir_ ? dir_->Get() : root_->Get(); }

  // This directory's identity and mode while it is kept (or the watched root), else nothing.
  const struct stat* KnownStatus() {
    return dir_ ? kept_->Status(dir_.get(), relative_) : kept_->RootStatus(Root());
  }
  bool ReadStatus(struct stat& st) {
    if (const struct stat* known = KnownStatus()) {
      st = *known;
      return true;
    }
    return fstat(Dir(), &st) == 0;
  }
  std::optional<ListingCache::Stamp> BeforeChange() {
    struct stat st {};
    if (!ReadStatus(st)) return std::nullopt;
    return listings_->BeforeChange(st);
  }

  // Whether the entry exists, its no-follow status kept for the Stat and open that follow in
  // the same operation (this object lives for one operation, a search's excepted, which looks
  // nothing up; a kept descriptor gets a new one each time).
  bool See(const std::string& name) {
    struct stat st {};
    if (fstatat(Dir(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    seen_name_ = name;
    seen_ = st;
    return true;
  }
  void Forget(const std::string& name) {
    if (seen_ && seen_name_ == name) seen_.reset();
  }

  // Opens the entry from this directory: the status seen by the lookup stands for the probe;
  // only a link (or a name swapped meanwhile) needs the walk from the drive's root.
  // `opened`, when given, receives the opened file's status where the open read it anyway.
  int OpenHere(const std::string& name, int flags, std::optional<struct stat>* opened = nullptr) {
    const struct stat* known = seen_ && seen_name_ == name ? &*seen_ : nullptr;
    struct stat st {};
    int fd = host_fs::OpenEntrySeen(Dir(), name, known, flags, 0, opened ? &st : nullptr);
    Forget(name);  // the open may change what a later Stat should see (a truncation, a mode)
    if (fd >= 0 && opened && !(flags & (O_DIRECTORY | O_PATH))) *opened = st;
    if (fd == -ELOOP || fd == -EAGAIN)
      fd = host_fs::OpenBeneath(Root(), Join(relative_, name), flags);
    return fd;
  }

  // Asked once, when a search first needs it.
  bool Marked() {
    if (!marked_) marked_ = host_fs::IsMarkedDirectory(Dir());
    return *marked_;
  }

  // Marks the directory whose entry carries the bits stored on the open file `fd`: this one,
  // or for a link the one holding its target.
  bool MarkFor(const std::string& name, int fd) {
    struct stat st {};
    if (fstatat(Dir(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return host_fs::MarkHoldingDirectory(Root(), fd);
    }
    return host_fs::MarkDirectory(Dir());
  }

  std::shared_ptr<const Fd> root_;
  std::shared_ptr<const Fd> dir_;  // null: the root
  std::string relative_;           // host names joined by "/"
  std::shared_ptr<HostDriveCaches> caches_;
  ListingCache* listings_;
  DirectoryCache* kept_;
  std::string seen_name_;
  std::optional<struct stat> seen_;
  std::optional<bool> marked_;
};

class HostDrive final : public Drive {
 public:
  explicit HostDrive(std::string host_dir) : host_dir_(std::move(host_dir)) {}

  // The mapped directory is opened once and held, as a mount holds its root: a directory put
  // at its path later is not the drive.
  int OpenRoot(std::unique_ptr<DriveDirectory>& root) override {
    if (!root_) {
      Fd fd = host_fs::OpenDirectory(host_dir_);
      if (!fd.Valid()) {
        return errno == ENOENT || errno == ENOTDIR ? de::kPathNotFound : DirectoryReadError(errno);
      }
      root_ = std::make_shared<const Fd>(std::move(fd));
      caches_->directories.WatchRoot(root_->Get());
    }
    caches_->Catch();
    root = std::make_unique<HostDirectory>(root_, nullptr, std::string(), caches_);
    return 0;
  }

  // A host directory has none: the drive letter's label applies.
  std::optional<std::string> VolumeLabel() override { return std::nullopt; }
  bool IsReadOnlyMedia() override { return false; }
  std::optional<std::string> HostDirectoryPath() const override { return host_dir_; }

 private:
  std::string host_dir_;
  std::shared_ptr<const Fd> root_;
  // Shared by the directories opened from it, for as long as the drive is mapped.
  std::shared_ptr<HostDriveCaches> caches_ = std::make_shared<HostDriveCaches>();
};

}  // namespace

std::unique_ptr<Drive> MakeHostDrive(std::string host_dir) {
  return std::make_unique<HostDrive>(std::move(host_dir));
}

std::vector<std::unique_ptr<Drive>> MakeHostDrives(const std::vector<std::string>& host_dirs) {
  std::vector<std::unique_ptr<Drive>> drives;
  drives.reserve(host_dirs.size());
  for (const std::string& dir : host_dirs) drives.push_back(MakeHostDrive(dir));
  return drives;
}

}  // namespace platform
