// The host-directory drive. A directory is opened from its parent, itself opened beneath the
// drive's root; every host call names one entry of a directory opened that way, no-follow. An
// entry that is a link is opened by OpenBeneath from the root, with the host names of the
// directories walked so far, so that the link is judged against the drive. The root is opened
// once; the directories below it live for one DOS operation (a search's for the search): none
// is kept to be reused by the next, since a directory the host moves off the drive meanwhile
// would still be reached through it.
// Hidden, system and archive bits live in an extended attribute (host_fs), read-only is the
// owner's write bit.
#include "platform/host_drive_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <unordered_map>

#include "platform/dos_names.h"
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

// What each directory's names fold to, so that looking up a name that is not there yet (the
// usual case of a copy) costs one fstat of the directory rather than a listing. It only chooses
// a spelling: the name found is still opened no-follow from the verified directory, so a stale
// listing can at worst miss a name.
//
// A listing is used only while the directory's identity and change stamp are what they were
// when it was read, and while nobody else has changed the directory since. The stamp alone
// cannot tell the second: a change made within the clock tick of the last one leaves it as it
// is, and a directory being filled always changed in the current tick. So each kept directory
// is watched (inotify, set before the listing is read): every entry added, removed or renamed
// there is reported, our own changes are expected by name, and any other drops the listing.
// Without a watch (no inotify, or its limit reached) a listing read within the current tick is
// used once and not kept.
class ListingCache {
 public:
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    timespec ctime{};
    off_t size = 0;
    bool operator==(const Stamp& o) const {
      return dev == o.dev && ino == o.ino && Same(mtime, o.mtime) && Same(ctime, o.ctime) &&
             size == o.size;
    }
  };

  ListingCache() = default;
  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;
  ~ListingCache() {
    if (notify_fd_ >= 0) close(notify_fd_);
  }

  static bool Read(int dir_fd, Stamp& stamp) {
    struct stat st {};
    if (fstat(dir_fd, &st) != 0) return false;
    stamp = Stamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, st.st_size};
    return true;
  }

  // The first host name in byte order whose DOS spelling folds to `dos_name` ("" when none)
  // into `found`; 0, or the errno of a directory that cannot be listed.
  int Find(int dir_fd, const std::string& dos_name, std::string& found) {
    // Taken before the stamp: a change after it gets a later time than any stamp older than it.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    Stamp stamp;
    if (!Read(dir_fd, stamp)) return errno;
    if (!listings_.empty()) Drain();
    Listing* listing = Current(stamp);
    if (!listing) {
      Drop(stamp);  // an older listing of the same directory, and its watch
      int watch = Watch(dir_fd);
      std::vector<host_fs::DirEntry> entries;
      if (int err = host_fs::ListDirectory(dir_fd, entries)) {
        Unwatch(watch);
        return err;
      }
      Listing fresh;
      fresh.stamp = stamp;
      fresh.watch = watch;
      for (auto& e : entries) fresh.Add(e.host_name);
      // Unwatched and changed within the clock's last tick: a further change in that tick
      // would leave the stamp as it is, so this listing is used once and not kept.
      if (watch >= 0 || (Before(stamp.mtime, now) && Before(stamp.ctime, now))) {
        listing = Keep(std::move(fresh));
      } else {
        found = fresh.Best(dos_name);
        return 0;
      }
    }
    listing->used = ++clock_;
    found = listing->Best(dos_name);
    return 0;
  }

  // The directory's stamp when a current listing of it is kept, to be updated by the change
  // about to be made; nothing when there is none.
  std::optional<Stamp> BeforeChange(int dir_fd) {
    struct stat st {};
    if (fstat(dir_fd, &st) != 0) return std::nullopt;
    return BeforeChange(st);
  }
  // The same from the directory's status just read.
  std::optional<Stamp> BeforeChange(const struct stat& st) {
    Stamp stamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, st.st_size};
    if (!Current(stamp)) return std::nullopt;
    return stamp;
  }
  // After a change made: `added` and `removed` host names ("" for none). A listing that was
  // not current before the change is dropped.
  void AfterChange(int dir_fd, const std::optional<Stamp>& before, const std::string& added,
                   const std::string& removed) {
    Stamp stamp;
    bool ok = Read(dir_fd, stamp);
    Listing* listing = before ? Current(*before) : nullptr;
    if (!listing || !ok) {
      if (ok) Drop(stamp);
      if (before) Drop(*before);
      return;
    }
    if (!removed.empty()) listing->Remove(removed);
    if (!added.empty()) listing->Add(added);
    listing->stamp = stamp;
    if (listing->watch >= 0) {
      // The watch reports these too; only they are ours.
      if (!removed.empty()) ++listing->expected[removed];
      if (!added.empty()) ++listing->expected[added];
    }
  }

 private:
  static constexpr size_t kMaxDirectories = 32;
  // Names kept over all directories (about 100 bytes each); the least recently used
  // directories go first, and one bigger than this alone is listed each time.
  static constexpr size_t kMaxNames = 256 * 1024;

  static bool Same(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
  static bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
  }

  struct Listing {
    Stamp stamp;
    // Folded DOS spelling -> the first host name in byte order that has it; the rare other
    // spellings of the same name wait in `others`.
    std::unordered_map<std::string, std::string> names;
    std::unordered_map<std::string, std::vector<std::string>> others;
    size_t count = 0;
    uint64_t used = 0;
    int watch = -1;
    // Host names of our own changes whose reports have not been read yet.
    std::unordered_map<std::string, uint32_t> expected;

    void Add(const std::string& host_name) {
      auto spelling = host_fs::DosSpelling(host_name);
      if (!spelling) return;
      auto [it, added] = names.try_emplace(dos_names::FoldName(*spelling), host_name);
      if (added) {
        ++count;
        return;
      }
      if (it->second == host_name) return;
      auto& more = others[it->first];
      if (std::find(more.begin(), more.end(), host_name) != more.end()) return;
      ++count;
      if (host_name < it->second)
        std::swap(it->second, more.emplace_back(host_name));
      else
        more.push_back(host_name);
    }
    void Remove(const std::string& host_name) {
      auto spelling = host_fs::DosSpelling(host_name);
      if (!spelling) return;
      auto it = names.find(dos_names::FoldName(*spelling));
      if (it == names.end()) return;
      auto more = others.find(it->first);
      if (it->second == host_name) {
        --count;
        if (more == others.end()) {
          names.erase(it);
          return;
        }
        auto next = std::min_element(more->second.begin(), more->second.end());
        it->second = std::move(*next);
        more->second.erase(next);
      } else if (more != others.end()) {
        auto& list = more->second;
        auto gone = std::remove(list.begin(), list.end(), host_name);
        count -= static_cast<size_t>(list.end() - gone);
        list.erase(gone, list.end());
      }
      if (more != others.end() && more->second.empty()) others.erase(more);
    }
    std::string Best(const std::string& dos_name) const {
      auto it = names.find(dos_name);
      return it == names.end() ? std::string() : it->second;
    }
  };

  Listing* Current(const Stamp& stamp) {
    for (auto& l : listings_) {
      if (l.stamp == stamp) return &l;
    }
    return nullptr;
  }

  void Drop(const Stamp& stamp) {
    DropIf([&](const Listing& l) { return l.stamp.dev == stamp.dev && l.stamp.ino == stamp.ino; });
  }
  template <class Pred>
  void DropIf(Pred pred) {
    for (auto it = listings_.begin(); it != listings_.end();) {
      if (pred(*it)) {
        Unwatch(it->watch);
        total_ -= it->count;
        it = listings_.erase(it);
      } else {
        ++it;
      }
    }
  }

  Listing* Keep(Listing fresh) {
    if (fresh.count > kMaxNames) {
      Unwatch(fresh.watch);
      fresh.watch = -1;
      fresh.stamp = Stamp{};  // matches no directory: used once
      scratch_ = std::move(fresh);
      return &scratch_;
    }
    while (!listings_.empty() &&
           (listings_.size() >= kMaxDirectories || total_ + fresh.count > kMaxNames)) {
      auto oldest =
          std::min_element(listings_.begin(), listings_.end(),
                           [](const Listing& a, const Listing& b) { return a.used < b.used; });
      const uint64_t used = oldest->used;
      DropIf([&](const Listing& l) { return l.used == used; });
    }
    total_ += fresh.count;
    listings_.push_back(std::move(fresh));
    return &listings_.back();
  }

  // A watch on the open directory for the changes of its entries; -1 when none can be set.
  int Watch(int dir_fd) {
    if (notify_fd_ == -1) {
      notify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (notify_fd_ < 0) notify_fd_ = -2;  // not asked again
    }
    if (notify_fd_ < 0) return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(dir_fd);
    return inotify_add_watch(notify_fd_, self.c_str(),
                             IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
  }
  void Unwatch(int watch) {
    if (watch >= 0) inotify_rm_watch(notify_fd_, watch);
  }

  // Reads what the watches reported: a change we did not make drops that directory's
  // listing, a lost report every listing.
  void Drain() {
    if (notify_fd_ < 0) return;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      ssize_t n = read(notify_fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // EAGAIN: all read
      const bool all =
          static_cast<size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          DropIf([](const Listing&) { return true; });
          continue;
        }
        auto it = std::find_if(listings_.begin(), listings_.end(),
                               [&](const Listing& l) { return l.watch == event->wd; });
        if (it == listings_.end()) continue;  // a watch already removed
        if (event->mask & IN_IGNORED) {
          it->watch = -1;  // gone with its directory
          DropIf([&](const Listing& l) { return &l == &*it; });
          continue;
        }
        auto mine = event->len ? it->expected.find(event->name) : it->expected.end();
        if (mine != it->expected.end()) {
          if (--mine->second == 0) it->expected.erase(mine);
        } else {
          const int wd = event->wd;
          DropIf([&](const Listing& l) { return l.watch == wd; });
        }
      }
      if (all) return;  // room was left: nothing more was there
    }
  }

  std::vector<Listing> listings_;
  Listing scratch_;  // a listing too big to keep, for the lookup that read it
  size_t total_ = 0;
  uint64_t clock_ = 0;
  int notify_fd_ = -1;  // -2: inotify unavailable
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
  HostDirectory(std::shared_ptr<const Fd> root, Fd dir, std::string relative,
                std::shared_ptr<ListingCache> listings)
      : root_(std::move(root)),
        dir_(std::move(dir)),
        relative_(std::move(relative)),
        listings_(std::move(listings)) {}

  // The typed spelling exactly, else the first host name in byte order whose DOS spelling
  // folds to the name.
  int Lookup(const std::string& dos_name, const std::string& typed, std::string& name) override {
    name.clear();
    std::string host = typed.empty() ? std::string() : host_fs::HostName(typed);
    if (!host.empty() && See(host) && host_fs::DosSpelling(host)) {
      name = host;
      return 0;
    }
    // An all-ASCII upper-case spelling sorts before every other spelling of the same name.
    bool ascii = std::all_of(dos_name.begin(), dos_name.end(),
                             [](char c) { return static_cast<uint8_t>(c) < 0x80; });
    if (ascii && dos_name != host && See(dos_name)) {
      name = dos_name;
      return 0;
    }
    // A directory that cannot be read holds no answer: never "not there".
    if (int err = listings_->Find(Dir(), dos_name, name)) return ReadError(err);
    return 0;
  }

  // From this directory itself, which is known to lie on the drive; only a link on the way
  // needs the walk from the root.
  int OpenDirectory(const std::string& name, std::unique_ptr<DriveDirectory>& out) override {
    std::string relative = Join(relative_, name);
    Forget(name);
    int fd = host_fs::OpenEntry(Dir(), name, O_RDONLY | O_DIRECTORY);
    if (fd == -ELOOP) fd = host_fs::OpenBeneath(Root(), relative, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
      // Gone, or no directory (a file, a link to one): as DOS says of a path.
      if (fd == -ENOENT || fd == -ENOTDIR) return de::kPathNotFound;
      return fd == -EXDEV ? de::kAccessDenied : ReadError(-fd);
    }
    out = std::make_unique<HostDirectory>(root_, Fd(fd), std::move(relative), listings_);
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
    } else if (fstatat(Dir(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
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
    return fstat(Dir(), &st) == 0 && (st.st_mode & S_IWUSR);
  }

  bool FreeSpace(uint64_t& total_bytes, uint64_t& free_bytes) override {
    return host_fs::FreeSpace(Dir(), total_bytes, free_bytes);
  }

  int CreateNew(const std::string& dos_name, uint8_t attributes,
                std::unique_ptr<DriveFile>& file) override {
    struct stat st {};
    if (fstat(Dir(), &st) != 0 || !(st.st_mode & S_IWUSR)) return de::kAccessDenied;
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
    auto before = listings_->BeforeChange(Dir());
    if (host_fs::Fails(HostCall::kMkdir) || mkdirat(Dir(), host.c_str(), 0777) != 0) {
      return host_fs::ErrnoToDos(errno, de::kPathNotFound);
    }
    listings_->AfterChange(Dir(), before, host, {});
    Forget(host);
    return 0;
  }

  int RemoveDirectory(const std::string& name) override {
    auto before = listings_->BeforeChange(Dir());
    Forget(name);
    if (host_fs::Fails(HostCall::kRmdir) || unlinkat(Dir(), name.c_str(), AT_REMOVEDIR) != 0) {
      return host_fs::ErrnoToDos(errno, de::kPathNotFound);
    }
    listings_->AfterChange(Dir(), before, {}, name);
    return 0;
  }

  int Unlink(const std::string& name) override {
    auto before = listings_->BeforeChange(Dir());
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

  int Root() const { return root_->Get(); }
  int Dir() const { return dir_.Valid() ? dir_.Get() : root_->Get(); }

  // Whether the entry exists, its no-follow status kept for the Stat and open that follow the
  // lookup in the same operation (a directory lives for one operation, a search's excepted,
  // which looks nothing up).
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
  Fd dir_;
  std::string relative_;  // host names joined by "/"
  std::shared_ptr<ListingCache> listings_;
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
    }
    root = std::make_unique<HostDirectory>(root_, Fd(), std::string(), listings_);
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
  std::shared_ptr<ListingCache> listings_ = std::make_shared<ListingCache>();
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
