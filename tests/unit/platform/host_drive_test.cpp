// The host-directory drive through the interface the kernel uses: which host entry a DOS name
// means, what a listing and a stat report, and that creating, rewriting and renaming never
// reach past a link or over an entry they must not replace.
#include "platform/host_drive_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/dos.h"
#include "platform/host_drive_cache.h"
#include "platform/host_fs_posix.h"

using platform_test::TempDir;
namespace de = platform::dos_error;
using Kind = platform::EntryInfo::Kind;

namespace {

// The entry a name means; a lookup that fails is a test failure of its own.
std::string Lookup(platform::DriveDirectory& dir, const std::string& dos_name,
                   const std::string& typed = "") {
  std::string name;
  EXPECT_EQ(dir.Lookup(dos_name, typed, name), 0) << dos_name;
  return name;
}

// base/drive is the drive, base/outside what it must never reach.
class HostDriveTest : public ::testing::Test {
 protected:
  HostDriveTest() : drive(platform::MakeHostDrive(base / "drive")) {
    base.MakeDir("drive");
    base.Write("outside/SECRET.TXT", "secret");
  }

  std::unique_ptr<platform::DriveDirectory> Root() {
    std::unique_ptr<platform::DriveDirectory> root;
    EXPECT_EQ(drive->OpenRoot(root), 0);
    return root;
  }

  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(symlink(target.c_str(), (base / ("drive/" + rel)).c_str()), 0);
  }

  TempDir base;
  std::unique_ptr<platform::Drive> drive;
};

TEST_F(HostDriveTest, OpenRootNeedsTheDirectory) {
  std::unique_ptr<platform::DriveDirectory> root;
  EXPECT_EQ(platform::MakeHostDrive(base / "none")->OpenRoot(root), de::kPathNotFound);
  base.Write("file", "x");
  EXPECT_EQ(platform::MakeHostDrive(base / "file")->OpenRoot(root), de::kPathNotFound);
  EXPECT_FALSE(drive->IsReadOnlyMedia());
  EXPECT_FALSE(drive->VolumeLabel());  // the drive letter's label applies
}

TEST_F(HostDriveTest, LookupPrefersTheTypedSpellingThenByteOrder) {
  for (const char* name :
       {"readme.txt", "README.TXT", "Mixed.Txt", "mixed.txt", "toolongname.txt"}) {
    base.Write(std::string("drive/") + name, name);
  }
  auto root = Root();
  struct Case {
    const char* dos_name;
    const char* typed;
    const char* want;
  } cases[] = {
      {"README.TXT", "", "README.TXT"},
      {"README.TXT", "readme.txt", "readme.txt"},
      {"README.TXT", "ReadMe.txt", "README.TXT"},  // no such spelling: the upper-case one
      {"MIXED.TXT", "", "Mixed.Txt"},              // first in byte order
      {"MIXED.TXT", "mixed.txt", "mixed.txt"},
      {"TOOLONGN.TXT", "", ""},  // not an 8.3 name on the host: invisible
      {"NONE.TXT", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lookup(*root, c.dos_name, c.typed), c.want) << c.dos_name << " typed " << c.typed;
  }
}

TEST_F(HostDriveTest, ListingGivesDosSpellingsAndKinds) {
  base.Write("drive/File.txt", "12345");
  base.MakeDir("drive/Sub");
  base.Write("drive/not-8.3-name.text", "x");
  Link("File.txt", "LINK.TXT");
  auto root = Root();
  std::vector<platform::ListedEntry> entries;
  ASSERT_EQ(root->List(entries), 0);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].dos_spelling, "File.txt");
  EXPECT_EQ(entries[0].kind, Kind::kFile);
  EXPECT_EQ(entries[1].name, "LINK.TXT");
  EXPECT_EQ(entries[1].kind, Kind::kOther);  // a link: only a Stat tells
  EXPECT_EQ(entries[2].dos_spelling, "Sub");
  EXPECT_EQ(entries[2].kind, Kind::kDirectory);
}

TEST_F(HostDriveTest, StatFollowsLinksOnlyOnTheDrive) {
  base.Write("drive/A.TXT", "12345");
  ASSERT_EQ(link((base / "drive/A.TXT").c_str(), (base / "drive/B.TXT").c_str()), 0);
  Link("A.TXT", "ON.TXT");
  Link(base / "outside/SECRET.TXT", "OFF.TXT");
  Link("GONE.TXT", "DANGLING.TXT");
  auto root = Root();
  platform::EntryInfo a, b, info;
  ASSERT_TRUE(root->Stat("A.TXT", false, a));
  EXPECT_EQ(a.kind, Kind::kFile);
  EXPECT_FALSE(a.link);
  EXPECT_TRUE(a.writable);
  EXPECT_EQ(a.size_bytes, 5u);
  EXPECT_EQ(a.names, 2u);
  ASSERT_TRUE(root->Stat("B.TXT", true, b));
  EXPECT_EQ(a.identity, b.identity);

  ASSERT_TRUE(root->Stat("ON.TXT", false, info));
  EXPECT_TRUE(info.link);
  EXPECT_EQ(info.kind, Kind::kOther);
  ASSERT_TRUE(root->Stat("ON.TXT", true, info));
  EXPECT_TRUE(info.link);
  EXPECT_EQ(info.kind, Kind::kFile);
  EXPECT_EQ(info.identity, a.identity);

  for (const char* name : {"OFF.TXT", "DANGLING.TXT"}) {
    EXPECT_TRUE(root->Stat(name, false, info)) << name;  // the entry itself is there
    EXPECT_FALSE(root->Stat(name, true, info)) << name;  // what it leads to is not
  }
  EXPECT_FALSE(root->Stat("NONE.TXT", false, info));
}

TEST_F(HostDriveTest, CreatingAndRewritingNeverGoThroughALink) {
  base.Write("drive/OLD.TXT", "old bytes");
  base.Write("drive/RO.TXT", "ro");
  base.ReadOnly("drive/RO.TXT");
  base.MakeDir("drive/DIR");
  Link(base / "outside/SECRET.TXT", "OFF.TXT");
  Link(base / "outside/NEW.TXT", "DANGLING.TXT");
  auto root = Root();
  std::unique_ptr<platform::DriveFile> file;
  EXPECT_EQ(root->CreateNew("OLD.TXT", 0, file), de::kFileExists);
  EXPECT_EQ(root->CreateNew("DANGLING.TXT", 0, file), de::kFileExists);
  EXPECT_FALSE(base.Exists("outside/NEW.TXT"));
  ASSERT_EQ(root->CreateNew("NEW.TXT", 0, file), 0);
  EXPECT_EQ(file->SizeBytes(), 0u);
  EXPECT_TRUE(base.Exists("drive/NEW.TXT"));

  uint64_t freed = 0;
  for (const char* name : {"OFF.TXT", "RO.TXT", "DIR"}) {
    EXPECT_EQ(root->Rewrite(name, 0, file, freed), de::kAccessDenied) << name;
  }
  EXPECT_EQ(base.Read("outside/SECRET.TXT"), "secret");
  EXPECT_EQ(base.Read("drive/RO.TXT"), "ro");
  ASSERT_EQ(root->Rewrite("OLD.TXT", platform::attr::kReadOnly, file, freed), 0);
  EXPECT_EQ(freed, 9u);
  EXPECT_EQ(base.Read("drive/OLD.TXT"), "");
  platform::EntryInfo info;
  ASSERT_TRUE(root->Stat("OLD.TXT", false, info));
  EXPECT_FALSE(info.writable);  // the new attributes, read-only included
}

TEST_F(HostDriveTest, RenameReplacesOnlyWhenAsked) {
  base.Write("drive/A.TXT", "a");
  base.Write("drive/B.TXT", "b");
  base.MakeDir("drive/SUB");
  auto root = Root();
  std::unique_ptr<platform::DriveDirectory> sub;
  ASSERT_EQ(root->OpenDirectory(Lookup(*root, "SUB", ""), sub), 0);
  EXPECT_EQ(root->Rename("A.TXT", *root, "", "B.TXT", false), de::kAccessDenied);
  EXPECT_EQ(base.Read("drive/A.TXT"), "a");
  EXPECT_EQ(base.Read("drive/B.TXT"), "b");
  ASSERT_EQ(root->Rename("A.TXT", *sub, "", "MOVED.TXT", false), 0);
  EXPECT_EQ(base.Read("drive/SUB/MOVED.TXT"), "a");
  ASSERT_EQ(sub->Rename("MOVED.TXT", *root, "B.TXT", "B.TXT", true), 0);
  EXPECT_EQ(base.Read("drive/B.TXT"), "a");
  EXPECT_FALSE(base.Exists("drive/SUB/MOVED.TXT"));
}

// The drive remembers what a directory's names fold to; every change, ours or the host's, must
// show in the next lookup. Each step waits until the directory's last change lies before the
// clock's current tick, so the listing read is one the drive keeps.
TEST_F(HostDriveTest, LookupSeesEveryChangeOfTheDirectory) {
  base.MakeDir("drive/SUB");
  auto settle = [&] {
    for (int i = 0; i < 1000; ++i) {
      timespec now{};
      clock_gettime(CLOCK_REALTIME_COARSE, &now);
      struct stat st {};
      ASSERT_EQ(stat((base / "drive").c_str(), &st), 0);
      auto before = [&](const timespec& t) {
        return t.tv_sec < now.tv_sec || (t.tv_sec == now.tv_sec && t.tv_nsec < now.tv_nsec);
      };
      if (before(st.st_mtim) && before(st.st_ctim)) return;
      usleep(1000);
    }
  };
  enum class Act {
    kNone,
    kHostCreate,
    kHostRemove,
    kHostRename,
    kHostMkdir,
    kCreate,
    kUnlink,
    kRename,
    kMoveToSub,
    kMkdir,
    kRmdir
  };
  struct Step {
    Act act;
    const char* a;
    const char* b;
    const char* lookup;
    const char* want;
  } steps[] = {
      {Act::kNone, "", "", "NOTE.TXT", ""},
      {Act::kHostCreate, "note.txt", "", "NOTE.TXT", "note.txt"},
      {Act::kHostRemove, "note.txt", "", "NOTE.TXT", ""},
      {Act::kHostCreate, "old.txt", "", "OLD.TXT", "old.txt"},
      {Act::kHostRename, "old.txt", "new.txt", "OLD.TXT", ""},
      {Act::kNone, "", "", "NEW.TXT", "new.txt"},
      {Act::kHostCreate, "New.txt", "", "NEW.TXT", "New.txt"},  // first in byte order
      {Act::kCreate, "ADDED.TXT", "", "NEW.TXT", "New.txt"},
      {Act::kUnlink, "New.txt", "", "NEW.TXT", "new.txt"},
      {Act::kUnlink, "new.txt", "", "NEW.TXT", ""},
      {Act::kHostMkdir, "dir1", "", "DIR1", "dir1"},
      {Act::kRmdir, "dir1", "", "DIR1", ""},
      {Act::kMkdir, "MADE", "", "MADE", "MADE"},
      {Act::kHostCreate, "a.txt", "", "A.TXT", "a.txt"},
      {Act::kRename, "a.txt", "B.TXT", "A.TXT", ""},
      {Act::kNone, "", "", "B.TXT", "B.TXT"},
      {Act::kHostCreate, "c.txt", "", "C.TXT", "c.txt"},
      {Act::kMoveToSub, "c.txt", "C.TXT", "C.TXT", ""},
  };
  auto root = Root();
  std::unique_ptr<platform::DriveDirectory> sub;
  ASSERT_EQ(root->OpenDirectory("SUB", sub), 0);
  for (const Step& step : steps) {
    std::string a = std::string("drive/") + step.a;
    std::unique_ptr<platform::DriveFile> file;
    switch (step.act) {
      case Act::kNone:
        break;
      case Act::kHostCreate:
        base.Write(a, "x");
        break;
      case Act::kHostRemove:
        ASSERT_EQ(unlink((base / a).c_str()), 0);
        break;
      case Act::kHostRename:
        ASSERT_EQ(rename((base / a).c_str(), (base / (std::string("drive/") + step.b)).c_str()), 0);
        break;
      case Act::kHostMkdir:
        base.MakeDir(a);
        break;
      case Act::kCreate:
        ASSERT_EQ(root->CreateNew(step.a, 0, file), 0);
        break;
      case Act::kUnlink:
        ASSERT_EQ(root->Unlink(step.a), 0);
        break;
      case Act::kRename:
        ASSERT_EQ(root->Rename(step.a, *root, "", step.b, false), 0);
        break;
      case Act::kMoveToSub:
        ASSERT_EQ(root->Rename(step.a, *sub, "", step.b, false), 0);
        break;
      case Act::kMkdir:
        ASSERT_EQ(root->MakeDirectory(step.a), 0);
        break;
      case Act::kRmdir:
        ASSERT_EQ(root->RemoveDirectory(step.a), 0);
        break;
    }
    settle();
    EXPECT_EQ(Lookup(*Root(), step.lookup, ""), step.want)
        << step.lookup << " after step " << (&step - steps);
    // Once more from the listing just kept.
    EXPECT_EQ(Lookup(*Root(), step.lookup, ""), step.want)
        << step.lookup << " again after step " << (&step - steps);
  }
  EXPECT_EQ(Lookup(*sub, "C.TXT", ""), "C.TXT");
}

// A directory being filled, and one too big for the old limit of a kept listing: the listing
// is kept while our own changes go on, yet a host change made in the same clock tick as ours,
// with no time for the directory's stamp to move, still shows in the very next lookup.
TEST_F(HostDriveTest, KeptListingSeesTheHostsChangesAtOnce) {
  for (int existing : {0, 9000}) {
    SCOPED_TRACE(existing);
    const std::string name = "D" + std::to_string(existing);
    const std::string dir = "drive/" + name;
    base.MakeDir(dir);
    for (int i = 0; i < existing; ++i) base.Write(dir + "/e" + std::to_string(i) + ".txt", "");
    // Every DOS operation starts at the root, as the kernel's do: that is where what the host
    // changed meanwhile is caught. The directory itself comes from what the drive keeps.
    std::unique_ptr<platform::DriveDirectory> root, opened;
    auto sub = [&]() -> platform::DriveDirectory& {
      root = Root();
      EXPECT_EQ(root->OpenDirectory(name, opened), 0);
      return *opened;
    };
    if (existing) {
      EXPECT_EQ(Lookup(sub(), "E8999.TXT", ""), "e8999.txt");
    }
    for (int i = 0; i < 20; ++i) {
      const std::string n = std::to_string(i);
      std::unique_ptr<platform::DriveFile> file;
      EXPECT_EQ(Lookup(sub(), "F" + n + ".TXT", ""), "");
      ASSERT_EQ(sub().CreateNew("F" + n + ".TXT", 0, file), 0);
      EXPECT_EQ(Lookup(sub(), "F" + n + ".TXT", ""), "F" + n + ".TXT");
      switch (i % 4) {
        case 0:
          base.Write(dir + "/h" + n + ".txt", "x");
          EXPECT_EQ(Lookup(sub(), "H" + n + ".TXT", ""), "h" + n + ".txt");
          break;
        case 1:  // a spelling that sorts first: the stamp need not change
          base.Write(dir + "/F" + n + ".txT", "x");
          EXPECT_EQ(Lookup(sub(), "F" + n + ".TXT", ""), "F" + n + ".TXT");
          ASSERT_EQ(unlink((base / (dir + "/F" + n + ".TXT")).c_str()), 0);
          EXPECT_EQ(Lookup(sub(), "F" + n + ".TXT", ""), "F" + n + ".txT");
          break;
        case 2:
          ASSERT_EQ(rename((base / (dir + "/F" + n + ".TXT")).c_str(),
                           (base / (dir + "/g" + n + ".txt")).c_str()),
                    0);
          EXPECT_EQ(Lookup(sub(), "G" + n + ".TXT", ""), "g" + n + ".txt");
          break;
        case 3:
          if (existing) {
            ASSERT_EQ(unlink((base / (dir + "/e" + n + ".txt")).c_str()), 0);
            EXPECT_EQ(Lookup(sub(), "E" + n + ".TXT", ""), "");
          }
          break;
      }
    }
  }
}

// Only where every change passes through this machine's kernel does a watch hear of all of
// them; on a network or FUSE file system the drive keeps nothing on a watch's word.
TEST(HostDriveWatches, OnlyLocalFileSystemsAreWatched) {
  const struct {
    uint32_t magic;
    bool watched;
  } cases[] = {
      {0xEF53, true},       // ext2, ext3, ext4
      {0x58465342, true},   // xfs
      {0x9123683E, true},   // btrfs
      {0x01021994, true},   // tmpfs
      {0x794c7630, true},   // overlay
      {0x2fc12fc1, true},   // zfs
      {0x6969, false},      // nfs
      {0xFF534D42, false},  // cifs
      {0xFE534D42, false},  // smb2
      {0x65735546, false},  // fuse
      {0x01021997, false},  // 9p
      {0x786f4256, false},  // vboxsf
      {0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::WatchSeesEveryChange(c.magic), c.watched) << std::hex << c.magic;
  }
}

// Names the drive added to a kept listing count in the budget of kept names, so that dropping
// that listing gives back what it held: other listings stay kept (no directory is read again).
TEST_F(HostDriveTest, ADroppedListingGivesBackTheNamesTheDriveAddedToIt) {
  for (const char* dir : {"drive/BIG", "drive/A", "drive/B"}) base.MakeDir(dir);
  std::unique_ptr<platform::DriveDirectory> root, dir;
  auto in = [&](const std::string& name) {
    root = Root();
    EXPECT_EQ(root->OpenDirectory(name, dir), 0);
    return dir.get();
  };
  for (int i = 0; i < 10; ++i) {
    const std::string n = "F" + std::to_string(i) + ".TXT";
    std::unique_ptr<platform::DriveFile> file;
    EXPECT_EQ(Lookup(*in("BIG"), n), "");
    ASSERT_EQ(in("BIG")->CreateNew(n, 0, file), 0);
  }
  base.Write("drive/BIG/other.txt", "");  // someone else's: the listing of BIG goes
  EXPECT_EQ(Lookup(*in("A"), "NONE.TXT"), "");
  EXPECT_EQ(Lookup(*in("B"), "NONE.TXT"), "");
  // A's listing is still kept: no directory read is needed to answer.
  platform::host_fs::SetFaultInjection([](platform::host_fs::HostCall call) {
    return call == platform::host_fs::HostCall::kReadDirectory ? EIO : 0;
  });
  std::string name;
  EXPECT_EQ(in("A")->Lookup("NONE.TXT", "", name), 0);
  platform::host_fs::SetFaultInjection(nullptr);
}

// The drive keeps the directories it walks open from one operation to the next. Whatever the
// host does to a kept directory or one above it between two operations, the next one goes
// where the path leads now: a directory moved off the drive is never written through.
TEST_F(HostDriveTest, AKeptDirectoryIsLetGoWhenTheHostChangesItsPlace) {
  const std::filesystem::path drive_dir = base / "drive";
  const struct Case {
    const char* what;
    std::function<void()> change;
    int create;  // what creating A\B\NEW.TXT answers afterwards (-1: the walk fails)
  } cases[] = {
      {"B moved off the drive, a new B made",
       [&] {
         std::filesystem::rename(drive_dir / "A/B", base / "outside/B");
         base.MakeDir("drive/A/B");
       },
       0},
      {"A moved off the drive, a new A/B made",
       [&] {
         std::filesystem::rename(drive_dir / "A", base / "outside/B");
         base.MakeDir("drive/A/B");
       },
       0},
      {"B moved off the drive, a link to it in its place",
       [&] {
         std::filesystem::rename(drive_dir / "A/B", base / "outside/B");
         Link(base / "outside/B", "A/B");
       },
       -1},
      {"B removed and made again",
       [&] {
         std::filesystem::remove_all(drive_dir / "A/B");
         base.MakeDir("drive/A/B");
       },
       0},
      {"B renamed on the drive, a new B made",
       [&] {
         std::filesystem::rename(drive_dir / "A/B", drive_dir / "A/C");
         base.MakeDir("drive/A/B");
       },
       0},
      {"B made read-only", [&] { chmod((drive_dir / "A/B").c_str(), 0555); }, de::kAccessDenied},
  };
  for (const bool shortcut : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (shortcut ? ", walked by the shortcut" : ""));
      std::filesystem::remove_all(drive_dir / "A");
      std::filesystem::remove_all(base / "outside/B");
      base.MakeDir("drive/A/B");
      // A walk from the root, as every DOS operation makes: by the shortcut where it answers.
      auto create = [&](const std::string& name) {
        const std::vector<std::string> path = {"A", "B"};
        std::unique_ptr<platform::DriveDirectory> dir = Root();
        for (size_t i = 0; i < path.size(); ++i) {
          std::unique_ptr<platform::DriveDirectory> next;
          if (size_t opened =
                  shortcut ? dir->OpenDirectories(path, i, path.size() - i, next, nullptr) : 0) {
            dir = std::move(next);
            i += opened - 1;
            continue;
          }
          std::string host;
          if (dir->Lookup(path[i], path[i], host) || host.empty() || dir->OpenDirectory(host, next))
            return -1;
          dir = std::move(next);
        }
        std::unique_ptr<platform::DriveFile> file;
        EXPECT_EQ(Lookup(*dir, name, name), "");
        return dir->CreateNew(name, 0, file);
      };
      ASSERT_EQ(create("OLD.TXT"), 0);
      if (shortcut) {
        std::unique_ptr<platform::DriveDirectory> kept;
        EXPECT_EQ(Root()->OpenDirectories({"A", "B"}, 0, 2, kept, nullptr), 2u);  // both kept
      }
      c.change();
      EXPECT_EQ(create("NEW.TXT"), c.create);
      EXPECT_FALSE(base.Exists("outside/B/NEW.TXT"));
      EXPECT_EQ(base.Exists("drive/A/B/NEW.TXT"), c.create == 0);
      chmod((drive_dir / "A/B").c_str(), 0755);
    }
  EXPECT_EQ(base.Read("outside/SECRET.TXT"), "secret");
}

// A DOS date and time set through a file is local time as mktime takes it, in a zone with
// summer time too: days in a row (converted by arithmetic once the offset is known), both
// changes of the offset, the hour that does not exist and the one that comes twice.
TEST_F(HostDriveTest, DatesSetAreLocalTimeAsMktimeSaysAcrossOffsetChanges) {
  const char* old_zone = getenv("TZ");
  const std::string kept = old_zone ? old_zone : "";
  for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"}) {
    setenv("TZ", zone, 1);
    tzset();
    struct When {
      int year, month, day, hour, minute;
    };
    std::vector<When> whens;
    for (int day = 1; day <= 28; ++day) whens.push_back({2024, 3, day, 12, 30});
    for (int day = 25; day <= 31; ++day) {
      for (int hour : {0, 1, 2, 3, 4, 23}) whens.push_back({2024, 3, day, hour, 30});
      for (int hour : {0, 1, 2, 3, 4, 23}) whens.push_back({2024, 10, day, hour, 30});
    }
    for (int hour = 0; hour < 4; ++hour) whens.push_back({2024, 11, 3, hour, 30});
    whens.push_back({1980, 1, 1, 0, 0});
    whens.push_back({2107, 12, 31, 23, 58});
    auto root = Root();
    for (const When& w : whens) {
      const auto date = static_cast<uint16_t>(((w.year - 1980) << 9) | (w.month << 5) | w.day);
      const auto time = static_cast<uint16_t>((w.hour << 11) | (w.minute << 5));
      std::unique_ptr<platform::DriveFile> file;
      ASSERT_EQ(root->CreateNew("T.DAT", 0, file), 0);
      ASSERT_EQ(file->SetDateTime(date, time), 0);
      file->Finish(true);
      file.reset();
      tm local{};
      local.tm_year = w.year - 1900;
      local.tm_mon = w.month - 1;
      local.tm_mday = w.day;
      local.tm_hour = w.hour;
      local.tm_min = w.minute;
      local.tm_isdst = -1;
      struct stat st {};
      ASSERT_EQ(stat((base / "drive/T.DAT").c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, mktime(&local))
          << zone << " " << w.year << "-" << w.month << "-" << w.day << " " << w.hour;
      ASSERT_EQ(root->Unlink("T.DAT"), 0);
    }
  }
  if (old_zone) {
    setenv("TZ", kept.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(HostDriveTest, FilesReadAndWriteAtTheKernelsPositions) {
  auto root = Root();
  std::unique_ptr<platform::DriveFile> file;
  ASSERT_EQ(root->CreateNew("F.BIN", 0, file), 0);
  uint32_t done = 0;
  ASSERT_EQ(file->Write(3, "abc", 3, done), 0);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(file->SizeBytes(), 6u);
  char buffer[8] = {};
  ASSERT_EQ(file->Read(2, buffer, 8, done), 0);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buffer, 4), std::string("\0abc", 4));
  ASSERT_EQ(file->Truncate(4), 0);
  EXPECT_EQ(file->SizeBytes(), 4u);

  // A date set through the file outlives the writes after it.
  const uint16_t date = (10 << 9) | (6 << 5) | 15, time = (12 << 11) | (30 << 5);
  ASSERT_EQ(file->SetDateTime(date, time), 0);
  ASSERT_EQ(file->Write(0, "x", 1, done), 0);
  file->Finish(true);
  file.reset();
  platform::EntryInfo info;
  ASSERT_TRUE(root->Stat("F.BIN", false, info));
  EXPECT_EQ(info.date, date);
  EXPECT_EQ(info.time, time);
}

// A handle that only reads keeps the size its open saw, as DOS does, yet a read still gets
// whatever lies in the file: a short read ends a read only at the end the handle knows of.
TEST_F(HostDriveTest, ReadOnlyHandleKeepsItsSizeAndReadsAllThereIs) {
  base.Write("drive/GROWS.TXT", "0123456789");
  auto root = Root();
  std::unique_ptr<platform::DriveFile> file;
  ASSERT_EQ(root->Open("GROWS.TXT", platform::open_mode::kRead, file), 0);
  base.Write("drive/GROWS.TXT", "0123456789abcdef");  // the same file, grown from outside
  EXPECT_EQ(file->SizeBytes(), 10u);
  char buffer[32] = {};
  uint32_t done = 0;
  ASSERT_EQ(file->Read(4, buffer, sizeof buffer, done), 0);
  EXPECT_EQ(std::string(buffer, done), "456789abcdef");
  ASSERT_EQ(file->Read(16, buffer, sizeof buffer, done), 0);
  EXPECT_EQ(done, 0u);
}

}  // namespace
