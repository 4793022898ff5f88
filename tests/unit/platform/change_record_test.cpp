// The change record judges each entry against what was there before the run, whatever came
// in between: sequences of kernel reports and the counts they leave.
#include "platform/change_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Kind = platform::DosChange::Kind;

// Builds one report as the kernel would send it, for a path on drive C. The source path matters to
// renames and replacements; existed says the target was already there when the operation ran,
// which turns a create or a replace into a replaced file instead of a new one.
platform::DosChange Change(Kind kind, const char* path, const char* from = "",
                           bool existed = false) {
  platform::DosChange change;
  change.kind = kind;
  // Drives count from zero here: 2 is C, and 0 is A in the diskette test below.
  change.drive0 = 2;
  change.path = path;
  change.from = from;
  change.existed = existed;
  return change;
}

// The counts are net results, not a tally of reports. A rename of A to B counts one file deleted
// and one created, while a delete followed by a create of the same name counts one replacement,
// although that create reports existed as false.
TEST(ChangeRecord, CountsWhatEachEntryBecameSinceBeforeTheRun) {
  const struct Case {
    const char* what;
    std::vector<platform::DosChange> changes;
    // created, replaced, changed, deleted, directories created, directories removed
    std::vector<int> want;
  } cases[] = {
      {"a new file, its date set",
       {Change(Kind::kCreate, "C:\\A"), Change(Kind::kDateTime, "C:\\A")},
       {1, 0, 0, 0, 0, 0}},
      {"an existing file cut and rewritten",
       {Change(Kind::kCreate, "C:\\A", "", true)},
       {0, 1, 0, 0, 0, 0}},
      {"a temporary file put over a user's file",
       {Change(Kind::kCreate, "C:\\TEMP.$$$"),
        Change(Kind::kReplace, "C:\\A", "C:\\TEMP.$$$", true)},
       {0, 1, 0, 0, 0, 0}},
      {"a temporary file put onto a new name",
       {Change(Kind::kCreate, "C:\\TEMP.$$$"), Change(Kind::kReplace, "C:\\A", "C:\\TEMP.$$$")},
       {1, 0, 0, 0, 0, 0}},
      {"a user's file renamed", {Change(Kind::kRename, "C:\\B", "C:\\A")}, {1, 0, 0, 1, 0, 0}},
      {"a user's file deleted, then one of that name made",
       {Change(Kind::kDelete, "C:\\A"), Change(Kind::kCreate, "C:\\A")},
       {0, 1, 0, 0, 0, 0}},
      {"made and deleted again",
       {Change(Kind::kMakeDir, "C:\\D"), Change(Kind::kCreate, "C:\\D\\A"),
        Change(Kind::kDelete, "C:\\D\\A"), Change(Kind::kRemoveDir, "C:\\D")},
       {0, 0, 0, 0, 0, 0}},
      {"a user's file written into, its attributes set",
       {Change(Kind::kWrite, "C:\\A"), Change(Kind::kAttributes, "C:\\A"),
        Change(Kind::kAttributes, "C:\\B")},
       {0, 0, 2, 0, 0, 0}},
      {"a new file deleted while open, then dated through its handle",
       {Change(Kind::kCreate, "C:\\A"), Change(Kind::kDelete, "C:\\A"),
        Change(Kind::kDateTime, "C:\\A")},
       {0, 0, 1, 0, 0, 0}},
      {"a user's directory removed", {Change(Kind::kRemoveDir, "C:\\D")}, {0, 0, 0, 0, 0, 1}},
      {"a diskette change is no change", {Change(Kind::kDiskette, "")}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& cs : cases) {
    platform::ChangeRecord record;
    for (const auto& change : cs.changes) record.Add(change);
    const auto counts = record.CountsByMedium();
    // Six zeros stand for a record with nothing to count, so a case whose changes cancel out may
    // leave the map empty and still compare equal.
    std::vector<int> got(6, 0);
    if (!counts.empty()) {
      // The reports of a case share one drive and medium, so more than one group would make
      // begin() pick an arbitrary part of the counts.
      ASSERT_EQ(counts.size(), 1u) << cs.what;
      const auto& c = counts.begin()->second;
      got = {c.files_created, c.files_replaced,      c.files_changed,
             c.files_deleted, c.directories_created, c.directories_removed};
    }
    EXPECT_EQ(got, cs.want) << cs.what;
  }
}

TEST(ChangeRecord, KeepsEachDisketteApart) {
  platform::ChangeRecord record;
  auto change = Change(Kind::kCreate, "A:\\X");
  change.drive0 = 0;
  record.Add(change);
  // Path and drive stay the same and the medium alone differs. Were entries kept by path only, the
  // second create would fall into the first and one group would remain.
  change.medium = 1;
  record.Add(change);
  EXPECT_EQ(record.CountsByMedium().size(), 2u);
}

}  // namespace
