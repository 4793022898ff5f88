// The change record (see change_record.h): each report moves one entry's state; what the run
// made and then took away again leaves nothing behind.
#include "platform/change_record.h"

namespace platform {

void ChangeRecord::Arrives(Entries& entries, const std::string& path, bool existed) {
  // `existed` counts only while the path has no entry; after that the recorded state decides.
  auto [it, added] = entries.files.try_emplace(path, existed ? State::kReplaced : State::kCreated);
  // A kCreated entry stays as it is even when `existed` is true, since the file in the way is the
  // run's own. A kDeleted one becomes kReplaced even when `existed` is false.
  if (!added && it->second != State::kCreated) {
    it->second = State::kReplaced;  // a file from before the run, or one in its place
  }
  entries.last_arrived = path;
}

void ChangeRecord::Leaves(Entries& entries, const std::string& path) {
  if (path == entries.last_arrived) entries.last_arrived.clear();
  auto it = entries.files.find(path);
  // Any other state stands for a file from before the run, so deleting, creating and again
  // deleting one path goes kDeleted, kReplaced, kDeleted.
  if (it != entries.files.end() && it->second == State::kCreated) {
    entries.files.erase(it);
  } else {
    entries.files[path] = State::kDeleted;
  }
}

void ChangeRecord::Add(const DosChange& change) {
  using Kind = DosChange::Kind;
  // Returns before media_[] below can add an empty entry for the medium.
  if (change.kind == Kind::kDiskette) return;
  Entries& entries = media_[Medium{change.drive0, change.medium}];
  switch (change.kind) {
    case Kind::kCreate:
      Arrives(entries, change.path, change.existed);
      break;
    case Kind::kReplace:
    case Kind::kRename:
      // A file from before the run renamed to a free name counts twice: its old path as deleted,
      // its new one as created.
      Leaves(entries, change.from);
      Arrives(entries, change.path, change.existed);
      break;
    case Kind::kDelete:
      Leaves(entries, change.path);
      break;
    // last_arrived, when set, has its entry in files, so repeated writes to a file just created
    // skip the map lookup.
    case Kind::kWrite:
    case Kind::kAttributes:
    case Kind::kDateTime:
      // Kept when already recorded.
      if (change.path != entries.last_arrived)
        entries.files.try_emplace(change.path, State::kChanged);
      break;
    case Kind::kMakeDir:
    case Kind::kRemoveDir: {
      const bool made = change.kind == Kind::kMakeDir;
      auto it = entries.directories.find(change.path);
      if (it != entries.directories.end() && it->second != made) {
        entries.directories.erase(it);  // made and removed again, or back where it was
      } else {
        entries.directories[change.path] = made;
      }
      break;
    }
    case Kind::kDiskette:
      break;
  }
}

std::map<ChangeRecord::Medium, ChangeRecord::Counts> ChangeRecord::CountsByMedium() const {
  std::map<Medium, Counts> out;
  for (const auto& [medium, entries] : media_) {
    Counts counts;
    for (const auto& [path, state] : entries.files) {
      switch (state) {
        case State::kCreated:
          ++counts.files_created;
          break;
        case State::kReplaced:
          ++counts.files_replaced;
          break;
        case State::kChanged:
          ++counts.files_changed;
          break;
        case State::kDeleted:
          ++counts.files_deleted;
          break;
      }
    }
    for (const auto& [path, made] : entries.directories) {
      ++(made ? counts.directories_created : counts.directories_removed);
    }
    // A medium whose changes all cancelled out, such as one file created and deleted, still has
    // its key in media_ and is dropped here.
    if (counts.Any()) out.emplace(medium, counts);
  }
  return out;
}

}  // namespace platform
