// What a run did to each medium, kept entry by entry from the kernel's change reports: an
// entry's state is judged against what was there before the run, so a temporary file that
// was created and then renamed over a user's file counts once, as that file replaced. The
// launcher's summary of where files went reads the counts; an undo record can read the same.
#pragma once

#include <compare>
#include <map>
#include <string>

#include "platform/dos.h"

namespace platform {

class ChangeRecord {
 public:
  // A medium: a fixed disk, or one diskette of a diskette drive.
  struct Medium {
    int drive0 = 0;
    int medium = 0;
    auto operator<=>(const Medium&) const = default;
  };
  struct Counts {
    int files_created = 0;
    int files_replaced = 0;  // cut to nothing and written anew, or a new one put in its place
    int files_changed = 0;   // written into, or attributes or date set
    int files_deleted = 0;
    int directories_created = 0;
    int directories_removed = 0;
    bool Any() const {
      return files_created || files_replaced || files_changed || files_deleted ||
             directories_created || directories_removed;
    }
  };

  void Add(const DosChange& change);
  // Every medium the run changed, with what it changed there.
  std::map<Medium, Counts> CountsByMedium() const;

 private:
  enum class State { kCreated, kReplaced, kChanged, kDeleted };
  struct Entries {
    // Ordered: the paths of a run come in runs of one directory, whose neighbours a search
    // meets again in the cache, where a hash scatters them.
    std::map<std::string, State> files;       // by DOS path; absent: as before the run
    std::map<std::string, bool> directories;  // true made by the run, false removed
    // The file that arrived last (until it leaves): its date, set next, finds it recorded.
    std::string last_arrived;
  };
  // A file `path` comes into being: new, or in place of one that was there before the run.
  static void Arrives(Entries& entries, const std::string& path, bool existed);
  // A file `path` goes away (deleted, or renamed elsewhere).
  static void Leaves(Entries& entries, const std::string& path);

  std::map<Medium, Entries> media_;
};

}  // namespace platform
