// The DOS layer over temporary host directories: name resolution, sandbox, attributes, free
// space, critical errors, directory search.
#include "platform/dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/host_drive_posix.h"
#include "platform/host_fs_posix.h"

using platform_test::TempDir;
namespace de = platform::dos_error;
namespace at = platform::attr;

namespace {

// Gives each test a DOS layer of its own with an empty host directory as drive C, already
// selected, so that paths without a drive letter land there. A test checks results both through
// DOS and directly on the host through c.
class DosTest : public ::testing::Test {
 protected:
  DosTest() {
    dos.MapFixedDisk('C', platform::MakeHostDrive(c.path()));
    dos.SelectDrive(2);
    // Counting the calls lets a test tell a critical error that was raised from a plain error
    // code; tests that need a fresh count set it to zero.
    dos.SetCriticalErrorHandler([this] { ++critical_calls; });
  }

  // Returns the error of the create, or else that of the write. The handle is given back even when
  // the write fails, since the number of open files is limited.
  int CreateWith(const std::string& path, const std::string& bytes, uint8_t attributes = 0) {
    int h = -1;
    if (int e = dos.Create(path, attributes, h)) return e;
    uint32_t done = 0;
    int e = dos.Write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), done);
    dos.Close(h);
    return e;
  }

  // Any failure to open reads as "<absent>", whatever its code, so tests that care about the
  // reason call Open themselves. At most 1024 bytes are read.
  std::string ReadAll(const std::string& path) {
    int h = -1;
    if (dos.Open(path, platform::open_mode::kRead, h) != 0) return "<absent>";
    std::string out(1024, '\0');
    uint32_t done = 0;
    dos.Read(h, out.data(), 1024, done);
    dos.Close(h);
    out.resize(done);
    return out;
  }

  // Names and attributes of every match, in order.
  std::vector<std::string> Find(const std::string& pattern, uint8_t mask) {
    // The loop stops at the first error of any kind. An empty list can therefore mean no match, a
    // missing directory or a drive that is not ready.
    std::vector<std::string> names;
    platform::DosFindRecord r;
    for (int e = dos.FindFirst(pattern, mask, r); e == 0; e = dos.FindNext(r)) {
      names.push_back(r.Name());
    }
    return names;
  }

  // Members are destroyed in reverse order, so dos goes before the directory it works on is
  // removed.
  TempDir c;
  platform::Dos dos;
  int critical_calls = 0;
};

using Names = std::vector<std::string>;

// Lookups ignore the case of the host's names and leave them as they are, while new entries are
// made in upper case: new\setup.exe inside Games becomes NEW/SETUP.EXE.
TEST_F(DosTest, CaseInsensitiveLookupAndUpperCaseCreation) {
  c.Write("Games/ReadMe.txt", "mixed");
  EXPECT_EQ(ReadAll("C:\\GAMES\\README.TXT"), "mixed");
  EXPECT_EQ(ReadAll("c:\\games\\readme.txt"), "mixed");
  EXPECT_EQ(ReadAll("\\Games\\README.TXTX"), "mixed");  // DOS cuts the extension to 3

  ASSERT_EQ(dos.MakeDir("c:\\games\\new"), 0);
  ASSERT_EQ(CreateWith("c:\\games\\new\\setup.exe", "x"), 0);
  EXPECT_TRUE(c.Exists("Games/NEW/SETUP.EXE"));
  // Creating a name that exists in another case truncates that file, never a second one.
  ASSERT_EQ(CreateWith("C:\\GAMES\\README.TXT", "new"), 0);
  EXPECT_EQ(c.Read("Games/ReadMe.txt"), "new");
  EXPECT_FALSE(c.Exists("Games/README.TXT"));
}

// Two such files can exist together on a host that tells case apart, but DOS can show one name. An
// exact match wins; otherwise the lowest in byte order does, and capitals come before small
// letters, so Readme.txt beats readme.txt.
TEST_F(DosTest, SeveralHostSpellingsOfOneName) {
  c.Write("readme.txt", "lower");
  c.Write("Readme.txt", "mixed");
  EXPECT_EQ(ReadAll("Readme.txt"), "mixed");  // the exact spelling first
  EXPECT_EQ(ReadAll("README.TXT"), "mixed");  // else the first in byte order
  EXPECT_EQ(Find("C:\\*.*", 0x27), Names{"README.TXT"});
  c.Write("README.TXT", "upper");
  // No host file is spelled readme.TXT, so byte order decides again, and the new README.TXT now
  // comes first.
  EXPECT_EQ(ReadAll("readme.TXT"), "upper");
}

// The choice is made anew for each directory on the way, not just for the last name, so the two
// directories can be reached apart.
TEST_F(DosTest, ExactSpellingFirstInEveryComponent) {
  c.Write("Dir/F.TXT", "mixed");
  c.Write("dir/F.TXT", "lower");
  EXPECT_EQ(ReadAll("C:\\dir\\F.TXT"), "lower");
  EXPECT_EQ(ReadAll("C:\\Dir\\F.TXT"), "mixed");
  EXPECT_EQ(ReadAll("C:\\DIR\\F.TXT"), "mixed");  // "Dir" sorts before "dir"
}

// Names are converted both ways between CP437 and UTF-8. The small a umlaut, 0x84, is folded to
// its capital 0x8E and stored on the host as C3 84; a search gives back the capital as one CP437
// byte.
TEST_F(DosTest, Cp437LettersAreUtf8OnTheHost) {
  c.Write(
      "\xC3\xBC"
      "ber.txt",
      "utf8");  // host name u-umlaut in UTF-8
  EXPECT_EQ(ReadAll("\x81"
                    "BER.TXT"),
            "utf8");
  EXPECT_EQ(ReadAll("\x9A"
                    "BER.TXT"),
            "utf8");  // the capital finds it too
  ASSERT_EQ(CreateWith("\x84"
                       "RGER.TXT",
                       "new"),
            0);
  EXPECT_EQ(c.Read("\xC3\x84"
                   "RGER.TXT"),
            "new");  // created as the capital, in UTF-8
  EXPECT_EQ(Find("*.TXT", 0x27), (Names{"\x8E"
                                        "RGER.TXT",
                                        "\x9A"
                                        "BER.TXT"}));
}

TEST_F(DosTest, HostNamesThatAreNot83AreInvisible) {
  c.Write("\xC1\x81.TXT", "x");  // an overlong A is no A
  c.Write("\xE0\x81\x81.TXT", "x");
  c.Write("longfilename.txt", "x");
  c.Write(".hidden", "x");
  c.Write("has space", "x");
  c.Write("OK.TXT", "x");
  // Mask 0x3F includes the volume label, which is why DRIVE_C comes before the one file with a
  // valid name.
  EXPECT_EQ(Find("C:\\*.*", 0x3F), (Names{"DRIVE_C", "OK.TXT"}));
  // A long host name is not shortened to fit. The path typed by a program is cut, though, so the
  // open of longfilename.txt below looks for LONGFILE.TXT and finds nothing either.
  EXPECT_EQ(ReadAll("LONGFILE.TXT"), "<absent>");
  EXPECT_EQ(ReadAll("A.TXT"), "<absent>");
  int h = -1;
  EXPECT_EQ(dos.Open("C:\\longfilename.txt", 0, h), de::kFileNotFound);
}

// Two ways out of the drive give two errors: climbing above the root with .. is a path that does
// not exist, while a host link that leads off the drive is denied.
TEST_F(DosTest, PathsAreRefusedWhenTheyLeaveTheDriveOrAreTooLong) {
  TempDir outside;
  outside.Write("SECRET.TXT", "secret");
  c.MakeDir("SUB");
  std::filesystem::create_symlink(outside.path(), c / "OUT");
  std::filesystem::create_symlink(outside / "SECRET.TXT", c / "LINK.TXT");
  // This link points at a directory inside the drive, so it must keep working; being a link is no
  // ground for refusal.
  std::filesystem::create_symlink(c / "SUB", c / "INSIDE");
  int h = -1;
  struct Case {
    const char* path;
    int open_result;
  } cases[] = {
      {"C:\\..\\SECRET.TXT", de::kPathNotFound}, {"C:\\SUB\\..\\..\\SECRET.TXT", de::kPathNotFound},
      {"..\\SECRET.TXT", de::kPathNotFound},     {"C:\\OUT\\SECRET.TXT", de::kAccessDenied},
      {"C:\\LINK.TXT", de::kAccessDenied},
  };
  // The exact code is checked for Open. Create and DeleteFile just have to fail, and the outside
  // file is read afterwards to show that none of them reached it.
  for (const auto& cs : cases) {
    EXPECT_EQ(dos.Open(cs.path, 0, h), cs.open_result) << cs.path;
    EXPECT_NE(dos.Create(cs.path, 0, h), 0) << cs.path;
    EXPECT_NE(dos.DeleteFile(cs.path), 0) << cs.path;
  }
  EXPECT_EQ(outside.Read("SECRET.TXT"), "secret");
  EXPECT_EQ(Find("C:\\*.TXT", 0x27), Names{});  // a link off the drive is not listed
  EXPECT_EQ(dos.ChangeDir("C:\\OUT"), de::kAccessDenied);
  // A link that stays on the drive works, and ".." within the drive is fine.
  ASSERT_EQ(CreateWith("C:\\INSIDE\\A.TXT", "a"), 0);
  EXPECT_EQ(ReadAll("C:\\SUB\\..\\SUB\\.\\A.TXT"), "a");

  std::string path = "C:\\";
  while (path.size() < 79) path += "A";
  path.resize(79);
  // The first 11 characters are the drive, the backslash and eight letters, one full directory
  // name.
  EXPECT_EQ(dos.MakeDir(path.substr(0, 11)), 0);  // "C:\AAAAAAAA"
  EXPECT_EQ(dos.MakeDir(path.substr(0, 11) + "\\" + std::string(67, 'B').substr(0, 8)), 0);
  // The prefix with both directories is 3 + 8 + 1 + 8 + 1 = 21 characters, so 58 letters fill the
  // path up to 79, the longest accepted.
  std::string long79 = "C:\\AAAAAAAA\\BBBBBBBB\\" + std::string(79 - 21, 'C');
  std::string long80 = long79 + "C";
  EXPECT_EQ(dos.Open(long79, 0, h), de::kFileNotFound);  // cut to CCCCCCCC, not there
  // One character more is refused for the whole path before the name is cut, which shows in the
  // code: path not found instead of file not found.
  EXPECT_EQ(dos.Open(long80, 0, h), de::kPathNotFound);
  EXPECT_EQ(dos.MakeDir(long80), de::kPathNotFound);
}

// A link that leads nowhere on the drive is no file to DOS, yet it takes the name: a program's
// scratch name clears it as a name, and what it leads to stays.
TEST_F(DosTest, AScratchNameClearsALinkThatLeadsNowhere) {
  // The three links cover a missing target, a file off the drive and a directory off the drive.
  TempDir outside;
  outside.Write("SECRET.TXT", "secret");
  c.MakeDir("SUB");
  std::filesystem::create_symlink("NOWHERE.TXT", c / "SUB/GONE.$$$");
  std::filesystem::create_symlink(outside / "SECRET.TXT", c / "SUB/OFF.$$$");
  std::filesystem::create_symlink(outside.path(), c / "SUB/DIR.$$$");
  for (const char* name : {"GONE.$$$", "OFF.$$$", "DIR.$$$"}) {
    const std::string path = std::string("C:\\SUB\\") + name;
    const std::string host = c / (std::string("SUB/") + name);
    // DeleteFile follows the link, finds nothing on the drive and leaves the link alone, while
    // DeleteScratchFile goes on to remove the name itself.
    EXPECT_EQ(dos.DeleteFile(path), de::kFileNotFound) << name;
    EXPECT_TRUE(std::filesystem::is_symlink(host)) << name;
    EXPECT_EQ(dos.DeleteScratchFile(path), 0) << name;
    // symlink_status looks at the link and not at its target. A plain exists would say false for
    // the dangling link even if it had not been removed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(host))) << name;
    EXPECT_EQ(dos.DeleteScratchFile(path), de::kFileNotFound) << name;
  }
  EXPECT_EQ(outside.Read("SECRET.TXT"), "secret");
  // Otherwise it is DeleteFile: a read-only file stays.
  ASSERT_EQ(CreateWith("C:\\SUB\\RO.$$$", "x", at::kReadOnly), 0);
  EXPECT_EQ(dos.DeleteScratchFile("C:\\SUB\\RO.$$$"), de::kAccessDenied);
}

// Each drive has its own current directory, and a path such as C:SUB starts from that of C even
// while D is selected.
TEST_F(DosTest, CurrentDriveAndDirectory) {
  TempDir d;
  dos.MapFixedDisk('D', platform::MakeHostDrive(d.path()));
  c.Write("GAMES/SUB/A.TXT", "a");
  ASSERT_EQ(dos.ChangeDir("C:\\GAMES"), 0);
  EXPECT_EQ(ReadAll("SUB\\A.TXT"), "a");
  EXPECT_EQ(ReadAll("C:SUB\\A.TXT"), "a");
  dos.SelectDrive(3);
  EXPECT_EQ(dos.CurrentDrive(), 3);
  // The same relative path now starts at the root of D, which is empty.
  EXPECT_EQ(ReadAll("SUB\\A.TXT"), "<absent>");
  EXPECT_EQ(ReadAll("C:SUB\\A.TXT"), "a");  // C keeps its own directory
  dos.SelectDrive(7);                       // absent: ignored
  EXPECT_EQ(dos.CurrentDrive(), 3);
  std::string dir;
  // Numbers differ between calls: SelectDrive counts from zero, so 3 was D, while CurrentDirectory
  // counts from one, so 3 is C. The result has no drive letter and no leading backslash.
  ASSERT_EQ(dos.CurrentDirectory(3, dir), 0);
  EXPECT_EQ(dir, "GAMES");
  // C is not the selected drive at this point, but its current directory must not vanish all the
  // same.
  EXPECT_EQ(dos.RemoveDir("C:\\GAMES"), de::kCurrentDirectory);
  EXPECT_EQ(dos.ChangeDir("C:\\NOPE"), de::kPathNotFound);
  EXPECT_EQ(dos.ChangeDir("Q:\\"), de::kInvalidDrive);
}

// The tests may run as root, whom host permissions do not stop, so the refusals must come from the
// layer.
TEST_F(DosTest, ReadOnlyIsEnforcedByTheLayerItself) {
  c.Write("RO.TXT", "keep");
  c.ReadOnly("RO.TXT");
  c.Write("OTHER.TXT", "other");
  int h = -1;
  EXPECT_EQ(dos.Open("RO.TXT", platform::open_mode::kWrite, h), de::kAccessDenied);
  EXPECT_EQ(dos.Open("RO.TXT", platform::open_mode::kReadWrite, h), de::kAccessDenied);
  EXPECT_EQ(dos.Create("RO.TXT", 0, h), de::kAccessDenied);
  EXPECT_EQ(dos.DeleteFile("RO.TXT"), de::kAccessDenied);
  // Replacing or renaming onto a read-only file is refused as a whole: the target keeps its bytes
  // and the source keeps its name, as the two reads below check.
  EXPECT_EQ(dos.ReplaceFile("OTHER.TXT", "RO.TXT"), de::kAccessDenied);
  EXPECT_EQ(dos.RenameFile("OTHER.TXT", "RO.TXT"), de::kAccessDenied);
  EXPECT_EQ(c.Read("RO.TXT"), "keep");
  EXPECT_EQ(c.Read("OTHER.TXT"), "other");
  uint8_t a = 0;
  ASSERT_EQ(dos.GetAttributes("RO.TXT", a), 0);
  EXPECT_EQ(a & at::kReadOnly, at::kReadOnly);
  // Clearing the attribute is allowed on a read-only file, and the delete that was refused above
  // then goes through.
  ASSERT_EQ(dos.SetAttributes("RO.TXT", 0), 0);
  EXPECT_EQ(dos.DeleteFile("RO.TXT"), 0);

  // Created read-only: the handle still writes, the file is read-only afterwards (DOS).
  ASSERT_EQ(CreateWith("NEW.TXT", "data", at::kReadOnly), 0);
  EXPECT_EQ(c.Read("NEW.TXT"), "data");
  EXPECT_EQ(dos.Open("NEW.TXT", platform::open_mode::kWrite, h), de::kAccessDenied);
}

TEST_F(DosTest, HiddenSystemArchiveAndDirectories) {
  c.MakeDir("DIR");
  ASSERT_EQ(CreateWith("PLAIN.TXT", "p"), 0);
  ASSERT_EQ(CreateWith("HID.SYS", "h", at::kHidden | at::kSystem), 0);
  uint8_t a = 0;
  ASSERT_EQ(dos.GetAttributes("PLAIN.TXT", a), 0);
  EXPECT_EQ(a, at::kArchive);
  ASSERT_EQ(dos.GetAttributes("DIR", a), 0);
  EXPECT_EQ(a, at::kDirectory);
  ASSERT_EQ(dos.GetAttributes("HID.SYS", a), 0);
  // Hidden and system have no host permission bit and live in extended attributes. Where the host
  // keeps none, the file reads back with archive alone, and the expectations below are adjusted.
  bool xattrs = a != at::kArchive;  // the host file system may keep no extended attributes
  if (xattrs) {
    EXPECT_EQ(a, at::kHidden | at::kSystem | at::kArchive);
  }

  // A mask adds to the plain files: 0x02 hidden, 0x04 system, 0x08 the volume label, 0x10
  // directories. 0x27 therefore lists HID.SYS but not DIR. The label bit alone is special and
  // lists nothing but the label.
  struct Case {
    uint8_t mask;
    Names with_xattrs;
  } cases[] = {
      {0x00, {"PLAIN.TXT"}},
      {0x20, {"PLAIN.TXT"}},
      {0x27, {"HID.SYS", "PLAIN.TXT"}},
      {0x37, {"DIR", "HID.SYS", "PLAIN.TXT"}},
      {0x3F, {"DRIVE_C", "DIR", "HID.SYS", "PLAIN.TXT"}},
      {0x08, {"DRIVE_C"}},
      {0x10, {"DIR", "PLAIN.TXT"}},
  };
  for (const auto& cs : cases) {
    Names expected = cs.with_xattrs;
    // Without stored bits HID.SYS is a plain file, so it also turns up under masks without hidden
    // and system, except the one that asks for the label alone. PLAIN.TXT is last in those lists,
    // so the place before it keeps the order.
    if (!xattrs && (cs.mask & 0x06) == 0 && cs.mask != 0x08) {
      expected.insert(expected.end() - 1, "HID.SYS");
    }
    EXPECT_EQ(Find("C:\\*.*", cs.mask), expected) << int(cs.mask);
  }
}

// The bits a search reports are the ones the layer stored, wherever the file went since: set
// in a fresh directory, moved to another one, cleared again.
TEST_F(DosTest, SearchesSeeTheStoredBitsInEveryDirectory) {
  ASSERT_EQ(CreateWith("PLAIN.TXT", "p"), 0);
  char value = 0;
  // A negative result means the attribute does not exist. Archive is the state of a file with
  // nothing stored, so an ordinary create leaves no trace in the host's attributes.
  EXPECT_LT(getxattr((c / "PLAIN.TXT").c_str(), "user.filrun.dosattr", &value, 1), 0)
      << "a plain file needs no extended attribute";
  c.MakeDir("A");
  c.MakeDir("B/DEEP");
  ASSERT_EQ(CreateWith("A\\H.TXT", "h", at::kHidden), 0);
  ASSERT_EQ(CreateWith("A\\P.TXT", "p"), 0);
  // A file without the archive bit differs from the unmarked state, so even attributes of zero
  // must be stored to be remembered.
  ASSERT_EQ(dos.SetAttributes("A\\P.TXT", 0), 0);  // archive cleared
  platform::DosFindRecord r;
  ASSERT_EQ(dos.FindFirst("A\\H.TXT", 0x27, r), 0);
  // This is the first result that depends on stored bits; a host that cannot keep them would fail
  // the rest, so the test stops here.
  if (r.Attribute() == at::kArchive) GTEST_SKIP() << "no extended attributes here";
  EXPECT_EQ(r.Attribute(), at::kHidden | at::kArchive);
  EXPECT_EQ(Find("A\\*.*", 0x20), Names{"P.TXT"});
  ASSERT_EQ(dos.FindFirst("A\\P.TXT", 0x20, r), 0);
  EXPECT_EQ(r.Attribute(), 0);

  // No attribute was ever set by name in these target directories. The moved files bring their
  // bits along, and a search there has to look for them.
  ASSERT_EQ(dos.RenameFile("A\\H.TXT", "B\\DEEP\\H.TXT"), 0);
  ASSERT_EQ(dos.RenameFile("A\\P.TXT", "B\\P.TXT"), 0);
  EXPECT_EQ(Find("B\\DEEP\\*.*", 0x20), Names{});
  EXPECT_EQ(Find("B\\DEEP\\*.*", 0x27), Names{"H.TXT"});
  ASSERT_EQ(dos.FindFirst("B\\P.TXT", 0x20, r), 0);
  EXPECT_EQ(r.Attribute(), 0);

  // Bits stored through a link on the drive land on its target, so the target's directory is
  // the one marked.
  c.Write("REAL/T.TXT", "t");
  c.Write("REAL/U.TXT", "u");
  c.MakeDir("LINKS");
  std::filesystem::create_symlink("../REAL/T.TXT", c / "LINKS/T.TXT");
  std::filesystem::create_symlink("../REAL/U.TXT", c / "LINKS/U.TXT");
  ASSERT_EQ(dos.SetAttributes("LINKS\\T.TXT", at::kHidden), 0);
  int h = -1;
  // The create cuts an existing file through the link, a second way for a bit to reach a directory
  // other than the one named in the path.
  ASSERT_EQ(dos.Create("LINKS\\U.TXT", at::kSystem, h), 0);
  dos.Close(h);
  EXPECT_EQ(Find("REAL\\*.*", 0x20), Names{});
  EXPECT_EQ(Find("REAL\\*.*", 0x27), (Names{"T.TXT", "U.TXT"}));

  c.MakeDir("D");
  ASSERT_EQ(CreateWith("D\\S.SYS", "s"), 0);
  // SetAttributes replaces the whole set. The create left the archive bit on, and it must be gone
  // in the search below because it is not named here.
  ASSERT_EQ(dos.SetAttributes("D\\S.SYS", at::kSystem | at::kReadOnly), 0);
  ASSERT_EQ(dos.FindFirst("D\\*.*", 0x27, r), 0);
  EXPECT_EQ(r.Attribute(), at::kSystem | at::kReadOnly);
  // Going back to archive alone returns the file to its ordinary state, so a search without the
  // system bit has to list it again.
  ASSERT_EQ(dos.SetAttributes("D\\S.SYS", at::kArchive), 0);
  ASSERT_EQ(dos.FindFirst("D\\*.*", 0x20, r), 0);
  EXPECT_EQ(r.Attribute(), at::kArchive);
}

TEST_F(DosTest, FindOrderDotsAndRecord) {
  for (const char* name : {"b.txt", "A.TXT", "_X", "Z", "a1"})
    c.Write(std::string("SUB/") + name, "12345");
  c.MakeDir("SUB/DIR");
  // The order is by the DOS name in capitals, not by host spelling. A.TXT precedes A1 because the
  // dot is 0x2E and the digit 0x31, and _X is last because the underscore, 0x5F, follows Z. The
  // dot entries are directories and need bit 0x10.
  EXPECT_EQ(Find("C:\\SUB\\*.*", 0x37),
            (Names{".", "..", "A.TXT", "A1", "B.TXT", "DIR", "Z", "_X"}));
  EXPECT_EQ(Find("C:\\SUB\\*.*", 0x27), (Names{"A.TXT", "A1", "B.TXT", "Z", "_X"}));
  // A lone star leaves the extension blank, so only names without one match.
  EXPECT_EQ(Find("C:\\SUB\\*", 0x27), (Names{"A1", "Z", "_X"}));
  EXPECT_EQ(Find("C:\\SUB\\?.TXT", 0x27), (Names{"A.TXT", "B.TXT"}));
  EXPECT_EQ(Find("C:\\SUB\\A.*", 0x27), (Names{"A.TXT"}));
  // Byte order of the whole DOS name: a shorter name first, a sign before the dot, the full
  // twelve bytes counted, a CP437 letter above 127 last.
  for (const char* name :
       {"ABCDEFGH.XYZ", "a.b", "\xC3\x89.TXT", "A#B.C", "AB", "a!", "A", "ABCDEFGH.XY"})
    c.Write(std::string("SORT/") + name, "1");
  // The signs sort by their codes: ! is 0x21, # is 0x23, the dot 0x2E and B 0x42. XY and XYZ
  // differ in the twelfth byte, and the accented capital is 0x90 in CP437.
  EXPECT_EQ(Find("C:\\SORT\\*.*", 0x27),
            (Names{"A", "A!", "A#B.C", "A.B", "AB", "ABCDEFGH.XY", "ABCDEFGH.XYZ", "\x90.TXT"}));

  platform::DosFindRecord r;
  // An existing directory without a match gives file not found. A missing directory gives path not
  // found, and so does a missing drive, where ChangeDir says invalid drive.
  EXPECT_EQ(dos.FindFirst("C:\\SUB\\*.EXE", 0x27, r), de::kFileNotFound);
  EXPECT_EQ(dos.FindFirst("C:\\NOPE\\*.*", 0x27, r), de::kPathNotFound);
  EXPECT_EQ(dos.FindFirst("Q:\\*.*", 0x27, r), de::kPathNotFound);
  ASSERT_EQ(dos.FindFirst("C:\\SUB\\B.TXT", 0x27, r), 0);
  EXPECT_EQ(r.Size(), 5u);
  EXPECT_EQ(r.Attribute(), at::kArchive);
  EXPECT_EQ(dos.FindNext(r), de::kNoMoreFiles);
  // A search that has ended stays ended; asking again does not start it over.
  EXPECT_EQ(dos.FindNext(r), de::kNoMoreFiles);

  // A date set through a handle comes back from the search: 2-second steps, local time.
  int h = -1;
  ASSERT_EQ(dos.Open("C:\\SUB\\Z", platform::open_mode::kReadWrite, h), 0);
  // The date packs years since 1980, month and day: 21 * 512 + 7 * 32 + 14 = 10990. The time packs
  // hours, minutes and two-second steps: 13 * 2048 + 45 * 32 + 29 = 28093, that is 13:45:58.
  uint16_t date = (2001 - 1980) << 9 | 7 << 5 | 14, time = 13 << 11 | 45 << 5 | 29;
  ASSERT_EQ(dos.SetFileDateTime(h, date, time), 0);
  dos.Close(h);
  // The search comes after the close, so it reads the date kept with the file and not something
  // remembered for the handle.
  ASSERT_EQ(dos.FindFirst("C:\\SUB\\Z", 0x27, r), 0);
  EXPECT_EQ(r.Date(), date);
  EXPECT_EQ(r.Time(), time);

  // Two searches interleave, each in its own record.
  platform::DosFindRecord r1, r2;
  // The first search stands at A.TXT and the second at A1. Their positions must live in the
  // records, or the second FindFirst would lead the first search astray.
  ASSERT_EQ(dos.FindFirst("C:\\SUB\\*.TXT", 0x27, r1), 0);
  ASSERT_EQ(dos.FindFirst("C:\\SUB\\*", 0x27, r2), 0);
  ASSERT_EQ(dos.FindNext(r1), 0);
  EXPECT_EQ(r1.Name(), "B.TXT");
  ASSERT_EQ(dos.FindNext(r2), 0);
  EXPECT_EQ(r2.Name(), "Z");
}

TEST_F(DosTest, VolumeLabels) {
  EXPECT_EQ(Find("C:\\*.*", 0x08), Names{"DRIVE_C"});  // an empty root still has its label
  dos.SetVolumeLabel('C', "INSTALL DISK");
  // A label has eleven places and a search shows it split like a file name. INSTALL DISK is cut to
  // INSTALL DIS; the first eight, with the space, stand before the dot and DIS after it.
  EXPECT_EQ(Find("C:\\*.*", 0x3F), Names{"INSTALL .DIS"});
  c.MakeDir("SUB");
  EXPECT_EQ(Find("C:\\SUB\\*.*", 0x08), Names{});  // only in the root
  EXPECT_EQ(Find("C:\\*.*", 0x37), Names{"SUB"});
}

TEST_F(DosTest, DisketteDrivesNotReadyAndWriteProtected) {
  TempDir disk1, disk2;
  disk1.Write("DISK1.ID", "1");
  disk2.Write("DISK2.ID", "2");
  // The -1 leaves the drive present but empty, which is different from an unmapped letter:
  // operations raise a critical error.
  dos.MapDisketteDrive('A', platform::MakeHostDrives({disk1.path(), disk2.path()}), -1);
  int h = -1;
  platform::DosFindRecord r;
  uint32_t total = 0, free_bytes = 0;
  bool invalid = false;
  EXPECT_EQ(dos.Open("A:\\DISK1.ID", 0, h), de::kCriticalError);
  EXPECT_EQ(dos.FindFirst("A:\\*.*", 0x27, r), de::kCriticalError);
  EXPECT_EQ(dos.MakeDir("A:\\X"), de::kCriticalError);
  EXPECT_EQ(dos.DiskFreeSpace(1, total, free_bytes, invalid), de::kCriticalError);
  // Asking for the kind of drive does not touch the medium, so the count stays at the five failed
  // operations above. Numbers start at one here: 1 is A, 3 is C and 5 an unmapped E.
  EXPECT_EQ(dos.IsFixedDisk(1), 0);
  EXPECT_EQ(critical_calls, 5);
  EXPECT_EQ(dos.IsFixedDisk(3), 1);
  EXPECT_EQ(dos.IsFixedDisk(5), 0);
  EXPECT_EQ(critical_calls, 5);

  // Diskettes are chosen by their place in the list, counted from zero, so 1 is the second
  // directory and 2 is refused.
  ASSERT_TRUE(dos.InsertDiskette('A', 1));
  EXPECT_EQ(Find("A:\\*.*", 0x27), Names{"DISK2.ID"});
  ASSERT_TRUE(dos.InsertDiskette('A', 0));
  EXPECT_EQ(Find("A:\\*.*", 0x27), Names{"DISK1.ID"});
  EXPECT_FALSE(dos.InsertDiskette('A', 2));

  // A handle whose diskette was taken out, or swapped for another, meets a critical error on
  // every operation; the close still gives the handle back.
  for (int swap_to : {-1, 1}) {
    ASSERT_TRUE(dos.InsertDiskette('A', 0));
    ASSERT_EQ(dos.Open("A:\\DISK1.ID", platform::open_mode::kReadWrite, h), 0);
    ASSERT_TRUE(dos.InsertDiskette('A', swap_to));
    critical_calls = 0;
    char byte = 0;
    uint32_t n = 0;
    uint16_t date = 0, time = 0;
    EXPECT_EQ(dos.Read(h, &byte, 1, n), de::kCriticalError) << swap_to;
    EXPECT_EQ(dos.Write(h, "x", 1, n), de::kCriticalError) << swap_to;
    EXPECT_EQ(dos.GetFileDateTime(h, date, time), de::kCriticalError) << swap_to;
    EXPECT_EQ(dos.SetFileDateTime(h, 0x21, 0), de::kCriticalError) << swap_to;
    // The failing close is the fifth critical error. It also frees the handle, so the second close
    // finds an invalid one and does not call the handler again.
    EXPECT_EQ(dos.Close(h), de::kCriticalError) << swap_to;
    EXPECT_EQ(critical_calls, 5) << swap_to;
    EXPECT_EQ(dos.Close(h), de::kInvalidHandle) << swap_to;
  }
  EXPECT_EQ(disk1.Read("DISK1.ID"), "1");
  ASSERT_TRUE(dos.InsertDiskette('A', 0));

  dos.SetWriteProtected('A', true);
  critical_calls = 0;
  EXPECT_EQ(ReadAll("A:\\DISK1.ID"), "1");  // reading is fine
  EXPECT_EQ(dos.Create("A:\\NEW.TXT", 0, h), de::kCriticalError);
  EXPECT_EQ(dos.DeleteFile("A:\\DISK1.ID"), de::kCriticalError);
  EXPECT_EQ(dos.MakeDir("A:\\D"), de::kCriticalError);
  EXPECT_EQ(dos.RenameFile("A:\\DISK1.ID", "A:\\X.ID"), de::kCriticalError);
  // On a protected diskette, opening for writing succeeds and the write is what fails. That makes
  // five critical errors: create, delete, make, rename and this write.
  ASSERT_EQ(dos.Open("A:\\DISK1.ID", platform::open_mode::kWrite, h), 0);
  uint32_t done = 0;
  EXPECT_EQ(dos.Write(h, "x", 1, done), de::kCriticalError);
  dos.Close(h);
  EXPECT_EQ(critical_calls, 5);
  EXPECT_EQ(disk1.Read("DISK1.ID"), "1");
  EXPECT_FALSE(disk1.Exists("NEW.TXT"));
}

// MakeDir, RemoveDir and DeleteFile judge the entry first, then the medium, then the
// directory: a wrong name never meets a critical error, and a write-protected diskette or a
// read-only directory (the layer judges its mode, even for root) changes nothing.
TEST_F(DosTest, EntryChangesCheckTheNameBeforeTheMedium) {
  // The diskette holds one entry for each reason to refuse: a plain file, a read-only file, a
  // directory, a current directory and a directory that allows no changes.
  TempDir disk;
  disk.Write("FILE.TXT", "f");
  disk.Write("RO.TXT", "r");
  disk.ReadOnly("RO.TXT");
  disk.MakeDir("DIR");
  disk.MakeDir("CUR");
  disk.MakeDir("LOCKED/IN");
  disk.Write("LOCKED/F.TXT", "l");
  // Mode 0555 takes away the permission to add or remove entries in LOCKED. It is put back at the
  // end so that the temporary directory can be deleted.
  chmod((disk / "LOCKED").c_str(), 0555);
  dos.MapDisketteDrive('A', platform::MakeHostDrives({disk.path()}), 0);
  ASSERT_EQ(dos.ChangeDir("A:\\CUR"), 0);

  const auto make = [this](const char* path) { return dos.MakeDir(path); };
  const auto remove = [this](const char* path) { return dos.RemoveDir(path); };
  const auto erase = [this](const char* path) { return dos.DeleteFile(path); };
  struct Case {
    const char* what;
    std::function<int(const char*)> op;
    const char* path;
    int unprotected;   // on the writable diskette
    int is_protected;  // the same once it is write-protected
  };
  // Equal results in both columns mean that the name decided before the medium was looked at. The
  // locked rows show the next step: denied on a writable diskette, but a critical error once
  // protected, so the medium comes before the directory's mode.
  const Case cases[] = {
      {"mkdir existing", make, "A:\\DIR", de::kAccessDenied, de::kAccessDenied},
      {"mkdir bad name", make, "A:\\A*B", de::kPathNotFound, de::kPathNotFound},
      {"mkdir no parent", make, "A:\\NONE\\X", de::kPathNotFound, de::kPathNotFound},
      {"mkdir new", make, "A:\\NEWDIR", 0, de::kCriticalError},
      {"mkdir locked", make, "A:\\LOCKED\\X", de::kAccessDenied, de::kCriticalError},
      {"rmdir missing", remove, "A:\\NONE", de::kPathNotFound, de::kPathNotFound},
      {"rmdir a file", remove, "A:\\FILE.TXT", de::kPathNotFound, de::kPathNotFound},
      {"rmdir current", remove, "A:\\CUR", de::kCurrentDirectory, de::kCurrentDirectory},
      {"rmdir locked", remove, "A:\\LOCKED\\IN", de::kAccessDenied, de::kCriticalError},
      {"delete missing", erase, "A:\\NONE.TXT", de::kFileNotFound, de::kFileNotFound},
      {"delete a directory", erase, "A:\\DIR", de::kAccessDenied, de::kAccessDenied},
      {"delete read-only", erase, "A:\\RO.TXT", de::kAccessDenied, de::kAccessDenied},
      {"delete trailing", erase, "A:\\FILE.TXT\\", de::kPathNotFound, de::kPathNotFound},
      {"delete locked", erase, "A:\\LOCKED\\F.TXT", de::kAccessDenied, de::kCriticalError},
  };
  // The protected round must come first. The other one really makes NEWDIR, and the name would
  // then exist and be denied where a critical error is expected.
  for (bool write_protected : {true, false}) {
    dos.SetWriteProtected('A', write_protected);
    for (const Case& t : cases) {
      critical_calls = 0;
      int want = write_protected ? t.is_protected : t.unprotected;
      EXPECT_EQ(t.op(t.path), want) << t.what << (write_protected ? ", protected" : "");
      // The handler runs once for a critical error and not at all for other results, so a wrong
      // name does not bother the user with a prompt about the diskette.
      EXPECT_EQ(critical_calls, want == de::kCriticalError ? 1 : 0) << t.what;
    }
    // Nothing changed while protected; unprotected, only the new directory is new.
    EXPECT_EQ(disk.Exists("NEWDIR"), !write_protected);
    EXPECT_EQ(disk.Read("FILE.TXT"), "f");
    EXPECT_EQ(disk.Read("RO.TXT"), "r");
    EXPECT_TRUE(disk.Exists("DIR") && disk.Exists("CUR") && disk.Exists("LOCKED/IN"));
    EXPECT_EQ(disk.Read("LOCKED/F.TXT"), "l");
  }
  chmod((disk / "LOCKED").c_str(), 0755);
}

// A full disk is not an error to DOS: the call succeeds and the count tells how much was taken.
// With room for 10, writes of 6 and 6 bytes store 6 and 4, and the next stores none.
TEST_F(DosTest, CapacityMakesWritesShortAndDeletesFreeSpace) {
  dos.SetCapacity('C', 10);
  uint32_t total = 0, free_bytes = 0;
  bool invalid = true;
  ASSERT_EQ(dos.DiskFreeSpace(3, total, free_bytes, invalid), 0);
  EXPECT_FALSE(invalid);
  EXPECT_EQ(free_bytes, 10u);
  int h = -1;
  ASSERT_EQ(dos.Create("A.BIN", 0, h), 0);
  uint32_t done = 0;
  ASSERT_EQ(dos.Write(h, "123456", 6, done), 0);
  EXPECT_EQ(done, 6u);
  ASSERT_EQ(dos.Write(h, "abcdef", 6, done), 0);
  EXPECT_EQ(done, 4u);  // short: the disk is full
  ASSERT_EQ(dos.Write(h, "z", 1, done), 0);
  EXPECT_EQ(done, 0u);
  dos.Close(h);
  EXPECT_EQ(c.Read("A.BIN"), "123456abcd");
  // Drive 0 means the current drive here, which is C.
  dos.DiskFreeSpace(0, total, free_bytes, invalid);
  EXPECT_EQ(free_bytes, 0u);
  // Overwriting in place needs no new space.
  ASSERT_EQ(dos.Open("A.BIN", platform::open_mode::kReadWrite, h), 0);
  // The handle starts at the beginning of a file of ten bytes, so these two bytes replace old ones
  // and both are taken although no room is left.
  ASSERT_EQ(dos.Write(h, "XY", 2, done), 0);
  EXPECT_EQ(done, 2u);
  dos.Close(h);
  ASSERT_EQ(dos.DeleteFile("A.BIN"), 0);
  dos.DiskFreeSpace(3, total, free_bytes, invalid);
  // The deleted file gives back all ten bytes, so free space follows what the files hold and not
  // what was written.
  EXPECT_EQ(free_bytes, 10u);

  EXPECT_EQ(dos.DiskFreeSpace(26, total, free_bytes, invalid), de::kInvalidDrive);
  EXPECT_TRUE(invalid);

  // A write past the end with less room than the gap writes nothing, rather than more than
  // it was given.
  dos.SetCapacity('C', 4);
  ASSERT_EQ(dos.Create("GAP.BIN", 0, h), 0);
  uint32_t at = 0;
  // Seeking past the end is allowed and takes no room by itself. The gap of 100 bytes would have
  // to be filled by the write, and the room is 4, so even the length of the file stays zero.
  ASSERT_EQ(dos.Seek(h, 100, 0, at), 0);
  ASSERT_EQ(dos.Write(h, "abc", 3, done), 0);
  EXPECT_EQ(done, 0u);
  dos.Close(h);
  EXPECT_EQ(c.Read("GAP.BIN"), "");
}

TEST_F(DosTest, CountsAboveTwoGigabytesAreCapped) {
  // The values are above the cap in different ways: 3 GiB fits 32 bits unsigned but not signed, 5
  // << 32 has all its lower 32 bits zero and would be cut to 0, and 2147483648 is one too many.
  for (uint64_t capacity : {uint64_t{3} << 30, uint64_t{5} << 32, uint64_t{2147483648}}) {
    dos.SetCapacity('C', capacity);
    uint32_t total = 0, free_bytes = 0;
    bool invalid = true;
    ASSERT_EQ(dos.DiskFreeSpace(3, total, free_bytes, invalid), 0);
    EXPECT_EQ(free_bytes, 2147483647u) << capacity;
    EXPECT_EQ(total, 2147483647u) << capacity;
  }
  // The cap itself, the largest signed 32-bit number, must pass unchanged.
  dos.SetCapacity('C', 2147483647);
  uint32_t total = 0, free_bytes = 0;
  bool invalid = true;
  dos.DiskFreeSpace(3, total, free_bytes, invalid);
  EXPECT_EQ(free_bytes, 2147483647u);
}

// A replacement syncs the new file before the rename and the directory after; a file that
// did not exist costs no sync. A sync that fails is the replacement's failure: before the
// rename, the old file is kept.
TEST_F(DosTest, ReplacingAFileSyncsItThenItsDirectory) {
  namespace host_fs = platform::host_fs;
  // The number of syncs shows how far the replacement got. When the first fails, the rename does
  // not happen and the old file stays. When the second fails, the new content is already in place,
  // but the caller still gets the error.
  const struct Case {
    const char* what;
    bool target_exists;
    int failing_sync;  // 1 = the new file's, 2 = the directory's, 0 = none
    int want_error;
    int want_syncs;
    const char* want_target;
  } cases[] = {
      {"over an old file", true, 0, 0, 2, "new"},
      {"onto a new name", false, 0, 0, 0, "new"},
      {"the new file's sync fails", true, 1, de::kCriticalError, 1, "old"},
      {"the directory's sync fails", true, 2, de::kCriticalError, 2, "new"},
  };
  for (const Case& cs : cases) {
    std::filesystem::remove(c / "TARGET.TXT");
    if (cs.target_exists) c.Write("TARGET.TXT", "old");
    c.Write("NEW.$$$", "new");
    int syncs = 0;
    const int failing = cs.failing_sync;
    // The hook returns 0 to let a host call go on or an errno value to make it fail. Calls other
    // than syncs pass uncounted, so the n-th sync can be chosen to fail.
    host_fs::SetFaultInjection([&syncs, failing](host_fs::HostCall call) {
      if (call != host_fs::HostCall::kSync) return 0;
      return ++syncs == failing ? EIO : 0;
    });
    EXPECT_EQ(dos.ReplaceFile("NEW.$$$", "TARGET.TXT"), cs.want_error) << cs.what;
    // The injection is not tied to the test's own DOS object, and the function holds a reference
    // to this round's counter, so it is taken out before the round ends.
    host_fs::SetFaultInjection(nullptr);
    EXPECT_EQ(syncs, cs.want_syncs) << cs.what;
    EXPECT_EQ(c.Read("TARGET.TXT"), cs.want_target) << cs.what;
    // When the first sync failed the new file is still under its own name; the next case has to
    // start without it.
    std::filesystem::remove(c / "NEW.$$$");
  }
}

// RenameFile refuses an existing target, while ReplaceFile takes its place and does a plain rename
// if there is none.
TEST_F(DosTest, RenameReplaceAndDirectories) {
  c.Write("A.TXT", "a");
  c.Write("B.TXT", "b");
  EXPECT_EQ(dos.RenameFile("A.TXT", "B.TXT"), de::kAccessDenied);  // target exists
  EXPECT_EQ(dos.RenameFile("NONE.TXT", "C.TXT"), de::kFileNotFound);
  // A directory is renamed only within its parent, never moved.
  c.MakeDir("P/D");
  c.MakeDir("Q");
  EXPECT_EQ(dos.RenameFile("P\\D", "Q\\D"), de::kAccessDenied);
  EXPECT_EQ(dos.RenameFile("P\\D", "D"), de::kAccessDenied);
  // A directory cannot go into itself either, and gets the same answer as any other move to a new
  // parent.
  EXPECT_EQ(dos.RenameFile("P\\D", "P\\D\\E"), de::kAccessDenied);
  ASSERT_EQ(dos.RenameFile("P\\D", "P\\E"), 0);
  EXPECT_TRUE(c.Exists("P/E"));
  ASSERT_EQ(dos.MakeDir("SUB"), 0);
  EXPECT_EQ(dos.MakeDir("SUB"), de::kAccessDenied);
  ASSERT_EQ(dos.RenameFile("A.TXT", "SUB\\MOVED.TXT"), 0);  // moves within the drive
  EXPECT_EQ(c.Read("SUB/MOVED.TXT"), "a");
  ASSERT_EQ(dos.ReplaceFile("SUB\\MOVED.TXT", "b.txt"), 0);
  EXPECT_EQ(c.Read("B.TXT"), "a");
  EXPECT_FALSE(c.Exists("SUB/MOVED.TXT"));
  ASSERT_EQ(dos.ReplaceFile("B.TXT", "FRESH.TXT"), 0);  // no target yet: a plain rename
  EXPECT_EQ(c.Read("FRESH.TXT"), "a");

  c.Write("SUB/F", "f");
  EXPECT_EQ(dos.RemoveDir("SUB"), de::kAccessDenied);  // not empty
  ASSERT_EQ(dos.DeleteFile("SUB\\F"), 0);
  // A missing file in an existing directory is file not found. A missing directory is path not
  // found, both as the thing to remove and on the way to a file.
  EXPECT_EQ(dos.DeleteFile("SUB\\F"), de::kFileNotFound);
  ASSERT_EQ(dos.RemoveDir("SUB"), 0);
  EXPECT_EQ(dos.RemoveDir("SUB"), de::kPathNotFound);
  EXPECT_EQ(dos.DeleteFile("NODIR\\F"), de::kPathNotFound);
}

TEST_F(DosTest, HandlesAreBoundedAndChecked) {
  c.Write("F.TXT", "f");
  std::vector<int> handles;
  int h = -1, e = 0;
  while ((e = dos.Open("F.TXT", 0, h)) == 0) handles.push_back(h);
  EXPECT_EQ(e, de::kTooManyOpenFiles);
  // The table has room for twenty files, and opening the same file again takes a new place each
  // time.
  EXPECT_EQ(handles.size(), 20u);
  for (int handle : handles) EXPECT_EQ(dos.Close(handle), 0);
  // A closed handle and the number 99, which was not handed out, get the same answer; neither may
  // reach another open file.
  EXPECT_EQ(dos.Close(handles[0]), de::kInvalidHandle);
  uint32_t done = 0;
  char buf[4];
  EXPECT_EQ(dos.Read(99, buf, 4, done), de::kInvalidHandle);
  ASSERT_EQ(dos.Open("F.TXT", platform::open_mode::kRead, h), 0);
  EXPECT_EQ(dos.Write(h, "x", 1, done), de::kAccessDenied);
  dos.Close(h);

  // With every handle taken, a create is refused before it touches the disk.
  c.Write("KEEP.TXT", "keep");
  handles.clear();
  while (dos.Open("F.TXT", 0, h) == 0) handles.push_back(h);
  // Creating an existing file cuts it to nothing, so the check for a free handle has to come
  // first; otherwise a failed call would still cost the user the content of KEEP.TXT.
  EXPECT_EQ(dos.Create("KEEP.TXT", 0, h), de::kTooManyOpenFiles);
  EXPECT_EQ(dos.Create("NEW.TXT", 0, h), de::kTooManyOpenFiles);
  EXPECT_EQ(c.Read("KEEP.TXT"), "keep");
  EXPECT_FALSE(c.Exists("NEW.TXT"));
  for (int handle : handles) dos.Close(handle);
}

TEST_F(DosTest, FaultHookFailsChosenOperations) {
  c.Write("F.TXT", "f");
  // The hook sees the path as the program passed it. It fails F.TXT, while the same file opened as
  // C:\F.TXT at the end is read without trouble.
  dos.SetFaultHook([](platform::DosOp op, std::string_view path) {
    if (op == platform::DosOp::kOpen && path == "F.TXT") return de::kCriticalError;
    if (op == platform::DosOp::kMakeDir) return de::kAccessDenied;
    return 0;
  });
  int h = -1;
  EXPECT_EQ(dos.Open("F.TXT", 0, h), de::kCriticalError);
  // An injected critical error calls the handler like a real one. The access error for MakeDir
  // does not, so a hook can play both kinds.
  EXPECT_EQ(critical_calls, 1);
  EXPECT_EQ(dos.MakeDir("D"), de::kAccessDenied);
  EXPECT_EQ(ReadAll("C:\\F.TXT"), "f");

  // A close that fails still gives the handle back.
  dos.SetFaultHook([](platform::DosOp op, std::string_view) {
    return op == platform::DosOp::kClose ? de::kCriticalError : 0;
  });
  // Forty rounds are twice the size of the handle table. If a failed close kept its place, the
  // open would run out of handles at i = 20.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(dos.Open("C:\\F.TXT", 0, h), 0) << i;
    EXPECT_EQ(dos.Close(h), de::kCriticalError);
  }
}

// Paths reach the log in full and in capitals, however they were typed: \dir\f.txt becomes
// C:\DIR\F.TXT. The write that CreateWith does after its create adds no line.
TEST_F(DosTest, ChangeLogNamesDosPaths) {
  std::vector<std::string> log;
  dos.SetChangeObserver([&log](const platform::DosChange& change) {
    log.push_back(platform::Dos::ChangeLogLine(change));
  });
  dos.MakeDir("c:\\dir");
  CreateWith("\\dir\\f.txt", "x");
  dos.DeleteFile("C:\\DIR\\F.TXT");
  EXPECT_EQ(log, (Names{"mkdir C:\\DIR", "create C:\\DIR\\F.TXT", "delete C:\\DIR\\F.TXT"}));
}

// Every change of a user's file reaches the observer, the ones the log leaves out included:
// a write into a file opened for writing (once per handle), attributes, a date set.
TEST_F(DosTest, EveryChangeReachesTheObserver) {
  using Kind = platform::DosChange::Kind;
  c.Write("OLD.TXT", "old");
  std::vector<std::string> seen;
  // One line holds the kind as a number, the path, the source if there is one, and whether the
  // target existed, so the whole sequence can be compared at once.
  dos.SetChangeObserver([&seen](const platform::DosChange& change) {
    seen.push_back(std::to_string(static_cast<int>(change.kind)) + " " + change.path +
                   (change.from.empty() ? "" : " from " + change.from) +
                   (change.existed ? " existed" : ""));
  });
  int h = -1;
  ASSERT_EQ(dos.Open("OLD.TXT", platform::open_mode::kReadWrite, h), 0);
  uint32_t done = 0;
  ASSERT_EQ(dos.Write(h, "a", 1, done), 0);
  // The second write through the same handle adds no report, so a program writing in small pieces
  // does not flood the observer.
  ASSERT_EQ(dos.Write(h, "b", 1, done), 0);
  ASSERT_EQ(dos.SetFileDateTime(h, 0x21, 0), 0);
  dos.Close(h);
  ASSERT_EQ(dos.SetAttributes("OLD.TXT", at::kReadOnly), 0);
  ASSERT_EQ(dos.SetAttributes("OLD.TXT", 0), 0);
  // This create cuts a file that was there, so it reports existed. The write that follows in
  // CreateWith stays silent, since the create already covers the new content.
  ASSERT_EQ(CreateWith("OLD.TXT", "cut"), 0);
  ASSERT_EQ(CreateWith("NEW.$$$", "new"), 0);
  ASSERT_EQ(dos.ReplaceFile("NEW.$$$", "OLD.TXT"), 0);
  // Builds the expected lines in the same form as the observer above; the two must be changed
  // together.
  auto line = [](Kind kind, const std::string& rest) {
    return std::to_string(static_cast<int>(kind)) + " " + rest;
  };
  EXPECT_EQ(seen,
            (Names{line(Kind::kWrite, "C:\\OLD.TXT"), line(Kind::kDateTime, "C:\\OLD.TXT"),
                   line(Kind::kAttributes, "C:\\OLD.TXT"), line(Kind::kAttributes, "C:\\OLD.TXT"),
                   line(Kind::kCreate, "C:\\OLD.TXT existed"), line(Kind::kCreate, "C:\\NEW.$$$"),
                   line(Kind::kReplace, "C:\\OLD.TXT from C:\\NEW.$$$ existed")}));
}

}  // namespace
