// What a host drive keeps from one DOS operation to the next: the listings of its directories
// (which spelling a DOS name has there) and the open directories themselves, both kept current
// by one inotify instance. Every operation begins by reading what the watches reported, so it
// sees every change others made before it; what the drive does itself is applied as it is done.
// Part of the host drive; nothing else uses it.
#pragma once

#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host_fs_posix.h"

namespace platform {

// Lets a map keyed by std::string be searched with a string_view, nothing built for it.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class T>
using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

// Whether the file system of type `magic` (statfs's f_type) passes every change of its
// directories through this machine's kernel, so that a watch hears of all of them: local disk
// and memory file systems. A network or FUSE file system hears of no change made elsewhere, so
// there nothing is watched and nothing kept on a watch's word.
bool WatchSeesEveryChange(uint32_t magic);

// One inotify instance; a directory watched for several reasons has one watch, removed when the
// last holder lets it go.
class HostWatches {
 public:
  HostWatches() = default;
  HostWatches(const HostWatches&) = delete;
  HostWatches& operator=(const HostWatches&) = delete;
  ~HostWatches();

  // A watch on the open directory for changes of its entries and of itself; -1 when none can
  // be set (no inotify, its limit reached, or a file system whose changes it cannot all hear).
  int Add(int dir_fd);
  void Release(int watch);
  bool Any() const { return !holders_.empty(); }

  // Hands each report to `on_event` in order; a lost report comes as one with IN_Q_OVERFLOW.
  template <class OnEvent>
  void Drain(OnEvent&& on_event) {
    if (fd_ < 0) return;
    alignas(inotify_event) char buffer[16 * 1024];
    while (const ssize_t n = ReadReports(buffer, sizeof buffer)) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_IGNORED) holders_.erase(event->wd);  // the host removed it
        on_event(*event);
      }
      // Room was left: nothing more was there.
      if (static_cast<size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) return;
    }
  }

 private:
  ssize_t ReadReports(char* buffer, size_t size);

  int fd_ = -1;  // -2: inotify unavailable, not asked again
  std::unordered_map<int, int> holders_;
};

// What each directory's names fold to, so that looking up a name that is not there yet (the
// usual case of a copy) costs no listing. It only chooses a spelling: the name found is still
// opened no-follow from the verified directory, so a stale listing can at worst miss a name.
//
// A watched listing (inotify, set before the listing is read) is current while no report of a
// change by others has come: our own changes are applied and expected by name, any other drops
// it. Without a watch a listing is used only while the directory's identity and change stamp
// are what they were when it was read; one read within the current clock tick is used once and
// not kept, since a further change in that tick would leave the stamp as it is.
class ListingCache {
 public:
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    timespec ctime{};
    off_t size = 0;
    bool operator==(const Stamp& o) const;
    bool SameDirectory(const Stamp& o) const { return dev == o.dev && ino == o.ino; }
  };
  static Stamp StampOf(const struct stat& st) {
    return Stamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, st.st_size};
  }
  static bool Read(int dir_fd, Stamp& stamp);

  explicit ListingCache(HostWatches& watches) : watches_(watches) {}
  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;

  // The first host name in byte order whose DOS spelling folds to `dos_name` ("" when none)
  // into `found`; 0, or the errno of a directory that cannot be listed. `known`: the
  // directory's status where it is known to be current, which spares asking for its stamp.
  int Find(int dir_fd, const struct stat* known, const std::string& dos_name, std::string& found);

  // From the watched listing of `dir`, when one is kept (else false): into `found`, `host`
  // when it is there and folds to `dos_name`, else the first spelling of `dos_name` ("" when
  // none).
  bool Spelling(const struct stat& dir, const std::string& dos_name, std::string_view host,
                std::string& found);

  // A lookup in the directory answered otherwise: its listing stays among the recently used.
  void Touch(const struct stat& dir);

  // The directory's stamp when a current listing of it is kept, to be updated by the change
  // about to be made; nothing when there is none.
  std::optional<Stamp> BeforeChange(int dir_fd);
  std::optional<Stamp> BeforeChange(const struct stat& st);
  // After a change made: `added` and `removed` host names ("" for none). A listing that was
  // not current before the change is dropped.
  void AfterChange(int dir_fd, const std::optional<Stamp>& before, const std::string& added,
                   const std::string& removed);

  void OnEvent(const inotify_event& event);

 private:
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
    NameMap<uint32_t> expected;

    void Add(const std::string& host_name);
    void Remove(const std::string& host_name);
    std::string Best(const std::string& dos_name) const;
    bool Has(const std::string& dos_name, std::string_view host_name) const;
  };

  template <class Pred>
  Listing* FindListing(Pred pred);
  Listing* Current(const Stamp& stamp);
  Listing* WatchedListing(const struct stat& dir);
  void Drop(const Stamp& stamp);
  template <class Pred>
  void DropIf(Pred pred);
  Listing* Keep(Listing fresh);

  HostWatches& watches_;
  std::vector<Listing> listings_;
  Listing scratch_;        // a listing too big to keep, for the lookup that read it
  size_t last_found_ = 0;  // index of the listing found last
  size_t total_ = 0;
  uint64_t clock_ = 0;
};

// Directories below the root kept open from one operation to the next, so that a path is not
// walked again for every file. A directory descriptor follows its directory wherever it is
// moved, so one is kept only while it is known to be where it was opened: each kept directory
// and every directory above it up to the root is watched, and any report that one of them or
// an entry of that name was moved, removed, replaced or changed in its attributes drops it and
// everything kept below it. A walk has the same window (a directory moved while the operation
// runs); this keeps it no wider. Directories reached through a link are never kept: what
// moves their target is not watched.
class DirectoryCache {
 public:
  struct Entry {
    std::shared_ptr<const host_fs::Fd> fd;
    struct stat status {};  // identity and mode when kept; a chmod is reported and drops it
    int watch = -1;
    uint64_t used = 0;
    uint32_t children = 0;  // kept entries directly below
  };

  explicit DirectoryCache(HostWatches& watches) : watches_(watches) {}
  DirectoryCache(const DirectoryCache&) = delete;
  DirectoryCache& operator=(const DirectoryCache&) = delete;

  // Watches the root, once: nothing is kept without it.
  void WatchRoot(int root_fd);
  // The root's status, read again after the host changed its attributes; nullptr when the
  // root is not watched or cannot be read.
  const struct stat* RootStatus(int root_fd);

  // The kept directory `relative` (host names joined by "/") below `parent`, the directory it
  // was looked up in (nullptr: the root); nullptr when none is kept from that parent.
  const Entry* Child(const host_fs::Fd* parent, std::string_view relative);
  // `dir` itself when it is the kept directory `relative`; its `children` tell whether Child
  // can find any below it.
  const Entry* Kept(const host_fs::Fd* dir, std::string_view relative) const;
  // The status of `dir` when it is the kept directory `relative`.
  const struct stat* Status(const host_fs::Fd* dir, std::string_view relative);
  // Keeps `fd`, just opened as `relative` from `parent` without any link; only below a
  // directory that is itself kept (or the root) and only when a watch can be set.
  void Keep(const host_fs::Fd* parent, const std::string& relative,
            std::shared_ptr<const host_fs::Fd> fd);
  // The drive's own removal or rename of `relative`.
  void Forget(const std::string& relative) { DropUnder(relative); }

  void OnEvent(const inotify_event& event);

 private:
  static constexpr size_t kMaxKept = 32;  // descriptors: the installer's own files need the rest

  bool ParentMatches(const host_fs::Fd* parent, std::string_view relative) const;
  void DropUnder(const std::string& relative);
  void Evict();

  HostWatches& watches_;
  NameMap<Entry> kept_;
  std::unordered_map<int, std::string> by_watch_;
  int root_watch_ = -1;
  bool root_asked_ = false;
  std::optional<struct stat> root_status_;
  uint64_t clock_ = 0;
  const std::string root_name_;  // the root's place: ""
  std::string event_path_;       // for the entry a report names, so that none allocates
};

// All a host drive keeps, shared by the directories opened from it.
struct HostDriveCaches {
  HostWatches watches;
  ListingCache listings{watches};
  DirectoryCache directories{watches};
  std::string path_buffer;  // for the paths a lookup builds, so that none allocates

  // At the start of every operation.
  void Catch() {
    if (!watches.Any()) return;
    watches.Drain([this](const inotify_event& event) {
      listings.OnEvent(event);
      directories.OnEvent(event);
    });
  }
};

}  // namespace platform
