/*
 * Answers which host spelling a DOS name has in a directory, and keeps opened directories for
 * reuse, while inotify reports vouch for both. The two caches share one HostWatches, where a
 * directory has a single counted watch however many hold it. Reports must be drained before a
 * lookup trusts kept data; each goes to both caches, which drop what it puts in doubt. Changes
 * made by the drive itself are bracketed by BeforeChange and AfterChange, so that a listing is
 * updated instead of dropped. Without a watch, listings fall back on comparing directory stamps,
 * and directories are not kept at all.
 */
#include "platform/host_drive_cache.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/dos_names.h"

namespace platform {

namespace {

// Writes to file contents are not asked for, since they change no name. IN_ONLYDIR makes the call
// fail on anything but a directory.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF |
                                IN_DELETE_SELF | IN_ATTRIB | IN_ONLYDIR;
// Reports that the watched directory itself is no longer what was opened where it was.
constexpr uint32_t kSelfGone = IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT;

bool Same(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// "A/B/C" gives "A/B" and "A" gives "", the root. The result views the argument's characters and
// must not outlive them.
std::string_view ParentOf(std::string_view relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

// The slash test keeps "GAMES" from covering "GAMES2"; an empty `top` covers every path.
bool IsUnder(const std::string& relative, const std::string& top) {
  return top.empty() || relative == top ||
         (relative.size() > top.size() && relative.compare(0, top.size(), top) == 0 &&
          relative[top.size()] == '/');
}

}  // namespace

bool WatchSeesEveryChange(uint32_t magic) {
  // Not in every header set: JFS, ZFS, bcachefs, NTFS (both drivers), HFS+.
  constexpr uint32_t kJfs = 0x3153464a, kZfs = 0x2fc12fc1, kBcachefs = 0xca451a4e,
                     kNtfs3 = 0x7366746e, kNtfs = 0x5346544e, kHfsPlus = 0x482b;
  // A type not listed counts as unable to report everything, which costs speed but never leaves a
  // listing resting on a watch that may miss changes.
  switch (magic) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case NILFS_SUPER_MAGIC:
    case kJfs:
    case kZfs:
    case kBcachefs:
    case kNtfs3:
    case kNtfs:
    case kHfsPlus:
      return true;
    default:
      return false;
  }
}

// --- HostWatches ---

HostWatches::~HostWatches() {
  if (fd_ >= 0) close(fd_);
}

int HostWatches::Add(int dir_fd) {
  // The instance is made at the first request. A failure is remembered as -2, so later calls give
  // up at once and callers do without watches.
  if (fd_ == -1) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) fd_ = -2;
  }
  if (fd_ < 0) return -1;
  struct statfs fs {};
  if (fstatfs(dir_fd, &fs) != 0 || !WatchSeesEveryChange(static_cast<uint32_t>(fs.f_type))) {
    return -1;
  }
  // inotify takes a path, not a descriptor. Going through /proc reaches the very directory that is
  // open, even if its name has since been given to another.
  const std::string self = "/proc/self/fd/" + std::to_string(dir_fd);
  const int watch = inotify_add_watch(fd_, self.c_str(), kWatchMask);
  // The kernel returns the same watch number for a directory already watched, so each successful
  // Add needs its own Release.
  if (watch >= 0) ++holders_[watch];
  return watch;
}

void HostWatches::Release(int watch) {
  // -1 and watches already struck off by Drain after IN_IGNORED are accepted and do nothing, so
  // callers may release without checking.
  auto it = watch >= 0 ? holders_.find(watch) : holders_.end();
  if (it == holders_.end()) return;
  if (--it->second > 0) return;
  holders_.erase(it);
  inotify_rm_watch(fd_, watch);
}

ssize_t HostWatches::ReadReports(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = read(fd_, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? n : 0;  // EAGAIN: all read
  }
}

// --- ListingCache ---

bool ListingCache::Stamp::operator==(const Stamp& o) const {
  return SameDirectory(o) && Same(mtime, o.mtime) && Same(ctime, o.ctime) && size == o.size;
}

bool ListingCache::Read(int dir_fd, Stamp& stamp) {
  struct stat st {};
  if (fstat(dir_fd, &st) != 0) return false;
  stamp = StampOf(st);
  return true;
}

int ListingCache::Find(int dir_fd, const struct stat* known, const std::string& dos_name,
                       std::string& found) {
  // With a status known to be current and a watched listing, the answer needs no system call.
  if (known) {
    if (Listing* listing = WatchedListing(*known)) {
      listing->used = ++clock_;
      found = listing->Best(dos_name);
      return 0;
    }
  }
  // Taken before the stamp: a change after it gets a later time than any stamp older than it.
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  Stamp stamp;
  if (!Read(dir_fd, stamp)) return errno;
  Listing* listing = Current(stamp);
  if (!listing) {
    Drop(stamp);  // an older listing of the same directory, and its watch
    // The watch is set before the names are read, so a change made during the reading is reported
    // later instead of being missed.
    const int watch = watches_.Add(dir_fd);
    std::vector<host_fs::DirEntry> entries;
    if (int err = host_fs::ListDirectory(dir_fd, entries)) {
      watches_.Release(watch);
      return err;
    }
    Listing fresh;
    fresh.stamp = stamp;
    fresh.watch = watch;
    for (auto& e : entries) fresh.Add(e.host_name);
    // Unwatched, both times must lie strictly before the clock reading. If mtime equals `now`,
    // another change in the same tick could leave the stamp unchanged, so the listing serves this
    // one lookup and is discarded.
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

bool ListingCache::Spelling(const struct stat& dir, const std::string& dos_name,
                            std::string_view host, std::string& found) {
  Listing* listing = WatchedListing(dir);
  // False means that the listing cannot tell and the caller must look elsewhere; true with an
  // empty `found` means that the name is not there.
  if (!listing) return false;
  listing->used = ++clock_;
  // The caller's own spelling wins over the first in byte order, so with both "README.TXT" and
  // "readme.txt" present, asking with the latter finds the latter.
  if (!host.empty() && listing->Has(dos_name, host)) {
    found.assign(host);
  } else {
    found = listing->Best(dos_name);
  }
  return true;
}

void ListingCache::Touch(const struct stat& dir) {
  if (Listing* listing = WatchedListing(dir)) listing->used = ++clock_;
}

std::optional<ListingCache::Stamp> ListingCache::BeforeChange(int dir_fd) {
  struct stat st {};
  if (fstat(dir_fd, &st) != 0) return std::nullopt;
  return BeforeChange(st);
}

std::optional<ListingCache::Stamp> ListingCache::BeforeChange(const struct stat& st) {
  const Stamp stamp = StampOf(st);
  // The stamp is handed out only for a listing that is current now. AfterChange finds the listing
  // by it again, as the change itself alters the directory's times.
  if (!Current(stamp)) return std::nullopt;
  return stamp;
}

void ListingCache::AfterChange(int dir_fd, const std::optional<Stamp>& before,
                               const std::string& added, const std::string& removed) {
  Listing* listing = before ? Current(*before) : nullptr;
  // The names kept over all listings follow each change, so that dropping one gives back
  // exactly what it holds.
  auto apply = [&] {
    total_ -= listing->count;
    if (!removed.empty()) listing->Remove(removed);
    if (!added.empty()) listing->Add(added);
    total_ += listing->count;
  };
  if (listing && listing->watch >= 0) {
    // The watch keeps it current, not the stamp; it reports these too, and only they are ours.
    apply();
    // Counted, not just noted, because one name may change several times before the reports are
    // read: creating and then deleting a file leaves 2 to expect. A rename within the directory
    // expects one report for each name.
    if (!removed.empty()) ++listing->expected[removed];
    if (!added.empty()) ++listing->expected[added];
    return;
  }
  Stamp stamp;
  // An unwatched listing must take the stamp as it is after the change, or the next lookup would
  // see a difference and list the directory again.
  const bool ok = Read(dir_fd, stamp);
  // With no current listing to update, or no new stamp to give it, what is kept of this directory
  // can no longer be matched to it and goes.
  if (!listing || !ok) {
    if (ok) Drop(stamp);
    if (before) Drop(*before);
    return;
  }
  apply();
  listing->stamp = stamp;
}

// A change we did not make drops that directory's listing, a lost report every listing. A
// change of attributes (ours: every date set) changes no name.
void ListingCache::OnEvent(const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    DropIf([](const Listing&) { return true; });
    return;
  }
  // This must come before the search in `expected`: an attribute report would otherwise use up an
  // expected change or drop the listing.
  if (event.mask & IN_ATTRIB) return;
  auto it = std::find_if(listings_.begin(), listings_.end(),
                         [&](const Listing& l) { return l.watch == event.wd; });
  if (it == listings_.end()) return;  // a watch already let go
  if (event.mask & IN_IGNORED) {
    it->watch = -1;  // gone with its directory
    DropIf([&](const Listing& l) { return &l == &*it; });
    return;
  }
  // Reports about the directory itself carry no name, so they never match an expected change.
  auto mine = event.len ? it->expected.find(std::string_view(event.name)) : it->expected.end();
  if (mine != it->expected.end()) {
    if (--mine->second == 0) it->expected.erase(mine);
  } else {
    const int wd = event.wd;
    DropIf([&](const Listing& l) { return l.watch == wd; });
  }
}

void ListingCache::Listing::Add(const std::string& host_name) {
  auto spelling = host_fs::DosSpelling(host_name);
  if (!spelling) return;
  // Host names without a DOS spelling were left out above. Names that fold alike share one key,
  // and the first to come holds it until a smaller one arrives.
  auto [it, added] = names.try_emplace(dos_names::FoldName(*spelling), host_name);
  if (added) {
    ++count;
    return;
  }
  if (it->second == host_name) return;
  auto& more = others[it->first];
  if (std::find(more.begin(), more.end(), host_name) != more.end()) return;
  ++count;
  // Keeps the smallest spelling in `names`: if "readme.txt" is held and "README.TXT" is added, the
  // latter takes its place and the former moves to `others`.
  if (host_name < it->second)
    std::swap(it->second, more.emplace_back(host_name));
  else
    more.push_back(host_name);
}

void ListingCache::Listing::Remove(const std::string& host_name) {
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
    // The smallest of the waiting spellings moves up, so `names` still holds the first in byte
    // order.
    auto next = std::min_element(more->second.begin(), more->second.end());
    it->second = std::move(*next);
    more->second.erase(next);
  } else if (more != others.end()) {
    auto& list = more->second;
    auto gone = std::remove(list.begin(), list.end(), host_name);
    // Subtracts only what was found, so removing an unknown spelling leaves the count right.
    count -= static_cast<size_t>(list.end() - gone);
    list.erase(gone, list.end());
  }
  // A key stays in `others` only while it has spellings waiting; the code above takes its presence
  // to mean that there is one to move up.
  if (more != others.end() && more->second.empty()) others.erase(more);
}

std::string ListingCache::Listing::Best(const std::string& dos_name) const {
  // `dos_name` must already be folded, as the keys are.
  auto it = names.find(dos_name);
  return it == names.end() ? std::string() : it->second;
}

bool ListingCache::Listing::Has(const std::string& dos_name, std::string_view host_name) const {
  auto it = names.find(dos_name);
  if (it == names.end()) return false;
  if (it->second == host_name) return true;
  auto more = others.find(dos_name);
  return more != others.end() &&
         std::find(more->second.begin(), more->second.end(), host_name) != more->second.end();
}

// A watched listing is the directory's whatever its stamp says; an unwatched one only at the
// stamp it was read at.
// A directory has at most one listing: the one found last is asked first.
template <class Pred>
ListingCache::Listing* ListingCache::FindListing(Pred pred) {
  // The remembered index may be out of date after a drop, so it is checked against the size and
  // the predicate before use.
  if (last_found_ < listings_.size() && pred(listings_[last_found_])) {
    return &listings_[last_found_];
  }
  for (size_t i = 0; i < listings_.size(); ++i) {
    if (pred(listings_[i])) {
      last_found_ = i;
      return &listings_[i];
    }
  }
  return nullptr;
}

ListingCache::Listing* ListingCache::Current(const Stamp& stamp) {
  return FindListing([&](const Listing& l) {
    return l.stamp.SameDirectory(stamp) && (l.watch >= 0 || l.stamp == stamp);
  });
}

ListingCache::Listing* ListingCache::WatchedListing(const struct stat& dir) {
  return FindListing([&](const Listing& l) {
    return l.watch >= 0 && l.stamp.dev == dir.st_dev && l.stamp.ino == dir.st_ino;
  });
}

void ListingCache::Drop(const Stamp& stamp) {
  DropIf([&](const Listing& l) { return l.stamp.SameDirectory(stamp); });
}

// Each listing dropped gives back its hold on the watch and its share of total_, so listings must
// leave the vector through here.
template <class Pred>
void ListingCache::DropIf(Pred pred) {
  for (auto it = listings_.begin(); it != listings_.end();) {
    if (pred(*it)) {
      watches_.Release(it->watch);
      total_ -= it->count;
      it = listings_.erase(it);
    } else {
      ++it;
    }
  }
}

ListingCache::Listing* ListingCache::Keep(Listing fresh) {
  // Directories and names kept over all directories (about 100 bytes each); the least recently
  // used directories go first, and one bigger than this alone is listed each time.
  constexpr size_t kMaxDirectories = 32;
  constexpr size_t kMaxNames = 256 * 1024;
  // A listing over the limit could never fit, however many others were dropped. It goes to
  // scratch_, outside total_, and serves only the lookup that read it.
  if (fresh.count > kMaxNames) {
    watches_.Release(fresh.watch);
    fresh.watch = -1;
    fresh.stamp = Stamp{};  // matches no directory: used once
    scratch_ = std::move(fresh);
    return &scratch_;
  }
  // With 250000 names kept, a fresh listing of 20000 would pass 262144, so old ones go until it
  // fits. The loop ends at the latest with nothing kept, as `fresh` alone is within the limit.
  while (!listings_.empty() &&
         (listings_.size() >= kMaxDirectories || total_ + fresh.count > kMaxNames)) {
    auto oldest =
        std::min_element(listings_.begin(), listings_.end(),
                         [](const Listing& a, const Listing& b) { return a.used < b.used; });
    // Each use takes a new clock value, so this number picks out exactly one listing. It is copied
    // because erasing moves the elements.
    const uint64_t used = oldest->used;
    DropIf([&](const Listing& l) { return l.used == used; });
  }
  total_ += fresh.count;
  listings_.push_back(std::move(fresh));
  // The pointer is good only until listings_ next grows or shrinks.
  return &listings_.back();
}

// --- DirectoryCache ---

void DirectoryCache::WatchRoot(int root_fd) {
  // Asked once even if it fails; root_watch_ then stays -1, and ParentMatches refuses every
  // top-level directory.
  if (root_asked_) return;
  root_asked_ = true;
  root_watch_ = watches_.Add(root_fd);
}

const struct stat* DirectoryCache::RootStatus(int root_fd) {
  if (root_watch_ < 0) return nullptr;
  // Read once and reused until a report about the root's attributes, its removal or lost reports
  // clears it.
  if (!root_status_) {
    struct stat st {};
    if (fstat(root_fd, &st) != 0) return nullptr;
    root_status_ = st;
  }
  return &*root_status_;
}

// The parent is compared by descriptor object, not by path, so a directory opened separately under
// the same path does not match. For "A/B", `parent` must be the very Fd kept as "A"; for "A" it
// must be null.
bool DirectoryCache::ParentMatches(const host_fs::Fd* parent, std::string_view relative) const {
  const std::string_view above = ParentOf(relative);
  if (above.empty()) return parent == nullptr && root_watch_ >= 0;
  auto it = kept_.find(above);
  return it != kept_.end() && it->second.fd.get() == parent;
}

const DirectoryCache::Entry* DirectoryCache::Child(const host_fs::Fd* parent,
                                                   std::string_view relative) {
  if (kept_.empty() || !ParentMatches(parent, relative)) return nullptr;
  auto it = kept_.find(relative);
  if (it == kept_.end()) return nullptr;
  it->second.used = ++clock_;
  return &it->second;
}

const DirectoryCache::Entry* DirectoryCache::Kept(const host_fs::Fd* dir,
                                                  std::string_view relative) const {
  auto it = kept_.find(relative);
  return it != kept_.end() && it->second.fd.get() == dir ? &it->second : nullptr;
}

const struct stat* DirectoryCache::Status(const host_fs::Fd* dir, std::string_view relative) {
  const Entry* entry = Kept(dir, relative);
  return entry ? &entry->status : nullptr;
}

void DirectoryCache::Keep(const host_fs::Fd* parent, const std::string& relative,
                          std::shared_ptr<const host_fs::Fd> fd) {
  if (kept_.count(relative) || !ParentMatches(parent, relative)) return;
  struct stat st {};
  if (fstat(fd->Get(), &st) != 0) return;
  if (kept_.size() >= kMaxKept) {
    Evict();
    // Evict may have let go of the parent itself, if nothing was kept below it. Keeping the child
    // then would leave it without a watched chain up to the root.
    if (!ParentMatches(parent, relative)) return;
  }
  const int watch = watches_.Add(fd->Get());
  if (watch < 0) return;
  // by_watch_ ties a watch to a single path, so a second path would take over the first one's
  // reports. Release gives back only the hold just taken.
  if (watch == root_watch_ || by_watch_.count(watch)) {
    watches_.Release(watch);  // the same directory seen at a second place (a bind mount)
    return;
  }
  auto above = kept_.find(ParentOf(relative));
  // The count shields the parent from Evict. A top-level directory has no entry above it, and
  // nothing is counted.
  if (above != kept_.end()) ++above->second.children;
  by_watch_[watch] = relative;
  Entry& entry = kept_[relative];
  entry.fd = std::move(fd);
  entry.status = st;
  entry.watch = watch;
  entry.used = ++clock_;
}

void DirectoryCache::OnEvent(const inotify_event& event) {
  // A lost report could have concerned any directory, so everything goes; the watch on the root
  // remains.
  if (event.mask & IN_Q_OVERFLOW) {
    DropUnder({});
    root_status_.reset();
    return;
  }
  // The kept directory watched, "" for the root; copied where it is let go, as letting go
  // erases the string it points at.
  const std::string* where = &root_name_;
  if (event.wd == root_watch_) {
    // Once the root has moved or gone, no kept path is known to lead where it did.
    if (event.mask & kSelfGone) {
      DropUnder({});
      root_status_.reset();
      if (event.mask & IN_IGNORED) root_watch_ = -1;  // nothing is kept from here on
      return;
    }
  } else {
    auto it = by_watch_.find(event.wd);
    if (it == by_watch_.end()) return;  // a watch of listings only, or one let go
    where = &it->second;
    if (event.mask & kSelfGone) {
      DropUnder(std::string(*where));
      return;
    }
  }
  if (event.mask & IN_ATTRIB) {
    // A directory's own mode is kept with it; an entry's attributes are no concern here (a
    // directory's own watch reports its own).
    if (event.len == 0) {
      // No name in the report means that the watched directory itself changed. For the root only
      // the status is stale; any other directory is dropped with everything below it.
      if (where->empty()) {
        root_status_.reset();
      } else {
        DropUnder(std::string(*where));
      }
    }
    return;
  }
  if (event.len == 0) return;
  // Only a kept directory has kept ones below it.
  std::string& entry = event_path_;
  // Joins the watched place and the reported name: "GAMES" and "DATA" give "GAMES/DATA", while the
  // root gives just "DATA". Any change to a name that is kept drops it, even one made by the
  // drive.
  entry.assign(*where);
  if (!entry.empty()) entry += '/';
  entry += event.name;
  if (kept_.find(std::string_view(entry)) != kept_.end()) DropUnder(std::string(entry));
}

void DirectoryCache::DropUnder(const std::string& relative) {
  // The paths are copied first, because erasing from the map while walking it would upset the
  // walk.
  std::vector<std::string> gone;
  for (const auto& [path, entry] : kept_) {
    if (IsUnder(path, relative)) gone.push_back(path);
  }
  for (const std::string& path : gone) {
    auto it = kept_.find(path);
    watches_.Release(it->second.watch);
    by_watch_.erase(it->second.watch);
    kept_.erase(it);
      auto above = kept_.find(ParentOf(path));
    // The entry above may have been erased earlier in this loop, as the map has no order; one that
    // survives must lose this child or Evict would never choose it.
    if (above != kept_.end() && above->second.children > 0) --above->second.children;
  }
}

void DirectoryCache::Evict() {
  auto oldest = kept_.end();
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    // Only a directory with nothing kept below it may go. If "A" was last used at 5 and "A/B" at
    // 9, "A" is passed over despite being older, since "A/B" depends on it.
    if (it->second.children == 0 &&
        (oldest == kept_.end() || it->second.used < oldest->second.used))
      oldest = it;
  }
  if (oldest != kept_.end()) DropUnder(std::string(oldest->first));
}

}  // namespace platform
