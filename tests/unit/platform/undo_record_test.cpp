// The undo record through the kernel: the guard is asked before each change with where it
// falls on the host, a refusal changes nothing, every kind of change is taken back to the byte
// and the nanosecond; and the unified diff --dry-run prints.
#include "platform/undo_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/host_drive_posix.h"
#include "unit/platform/fixture.h"

namespace {

using platform_test::TempDir;
namespace de = platform::dos_error;

// Every entry below `root`: kind, mode, modification time and bytes.
std::string Tree(const std::string& root) {
  std::string out;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    paths.push_back(entry.path());
  }
  // The iterator yields what is below the root but not the root itself, whose modification time
  // also moves when an entry is made or removed directly in it.
  paths.push_back(root);
  // Directory iteration has no fixed order, so two calls could list the same tree differently;
  // sorting makes the results comparable as strings.
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    struct stat st {};
    // lstat describes a link and not its target, so a link that had been replaced by a plain file
    // would show up as a changed mode.
    lstat(path.c_str(), &st);
    // Nanoseconds are printed without leading zeros: 7 s and 5 ns reads "7.5". That serves a
    // comparison for equality, but it is no decimal time.
    out += path.string() + " " + std::to_string(st.st_mode) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    // Since the mode comes from lstat, bytes are read from regular files and not through links; a
    // target on the drive is listed under its own path.
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      out += " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    out += "\n";
  }
  return out;
}

// The host folder is "Games" while the DOS paths say GAMES, so the wanted lines also show that the
// site carries the host's own spelling, relative to the drive's root.
TEST(UndoRecord, GuardIsAskedBeforeEachChangeAndItsRefusalChangesNothing) {
  TempDir c;
  c.Write("Games/OLD.TXT", "old");
  platform::Dos dos;
  dos.MapFixedDisk('C', platform::MakeHostDrive(c.path()));
  std::vector<std::string> asked;
  int observed = 0;
  dos.SetChangeObserver([&](const platform::DosChange&) { ++observed; });
  // Each question is noted as the DOS path, the host entry, " new" if the entry would come into
  // being, and the source of a rename. The returned code is what the DOS call must hand back to
  // its caller.
  dos.SetChangeGuard([&](const platform::DosChange& change, const platform::DosChangeSite& site) {
    asked.push_back(change.path + " " + site.entry + (site.entry_new ? " new" : "") +
                    (site.from.empty() ? "" : " from " + site.from));
    return de::kCriticalError;
  });
  const std::string before = Tree(c.path());
  int handle = 0;
  EXPECT_EQ(dos.MakeDir("C:\\GAMES\\SUB"), de::kCriticalError);
  EXPECT_EQ(dos.Create("C:\\GAMES\\NEW.TXT", 0, handle), de::kCriticalError);
  EXPECT_EQ(dos.Create("C:\\GAMES\\OLD.TXT", 0, handle), de::kCriticalError);
  EXPECT_EQ(dos.DeleteFile("C:\\GAMES\\OLD.TXT"), de::kCriticalError);
  // A rename is asked about once, under its new name; the old name arrives in site.from.
  EXPECT_EQ(dos.RenameFile("C:\\GAMES\\OLD.TXT", "C:\\GAMES\\NEW.TXT"), de::kCriticalError);
  EXPECT_EQ(dos.SetAttributes("C:\\GAMES\\OLD.TXT", platform::attr::kReadOnly), de::kCriticalError);
  // Opening an existing file changes nothing, so it succeeds under a guard that refuses
  // everything, and it adds no line to the eight wanted below. Close behaves the same way.
  ASSERT_EQ(dos.Open("C:\\GAMES\\OLD.TXT", platform::open_mode::kReadWrite, handle), 0);
  uint32_t done = 0;
  EXPECT_EQ(dos.Write(handle, "x", 1, done), de::kCriticalError);
  // A packed DOS date keeps the year since 1980 from bit 9, the month from bit 5 and the day
  // below: 0x21 is (0 << 9) | (1 << 5) | 1, the first of January 1980.
  EXPECT_EQ(dos.SetFileDateTime(handle, 0x21, 0), de::kCriticalError);
  EXPECT_EQ(dos.Close(handle), 0);
  EXPECT_EQ(Tree(c.path()), before);
  // The observer hears of changes that were made, so refused ones must not reach it.
  EXPECT_EQ(observed, 0);
  const std::vector<std::string> want = {
      "C:\\GAMES\\SUB Games/SUB new",
      "C:\\GAMES\\NEW.TXT Games/NEW.TXT new",
      "C:\\GAMES\\OLD.TXT Games/OLD.TXT",
      "C:\\GAMES\\OLD.TXT Games/OLD.TXT",
      "C:\\GAMES\\NEW.TXT Games/NEW.TXT new from Games/OLD.TXT",
      "C:\\GAMES\\OLD.TXT Games/OLD.TXT",
      "C:\\GAMES\\OLD.TXT Games/OLD.TXT",
      "C:\\GAMES\\OLD.TXT Games/OLD.TXT",
  };
  EXPECT_EQ(asked, want);
}

TEST(UndoRecord, EveryKindOfChangeIsTakenBack) {
  TempDir c, state;
  c.Write("KEEP/EDIT.TXT", "edit me");
  c.Write("KEEP/DATE.TXT", "dated");
  c.Write("KEEP/RO.TXT", "attributes");
  c.Write("KEEP/GONE.TXT", "deleted");
  c.Write("KEEP/MOVED.TXT", "renamed");
  c.Write("KEEP/CUT.TXT", "cut to nothing");
  c.Write("KEEP/TARGET.TXT", "written through a link");
  // The target is relative to the link's folder. Writing through VIA.TXT must change TARGET.TXT,
  // and undo must bring back those bytes while VIA.TXT remains a link.
  std::filesystem::create_symlink("TARGET.TXT", c / "KEEP/VIA.TXT");
  c.Write("EMPTY/.placeholder", "");
  // Writing the placeholder makes the folder; removing it leaves the folder empty, as RemoveDir
  // needs it further down.
  std::filesystem::remove(c / "EMPTY/.placeholder");
  // A time about 41 days back cannot be mistaken for the time of the run or of the undo, so the
  // old stamp has to come from the record.
  std::filesystem::last_write_time(
      c / "KEEP/EDIT.TXT",
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(1000));
  const std::string before = Tree(c.path());
  const std::string record = state / "record";
  {
    // Declared before dos and so destroyed after it: the guard and the observer held by dos refer
    // to this recorder.
    platform::UndoRecorder recorder(record, "TEST");
    platform::Dos dos;
    dos.MapFixedDisk('C', platform::MakeHostDrive(c.path()));
    // The recorder works in two halves: Before saves what is needed and may refuse through its
    // return value, After hears that the change was made.
    dos.SetChangeGuard([&](const platform::DosChange& change, const platform::DosChangeSite& site) {
      return recorder.Before(change, site);
    });
    dos.SetChangeObserver([&](const platform::DosChange& change) { recorder.After(change); });
    int handle = 0;
    uint32_t done = 0;
    ASSERT_EQ(dos.Open("C:\\KEEP\\EDIT.TXT", platform::open_mode::kReadWrite, handle), 0);
    ASSERT_EQ(dos.Write(handle, "EDITED", 6, done), 0);
    ASSERT_EQ(dos.Close(handle), 0);
    ASSERT_EQ(dos.Open("C:\\KEEP\\VIA.TXT", platform::open_mode::kWrite, handle), 0);
    ASSERT_EQ(dos.Write(handle, "WRITTEN", 7, done), 0);
    ASSERT_EQ(dos.Close(handle), 0);
    ASSERT_EQ(dos.Open("C:\\KEEP\\DATE.TXT", platform::open_mode::kRead, handle), 0);
    // Year 14 counts from 1980, so this is the first of January 1994 at midnight. The handle was
    // opened for reading, and setting the date must still count as a change.
    ASSERT_EQ(dos.SetFileDateTime(handle, (14 << 9) | (1 << 5) | 1, 0), 0);
    ASSERT_EQ(dos.Close(handle), 0);
    ASSERT_EQ(
        dos.SetAttributes("C:\\KEEP\\RO.TXT", platform::attr::kReadOnly | platform::attr::kHidden),
        0);
    ASSERT_EQ(dos.DeleteFile("C:\\KEEP\\GONE.TXT"), 0);
    ASSERT_EQ(dos.RenameFile("C:\\KEEP\\MOVED.TXT", "C:\\KEEP\\THERE.TXT"), 0);
    // Create on an existing file cuts it to nothing, so the old bytes must be in the record before
    // the call goes through.
    ASSERT_EQ(dos.Create("C:\\KEEP\\CUT.TXT", 0, handle), 0);
    ASSERT_EQ(dos.Close(handle), 0);
    ASSERT_EQ(dos.RemoveDir("C:\\EMPTY"), 0);
    ASSERT_EQ(dos.MakeDir("C:\\NEW"), 0);
    ASSERT_EQ(dos.Create("C:\\NEW\\FILE.TXT", 0, handle), 0);
    ASSERT_EQ(dos.Write(handle, "new", 3, done), 0);
    ASSERT_EQ(dos.Close(handle), 0);
    ASSERT_TRUE(recorder.Finish()) << recorder.error();
    // The ten are the writes to EDIT.TXT and TARGET.TXT, the date, the attributes, the deletion,
    // the rename, the cut, the removed folder, the new folder and the new file.
    EXPECT_EQ(recorder.change_count(), 10);  // a new file's writes are no change of their own
  }
  // Without this check the test would pass even if none of the calls above had touched the disk.
  ASSERT_NE(Tree(c.path()), before);
  platform::UndoReport report = platform::UndoFromRecord(record, {});
  EXPECT_EQ(report.error, "");
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(report.left.empty()) << report.left.front();
  EXPECT_EQ(Tree(c.path()), before);
  // Taken back once more: nothing to do, nothing left.
  report = platform::UndoFromRecord(record, {});
  EXPECT_TRUE(report.left.empty() && report.error.empty());
  EXPECT_EQ(report.restored, 0);
  EXPECT_EQ(Tree(c.path()), before);
  EXPECT_TRUE(platform::ReadUndoRecordInfo(record).undone);
}

TEST(UndoRecord, ARecordThatCannotBeWrittenRefusesTheChange) {
  TempDir c, state;
  // A file inside "record" makes the recorder's own path a folder that is already in use.
  state.Write("record/something", "not empty");
  platform::UndoRecorder recorder(state / "record", "TEST");
  platform::Dos dos;
  dos.MapFixedDisk('C', platform::MakeHostDrive(c.path()));
  dos.SetChangeGuard([&](const platform::DosChange& change, const platform::DosChangeSite& site) {
    return recorder.Before(change, site);
  });
  // The failure surfaces at the first change: Before returns the critical error, and the folder is
  // not made.
  EXPECT_EQ(dos.MakeDir("C:\\NEW"), de::kCriticalError);
  EXPECT_EQ(dos.LastCriticalReason(), "the undo record cannot be written");
  EXPECT_FALSE(std::filesystem::exists(c / "NEW"));
  EXPECT_NE(recorder.error().find("cannot make the undo record"), std::string::npos);
}

TEST(UndoRecord, ALinkOffTheDriveIsTheDrivesToRefuseAndSpoilsNoLaterChange) {
  TempDir c, state, outside;
  outside.Write("SECRET.TXT", "outside");
  // The link lies on drive C: but its target does not, so Create would cut a file outside the
  // drive if it were followed.
  std::filesystem::create_symlink(outside / "SECRET.TXT", c / "OUT.TXT");
  platform::UndoRecorder recorder(state / "record", "TEST");
  platform::Dos dos;
  dos.MapFixedDisk('C', platform::MakeHostDrive(c.path()));
  dos.SetChangeGuard([&](const platform::DosChange& change, const platform::DosChangeSite& site) {
    return recorder.Before(change, site);
  });
  int handle = 0;
  // Access denied is the drive's own answer; a refusal by the recorder would be a critical error,
  // as in the test before.
  EXPECT_EQ(dos.Create("C:\\OUT.TXT", 0, handle), de::kAccessDenied);
  // The refused Create must leave the recorder usable, so the next change goes through and the
  // record can still be finished.
  EXPECT_EQ(dos.MakeDir("C:\\NEW"), 0);
  EXPECT_EQ(recorder.error(), "");
  EXPECT_TRUE(recorder.Finish());
  EXPECT_EQ(outside.Read("SECRET.TXT"), "outside");
}

TEST(UndoRecord, ARunStoppedWhileMakingItsRecordHasNothingToTakeBack) {
  // Killed after the record's folder was made, or while its manifest's first line was being
  // written: nothing changed yet, so undo succeeds and `--undo last` passes it by.
  TempDir state;
  std::filesystem::create_directories(state / "undo/1-EMPTY");
  // The manifest stops within its first line, without a line end.
  state.Write("undo/2-HALF/manifest", "filrun-undo");
  state.Write("undo/3-OTHER/notes", "not a record");
  for (const char* record : {"undo/1-EMPTY", "undo/2-HALF"}) {
    const platform::UndoReport report = platform::UndoFromRecord(state / record, {});
    EXPECT_EQ(report.error, "") << record;
    EXPECT_EQ(report.restored, 0) << record;
  }
  // A folder that holds something else but no manifest is not taken for a record cut short: undo
  // reports an error.
  EXPECT_NE(platform::UndoFromRecord(state / "undo/3-OTHER", {}).error, "");
  const std::vector<platform::UndoRecordInfo> records = platform::ListUndoRecords(state / "undo");
  // The foreign folder is listed too. ASSERT stops the test here if the list is shorter, before it
  // is indexed.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].undone);
  EXPECT_TRUE(records[1].undone);
}

TEST(UndoRecord, UnifiedDiff) {
  const struct Case {
    const char* what;
    const char* before;
    const char* after;
    const char* want;
  } cases[] = {
      {"the same", "a\nb\n", "a\nb\n", ""},
      {"one line changed, with its context", "1\n2\n3\n4\n5\n6\n7\n8\n9\n",
       "1\n2\n3\n4\nfive\n6\n7\n8\n9\n",
       "--- A\n+++ B\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
      {"a line added at the end without its LF", "a\n", "a\nb",
       "--- A\n+++ B\n@@ -1,1 +1,2 @@\n a\n+b\n\\ No newline at end of file\n"},
      {"two changes far apart are two hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n",
       "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n",
       "--- A\n+++ B\n@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n"
       "+ten\n"},
      {"from nothing", "", "x\n", "--- A\n+++ B\n@@ -0,0 +1,1 @@\n+x\n"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(platform::UnifiedDiff(k.before, k.after, "A", "B"), k.want) << k.what;
  }
}

}  // namespace
