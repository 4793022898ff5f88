// The diskette-image drive against independent tools: images made by mkfs.fat in every
// diskette geometry and filled by mtools must show through our drive what mdir, mattrib and
// mtype report for them. Damaged images are made by hand from such an image, field by field.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/dos.h"
#include "platform/dosbox.h"
#include "platform/fat_image_drive.h"
#include "platform/fat_image_posix.h"
#include "platform/fat_image_writer.h"

using platform_test::TempDir;
namespace de = platform::dos_error;
using DirPtr = std::unique_ptr<platform::DriveDirectory>;

namespace {

// Single quotes keep the shell from touching spaces, ~ or $ in a path, so "long name.text" reaches
// the tool as one argument. The string must hold no single quote of its own, as that would end the
// quoting early.
std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

// Runs a shell command with mtools' own checks of the geometry off; its standard output.
std::string Shell(const std::string& command, bool check = true) {
  // The two variables are set for the first program of the command only. Since the error output is
  // dropped, a failing tool shows itself through its exit status alone.
  std::string full = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + command + " 2>/dev/null";
  FILE* pipe = popen(full.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // The pipe has been read to its end before this, so the tool can neither block on a full pipe
  // nor be cut off in mid-output. The wait status is 0 only for a normal exit with code 0.
  int status = pclose(pipe);
  if (check) {
    EXPECT_EQ(status, 0) << command;
  }
  return out;
}

// The common form in which both views are compared: ToolListing fills it from printed text,
// DriveListing from the drive's own fields. Each member has to be spelled alike on both sides,
// down to the padding of the hour and the order of the flag letters.
struct Shown {
  std::string kind;  // "file" or "dir"
  uint32_t size = 0;
  std::string date;   // YYYY-MM-DD HH:MM, as mdir shows it
  std::string flags;  // of R H S A, as mattrib shows them
};

// Every entry below `dir` as mdir and mattrib show it, keyed by "DIR/NAME.EXT".
void ToolListing(const std::string& image, std::map<std::string, Shown>& out, uint64_t& free) {
  // The -a is needed because Fill hides README.TXT and SUB, and -/ descends into the
  // subdirectories. The output is parsed with state: a header line sets `dir`, and the entry lines
  // after it belong to that directory until the next header.
  std::istringstream mdir(Shell("mdir -a -/ -i " + Quote(image) + " ::"));
  static const std::regex kHeader(R"(^Directory for ::/(.*)$)");
  static const std::regex kLine(R"(^(.{8}) (.{3}) +(<DIR>|\d+) +(\d{4}-\d\d-\d\d) +(\d+):(\d\d))");
  // The number may be printed in groups, as in "1 213 952", so the pattern takes spaces among the
  // digits and they are stripped before conversion.
  static const std::regex kFree(R"(^ +([\d ]+) bytes free)");
  std::string line, dir;
  std::smatch m;
  while (std::getline(mdir, line)) {
    if (std::regex_match(line, m, kHeader)) {
      dir = m[1];
    } else if (std::regex_search(line, m, kLine)) {
      // Name and extension come in fixed columns of 8 and 3 padded with blanks. Trimming each and
      // joining them with a dot only if there is an extension turns "README  " and "TXT" into
      // README.TXT, and leaves EMPTY without a dot.
      std::string base = std::regex_replace(m[1].str(), std::regex(" +$"), "");
      std::string ext = std::regex_replace(m[2].str(), std::regex(" +$"), "");
      // The dot entries of a subdirectory are no content of their own; counting them here would
      // upset the comparison of the entry counts in ExpectSameAsTools.
      if (base == "." || base == "..") continue;
      std::string name = ext.empty() ? base : base + "." + ext;
      Shown s;
      s.kind = m[3] == "<DIR>" ? "dir" : "file";
      s.size = s.kind == "file" ? static_cast<uint32_t>(std::stoul(m[3])) : 0;
      char hm[8];
      // The hour may be printed without a leading zero, so it goes through a number: "4" and "03"
      // become "04:03", the form DateOf gives.
      std::snprintf(hm, sizeof hm, "%02d:%s", std::stoi(m[5]), m[6].str().c_str());
      s.date = m[4].str() + " " + hm;
      out[dir.empty() ? name : dir + "/" + name] = s;
    } else if (std::regex_search(line, m, kFree)) {
      free = std::stoull(std::regex_replace(m[1].str(), std::regex(" "), ""));
    }
  }
  // mattrib names entries by their long names; mdir -/ -a lists the short ones. Ask by the
  // short name of each.
  for (auto& [path, shown] : out) {
    std::string line1 = Shell("mattrib -i " + Quote(image) + " " + Quote("::/" + path));
    for (char f : std::string("RHSA")) {
      // Only the text before "::" holds flags. Searching the whole line would take the R, S or A
      // of a file name for an attribute. The fixed order of the loop gives the letters in the
      // order FlagsOf uses.
      auto at = line1.find("::");
      if (line1.substr(0, at).find(f) != std::string::npos) shown.flags += f;
    }
  }
}

// Unpacks the DOS words: the year since 1980 in the top 7 bits, then 4 bits of month and 5 of day;
// 5 bits of hour, then 6 of minutes. Date 0x0EC5 and time 0x2061 give "1987-06-05 04:03". The low
// 5 bits of the time, two-second units, are left out because mdir shows no seconds.
std::string DateOf(uint16_t date, uint16_t time) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", (date >> 9) + 1980, (date >> 5) & 15,
                date & 31, time >> 11, (time >> 5) & 63);
  return buf;
}

// The letters are added in the order R, H, S, A, the same as in ToolListing, since the two strings
// are compared as they are.
std::string FlagsOf(uint8_t a) {
  std::string f;
  if (a & platform::attr::kReadOnly) f += 'R';
  if (a & platform::attr::kHidden) f += 'H';
  if (a & platform::attr::kSystem) f += 'S';
  if (a & platform::attr::kArchive) f += 'A';
  return f;
}

// Reads the whole file with a single call, sized by what the open file reports. `error` receives
// the result of the open if that fails, otherwise that of the read. The string is cut to the bytes
// really delivered, so a short read shows up as different contents instead of trailing zeros.
std::string ReadAll(platform::DriveDirectory& dir, const std::string& name, int* error = nullptr) {
  std::unique_ptr<platform::DriveFile> file;
  int e = dir.Open(name, platform::open_mode::kRead, file);
  if (error) *error = e;
  if (e) return {};
  std::string bytes(file->SizeBytes(), '\0');
  uint32_t done = 0;
  int r = file->Read(0, bytes.data(), static_cast<uint32_t>(bytes.size()), done);
  if (error) *error = r;
  bytes.resize(done);
  return bytes;
}

// What our drive shows below `dir`, keyed as ToolListing keys it; contents beside.
void DriveListing(platform::DriveDirectory& dir, const std::string& prefix,
                  std::map<std::string, Shown>& out, std::map<std::string, std::string>& bytes) {
  // Goes down recursively, one open directory per level. A failed ASSERT leaves only the current
  // call, so a broken subdirectory fails the test while its siblings are still listed.
  std::vector<platform::ListedEntry> entries;
  ASSERT_EQ(dir.List(entries), 0);
  for (const auto& e : entries) {
    platform::EntryInfo info;
    ASSERT_TRUE(dir.Stat(e.name, true, info));
    Shown s;
    bool is_dir = info.kind == platform::EntryInfo::Kind::kDirectory;
    s.kind = is_dir ? "dir" : "file";
    s.size = static_cast<uint32_t>(info.size_bytes);
    s.date = DateOf(info.date, info.time);
    s.flags = FlagsOf(dir.Attributes(e.name, info, true));
    // The key is built from the DOS spelling because mdir's columns give short names, while the
    // calls on the drive itself use `e.name`.
    std::string path = prefix.empty() ? e.dos_spelling : prefix + "/" + e.dos_spelling;
    out[path] = s;
    if (is_dir) {
      DirPtr child;
      ASSERT_EQ(dir.OpenDirectory(e.name, child), 0) << path;
      DriveListing(*child, path, out, bytes);
    } else {
      bytes[path] = ReadAll(dir, e.name);
    }
  }
}

// Without the term i >> 9 the bytes would repeat every 256, and all sectors of a file would look
// alike. With it each sector is shifted by its number: for seed 3, byte 0 is 21 and byte 512 is
// 22. Sectors read in the wrong order, or from a file with another seed, therefore show up in a
// comparison.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

// Make replaces the word IMAGE in `mkfs` by the quoted path. The tests pick rows of the table by
// index (3 is 360K, 4 is 720K, 6 is 1.44M), and the damage tests rely on the exact offsets of row
// 3, so the existing rows must keep their places.
struct Layout {
  const char* name;
  const char* mkfs;  // mkfs.fat options and size in KiB
};

// The diskette formats of the era, with the layouts their own drives wrote; the 160K..320K
// ones need theirs spelled out, mkfs.fat would choose hard-disk-like clusters.
const Layout kLayouts[] = {
    {"160K", "-g 1/8 -s 1 -r 64 -M 0xFE -f 2 IMAGE 160"},
    {"180K", "-g 1/9 -s 1 -r 64 -M 0xFC -f 2 IMAGE 180"},
    {"320K", "-g 2/8 -s 2 -r 112 -M 0xFF -f 2 IMAGE 320"},
    {"360K", "IMAGE 360"},
    {"720K", "IMAGE 720"},
    {"1.2M", "IMAGE 1200"},
    {"1.44M", "IMAGE 1440"},
    {"2.88M", "IMAGE 2880"},
    {"16M FAT16", "-F 16 IMAGE 16384"},
};

// Make creates an empty image, Fill puts a known tree on it with mtools, and ExpectSameAsTools
// compares the two views of it. They share the temporary directory `base`, in which the image has
// a fixed name, so a second Make replaces the first image.
class FatImageTest : public ::testing::Test {
 protected:
  std::string Make(const Layout& layout) {
    std::string image = base / "DISK1.IMG";
    // mkfs.fat -C refuses to create a file that exists, and the tests that loop over layouts come
    // here with the same name again. On the first round there is nothing to remove, so the result
    // is ignored.
    unlink(image.c_str());
    std::string options = std::regex_replace(layout.mkfs, std::regex("IMAGE"), Quote(image));
    Shell("mkfs.fat -C -n FRESH " + options);
    return image;
  }

  // Files in the root and two directories deep, one fragmented (its space freed in pieces
  // first), a long name, a label and every attribute; dates with odd seconds and old years.
  void Fill(const std::string& image) {
    // The order of the steps matters: host dates are set before mcopy -m carries them over, A.BIN
    // goes before FRAG.DAT is copied, and the attributes come last, when the files are complete.
    std::string i = " -i " + Quote(image) + " ";
    base.Write("in/README.TXT", "Read me first.\r\n");
    base.Write("in/A.BIN", Pattern(3000, 1));
    base.Write("in/B.BIN", Pattern(1500, 2));
    base.Write("in/FRAG.DAT", Pattern(9000, 3));
    base.Write("in/DEEP.TXT", Pattern(700, 4));
    base.Write("in/EMPTY", "");
    base.Write("in/long name.text", "long");
    Shell("touch -d '1987-06-05 04:03:03' " + Quote(base / "in/README.TXT"));
    Shell("touch -d '2001-12-31 23:59:59' " + Quote(base / "in/FRAG.DAT"));
    Shell("mcopy -m" + i + Quote(base / "in/README.TXT") + " " + Quote(base / "in/A.BIN") + " " +
          Quote(base / "in/B.BIN") + " ::");
    // With clusters of 1024 bytes this frees three of them, between README.TXT and B.BIN, while
    // FRAG.DAT needs nine. The file cannot fit into the hole as one piece.
    Shell("mdel" + i + "::A.BIN");
    Shell("mcopy -m" + i + Quote(base / "in/FRAG.DAT") + " " + Quote(base / "in/EMPTY") + " " +
          Quote(base / "in/long name.text") + " ::");
    Shell("mmd" + i + "::SUB ::SUB/DEEP");
    Shell("mcopy -m" + i + Quote(base / "in/DEEP.TXT") + " ::SUB/DEEP/");
    Shell("mcopy -m" + i + Quote(base / "in/B.BIN") + " ::SUB/");
    Shell("mattrib" + i + "+r +h ::README.TXT");
    Shell("mattrib" + i + "+s -a ::B.BIN");
    Shell("mattrib" + i + "+h ::SUB");
    Shell("mlabel" + i + "'::INSTALL 1'");
  }

  // Returns null when the root does not open, so callers that go on to use it must test the
  // pointer first. Passing the expected error lets the same helper check images that must fail.
  DirPtr Root(platform::Drive& drive, int expect = 0) {
    DirPtr root;
    EXPECT_EQ(drive.OpenRoot(root), expect);
    return root;
  }

  // The drive's view equals the tools' view, contents as mtype gives them.
  void ExpectSameAsTools(const std::string& image, const std::string& tools_image = "",
                         size_t entries = 9) {
    // `tools_image` names an intact twin for the tools to list when the image under test had
    // fields erased; by default both sides read the same file. `entries` is the least number of
    // entries the tools must report.
    std::map<std::string, Shown> tools, ours;
    std::map<std::string, std::string> bytes;
    uint64_t tools_free = 0, total = 0, free = 0;
    ToolListing(tools_image.empty() ? image : tools_image, tools, tools_free);
    auto drive = platform::MakeImageFileDrive(image);
    auto root = Root(*drive);
    ASSERT_TRUE(root);
    DriveListing(*root, "", ours, bytes);
    // Keeps the comparison from passing on two empty listings, as when no line of mdir's output
    // matches the patterns. Fill leaves nine entries: five files and SUB in the root, B.BIN and
    // DEEP in SUB, and DEEP.TXT below that.
    ASSERT_GE(tools.size(), entries);  // what Fill put there
    ASSERT_EQ(ours.size(), tools.size());
    for (const auto& [path, t] : tools) {
      // With the counts equal, finding every tool path among ours proves the two sets of names the
      // same, so no second loop the other way is needed.
      ASSERT_TRUE(ours.count(path)) << path;
      const Shown& o = ours[path];
      EXPECT_EQ(o.kind, t.kind) << path;
      EXPECT_EQ(o.size, t.size) << path;
      EXPECT_EQ(o.date, t.date) << path;
      EXPECT_EQ(o.flags, t.flags) << path;
      if (t.kind == "file") {
        EXPECT_EQ(bytes[path],
                  Shell("mtype -i " + Quote(tools_image.empty() ? image : tools_image) + " " +
                        Quote("::/" + path)))
            << path;
      }
    }
    ASSERT_TRUE(root->FreeSpace(total, free));
    EXPECT_EQ(free, tools_free);
    EXPECT_GT(total, free);
    // A drive without a label gives "?" here, which does not match. The search ignores what mlabel
    // prints after the name.
    std::string label = Shell("mlabel -s -i " + Quote(image) + " ::");
    EXPECT_NE(label.find("is " + drive->VolumeLabel().value_or("?")), std::string::npos) << label;
  }

  TempDir base;
};

// Besides the comparison with the tools, checks name lookup, for which mdir gives no counterpart.
TEST_F(FatImageTest, EveryGeometryShowsWhatTheToolsShow) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    std::string image = Make(layout);
    Fill(image);
    ExpectSameAsTools(image);
    auto drive = platform::MakeImageFileDrive(image);
    EXPECT_EQ(drive->VolumeLabel(), "INSTALL 1");
    EXPECT_TRUE(drive->IsReadOnlyMedia());
    // The long name is skipped; its short alias is what DOS sees.
    auto root = Root(*drive);
    auto lookup = [&](const char* dos_name, const char* typed) {
      // Starts as "?" so that a Lookup that leaves the name alone is told apart from one that sets
      // it empty.
      std::string name = "?";
      EXPECT_EQ(root->Lookup(dos_name, typed, name), 0);
      return name;
    };
    EXPECT_EQ(lookup("LONGNA~1.TEX", ""), "LONGNA~1.TEX");
    EXPECT_EQ(lookup("README.TXT", "readme.txt"), "README.TXT");
    // A.BIN was deleted by Fill, and its directory entry may still lie there marked as erased. A
    // name that is not found is no error: the result is 0 with an empty name.
    EXPECT_EQ(lookup("A.BIN", ""), "");
  }
}

// DOS 1.x diskettes have no parameter block: the FAT's media byte says the layout.
TEST_F(FatImageTest, DiskettesWithoutAParameterBlockByTheirMediaByte) {
  for (const Layout& layout : {kLayouts[0], kLayouts[1], kLayouts[2], kLayouts[3]}) {
    SCOPED_TRACE(layout.name);
    std::string image = Make(layout);
    Fill(image);
    std::string original = base / "ORIGINAL.IMG";
    Shell("cp " + Quote(image) + " " + Quote(original));
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    // Clears bytes 11 to 61: the parameter block and the extended fields behind it, with label and
    // type. The jump and the system name before it and the boot code from 62 on stay. Opening with
    // both in and out keeps the rest of the file, which out alone would truncate.
    f.seekp(11);
    f.write(std::string(51, '\0').data(), 51);
    // The stream has to be closed before the drive opens the image, or the zeros could still sit
    // in its buffer.
    f.close();
    ExpectSameAsTools(image, original);
  }
}

TEST_F(FatImageTest, WritesAreRefusedAndTheImageIsNeverWritten) {
  std::string image = Make(kLayouts[4]);
  Fill(image);
  std::string before = base.Read("DISK1.IMG");
  auto drive = platform::MakeImageFileDrive(image);
  auto root = Root(*drive);
  std::unique_ptr<platform::DriveFile> file;
  uint64_t freed = 0;
  uint32_t done = 0;
  EXPECT_FALSE(root->Writable());
  EXPECT_EQ(root->CreateNew("NEW.TXT", 0, file), de::kAccessDenied);
  EXPECT_EQ(root->Rewrite("FRAG.DAT", 0, file, freed), de::kAccessDenied);
  EXPECT_EQ(root->MakeDirectory("NEW"), de::kAccessDenied);
  EXPECT_EQ(root->Unlink("FRAG.DAT"), de::kAccessDenied);
  EXPECT_EQ(root->RemoveDirectory("SUB"), de::kAccessDenied);
  EXPECT_EQ(root->SetAttributes("FRAG.DAT", 0), de::kAccessDenied);
  EXPECT_EQ(root->Rename("FRAG.DAT", *root, "", "X.DAT", false), de::kAccessDenied);
  // Opening for writing succeeds even here; the refusal comes with the first change through the
  // handle. The kernel test relies on the same order of events.
  ASSERT_EQ(root->Open("FRAG.DAT", platform::open_mode::kReadWrite, file), 0);
  EXPECT_EQ(file->Write(0, "x", 1, done), de::kAccessDenied);
  EXPECT_EQ(file->Truncate(0), de::kAccessDenied);
  EXPECT_EQ(file->SetDateTime(0x21, 0), de::kAccessDenied);
  // Finishing the file and releasing file, directory and drive, in that order, gives any postponed
  // write its chance before the bytes are compared.
  file->Finish(true);
  file.reset();
  root.reset();
  drive.reset();
  EXPECT_EQ(base.Read("DISK1.IMG"), before);
}

// Through the kernel an image is a write-protected diskette: every change is a critical error
// with that reason, reading, searching, the label and the free space are the image's.
TEST_F(FatImageTest, TheKernelSeesAWriteProtectedDiskette) {
  std::string image = Make(kLayouts[6]);
  Fill(image);
  std::string before = base.Read("DISK1.IMG");
  platform::Dos dos;
  std::vector<std::unique_ptr<platform::Drive>> media;
  media.push_back(platform::MakeImageFileDrive(image));
  dos.MapDisketteDrive('A', std::move(media), 0);
  int critical_calls = 0;
  // Counts the critical errors, so that the total at the end shows which calls raised one and
  // which were refused in the ordinary way.
  dos.SetCriticalErrorHandler([&] { ++critical_calls; });
  int h = -1;
  uint32_t done = 0;
  char buffer[64] = {};
  ASSERT_EQ(dos.Open("a:\\sub\\deep\\deep.txt", platform::open_mode::kRead, h), 0);
  ASSERT_EQ(dos.Read(h, buffer, sizeof buffer, done), 0);
  EXPECT_EQ(std::string(buffer, done), Pattern(700, 4).substr(0, 64));
  dos.Close(h);
  platform::DosFindRecord record;
  ASSERT_EQ(dos.FindFirst("A:\\*.*", platform::attr::kVolumeLabel, record), 0);
  EXPECT_EQ(record.Name(), "INSTALL .1");  // the kernel shows 11 positions as 8.3
  // 0x16 adds hidden, system and directory entries to the search. The first entry of a
  // subdirectory is its own ".", which the kernel reports although DriveListing expects no such
  // entry from the drive.
  ASSERT_EQ(dos.FindFirst("A:\\SUB\\*.*", 0x16, record), 0);
  EXPECT_EQ(record.Name(), ".");
  uint32_t total = 0, free = 0;
  bool invalid = false;
  ASSERT_EQ(dos.DiskFreeSpace(1, total, free, invalid), 0);
  // Of the 2880 sectors, 1 is the boot sector, 18 hold the two FATs of 9 each and 14 the root
  // directory with 224 entries of 32 bytes. That leaves 2847 for data.
  EXPECT_EQ(total, 2847u * 512);
  EXPECT_GT(free, 1400000u);

  EXPECT_EQ(dos.Create("A:\\NEW.TXT", 0, h), de::kCriticalError);
  EXPECT_EQ(dos.LastCriticalReason(), "write-protected");
  EXPECT_EQ(dos.DeleteFile("A:\\FRAG.DAT"), de::kCriticalError);
  EXPECT_EQ(dos.MakeDir("A:\\D"), de::kCriticalError);
  EXPECT_EQ(dos.RenameFile("A:\\FRAG.DAT", "A:\\X.DAT"), de::kCriticalError);
  EXPECT_EQ(dos.SetAttributes("A:\\FRAG.DAT", 0), de::kCriticalError);
  // The open itself succeeds, since FRAG.DAT has no read-only attribute; only the write and the
  // new date reach the protected medium.
  ASSERT_EQ(dos.Open("A:\\FRAG.DAT", platform::open_mode::kWrite, h), 0);
  EXPECT_EQ(dos.Write(h, "x", 1, done), de::kCriticalError);
  EXPECT_EQ(dos.SetFileDateTime(h, 0x21, 0), de::kCriticalError);
  dos.Close(h);
  // README.TXT carries the read-only attribute from Fill, so this is plain access denied and
  // raises no critical error.
  EXPECT_EQ(dos.Open("A:\\README.TXT", platform::open_mode::kWrite, h), de::kAccessDenied);
  // Create, delete, make directory, rename, set attributes, write and set date: one call each. The
  // open of README.TXT must not add an eighth.
  EXPECT_EQ(critical_calls, 7);
  EXPECT_EQ(base.Read("DISK1.IMG"), before);

  // DOSBox is given the image to mount itself, so its commands see the same diskette.
  std::vector<std::string> lines;
  std::string why;
  ASSERT_TRUE(platform::DosboxMountLines(dos, lines, why)) << why;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "IMGMOUNT A \"" + image + "\" -t floppy");
}

TEST_F(FatImageTest, OnlyRegularFilesOpenAndNeverThroughALink) {
  std::string image = Make(kLayouts[3]);
  // The link points to a good image, so it can be refused only for being a link.
  ASSERT_EQ(symlink(image.c_str(), (base / "LINK.IMG").c_str()), 0);
  // A plain blocking open of a FIFO for reading waits for a writer, and there is none here: the
  // test would hang instead of failing.
  ASSERT_EQ(mkfifo((base / "FIFO.IMG").c_str(), 0600), 0);
  base.MakeDir("DIR.IMG");
  for (const char* name : {"LINK.IMG", "FIFO.IMG", "DIR.IMG", "NONE.IMG"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform::OpenImageFile(base / name), nullptr);
    // Making the drive succeeds for any path; the trouble shows only when the root is opened, like
    // a drive with an unreadable diskette in it.
    auto drive = platform::MakeImageFileDrive(base / name);
    Root(*drive, de::kCriticalError);
    EXPECT_FALSE(drive->VolumeLabel());
  }
  // The last extension decides, in any case of letters, and there must be a name and dot before
  // it: "x.img.gz" and "IMG" are not image names.
  EXPECT_TRUE(platform::IsImageName("disk1.img"));
  EXPECT_TRUE(platform::IsImageName("A.Ima"));
  EXPECT_TRUE(platform::IsImageName("x.VFD"));
  EXPECT_TRUE(platform::IsImageName("x.dsk"));
  EXPECT_FALSE(platform::IsImageName("x.img.gz"));
  EXPECT_FALSE(platform::IsImageName("IMG"));
}

// The hand-made damage, each on a fresh copy of one filled 360K image (2 sectors a cluster,
// 1024 bytes): what the damage concerns fails with a read fault, the rest reads as before.
class DamagedImageTest : public FatImageTest {
 protected:
  // The filled image is built once per test and kept in memory; each damage works on a copy of
  // `pristine`, and ReadRoot writes that copy under another file name.
  void SetUp() override {
    image = Make(kLayouts[3]);
    Fill(image);
    pristine = base.Read("DISK1.IMG");
  }

  // The 360K layout: FATs at 512 (2 sectors each), root at 2560, data at 6144.
  static constexpr size_t kFat = 512, kFatBytes = 1024, kRoot = 2560, kData = 6144;

  // Two 12-bit entries share three bytes. Cluster 4 starts at byte 6 of the table and takes the
  // low 12 bits of the pair there; cluster 5 starts at byte 7 and takes the high 12.
  uint16_t Fat(const std::string& img, uint32_t c) {
    size_t at = kFat + c * 3 / 2;
    uint16_t pair = static_cast<uint8_t>(img[at]) | static_cast<uint8_t>(img[at + 1]) << 8;
    return (c & 1) ? pair >> 4 : pair & 0xFFF;
  }
  // Writes both copies of the table, so the damage is the chain itself and not a difference
  // between the copies. The four bits of the pair that belong to the neighbouring entry are kept.
  // `v` must fit in 12 bits.
  void SetFat(std::string& img, uint32_t c, uint16_t v) {
    for (size_t copy = 0; copy < 2; ++copy) {
      size_t at = kFat + copy * kFatBytes + c * 3 / 2;
      uint16_t pair = static_cast<uint8_t>(img[at]) | static_cast<uint8_t>(img[at + 1]) << 8;
      pair = (c & 1) ? (pair & 0x000F) | (v << 4) : (pair & 0xF000) | (v & 0xFFF);
      img[at] = static_cast<char>(pair & 0xFF);
      img[at + 1] = static_cast<char>(pair >> 8);
    }
  }
  // The root entry of `name11` ("FRAG    DAT"), as an offset into the image.
  size_t RootEntry(const std::string& img, const std::string& name11) {
    for (size_t at = kRoot; at < kData; at += 32) {
      if (img.compare(at, 11, name11) == 0) return at;
    }
    ADD_FAILURE() << name11;
    return kRoot;
  }
  // The first cluster is the little-endian word at byte 26 of the 32-byte entry.
  uint16_t FirstCluster(const std::string& img, const std::string& name11) {
    size_t at = RootEntry(img, name11) + 26;
    return static_cast<uint8_t>(img[at]) | static_cast<uint8_t>(img[at + 1]) << 8;
  }

  // Mounts `img` and reads every root file: name -> error (0: read whole and unchanged).
  std::map<std::string, int> ReadRoot(const std::string& img) {
    base.Write("DAMAGED.IMG", img);
    auto drive = platform::MakeImageFileDrive(base / "DAMAGED.IMG");
    std::map<std::string, int> result;
    DirPtr root;
    // A failed mount is reported under a key of its own in place of the file names, so the caller
    // can compare both outcomes as one map.
    if (drive->OpenRoot(root) != 0) return {{"(mount)", de::kCriticalError}};
    std::vector<platform::ListedEntry> entries;
    EXPECT_EQ(root->List(entries), 0);
    for (const auto& e : entries) {
      int error = 0;
      // A directory is only opened, not listed, so a fault in its chain has to come out of
      // OpenDirectory.
      if (e.kind == platform::EntryInfo::Kind::kDirectory) {
        DirPtr child;
        error = root->OpenDirectory(e.name, child);
      } else {
        std::string bytes = ReadAll(*root, e.name, &error);
        // The fragmented file is also compared byte for byte, as following its chain wrongly could
        // give the right length with the wrong bytes. The -1 marks that outcome.
        if (!error && e.name == "FRAG.DAT") error = bytes == Pattern(9000, 3) ? 0 : -1;
      }
      result[e.name] = error;
    }
    return result;
  }

  std::string image, pristine;
};

TEST_F(DamagedImageTest, DamageCostsOnlyTheFilesItConcerns) {
  const int kFault = de::kCriticalError;
  // The baseline comes from the undamaged image; a case then names only what it changes.
  const std::map<std::string, int> fine = ReadRoot(pristine);
  ASSERT_EQ(fine.at("FRAG.DAT"), 0);
  const uint16_t frag = FirstCluster(pristine, "FRAG    DAT");
  const uint16_t readme = FirstCluster(pristine, "README  TXT");
  // The second link of the chain is where several cases cut in. Pointing it back to `frag` makes a
  // loop; marking it as the end leaves two clusters, 2048 bytes, for a file of 9000.
  const uint16_t second = Fat(pristine, frag);
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::map<std::string, int> expect;  // entries whose result differs from `fine`
  } cases[] = {
      {"a chain that loops",
       [&](std::string& i) { SetFat(i, second, frag); },
       {{"FRAG.DAT", kFault}}},
      {"a chain into a free cluster",
       [&](std::string& i) { SetFat(i, frag, 700); },
       {{"FRAG.DAT", kFault}}},
      {"a chain past the last cluster",
       [&](std::string& i) { SetFat(i, frag, 0xFF0); },
       {{"FRAG.DAT", kFault}}},
      {"a chain shorter than the size",
       [&](std::string& i) { SetFat(i, second, 0xFFF); },
       {{"FRAG.DAT", kFault}}},
      {"a first cluster off the volume",
       [&](std::string& i) { i[RootEntry(i, "FRAG    DAT") + 26] = '\x01'; },
       {{"FRAG.DAT", kFault}}},
      {"two entries sharing clusters",
       [&](std::string& i) {
         // README.TXT now starts at the first cluster of FRAG.DAT. Nothing tells which entry is
         // the rightful owner, so both must fail.
         size_t at = RootEntry(i, "README  TXT") + 26;
         i[at] = static_cast<char>(frag & 0xFF);
         i[at + 1] = static_cast<char>(frag >> 8);
         // Frees the cluster README.TXT had, so the shared chain is the only damage and no lost
         // cluster is left beside it.
         SetFat(i, readme, 0);
       },
       {{"FRAG.DAT", kFault}, {"README.TXT", kFault}}},
      {"a directory whose chain loops into itself",
       [&](std::string& i) {
         // The directory's first cluster names itself as the next, so a reader without a loop
         // check would never reach the end.
         uint16_t sub = FirstCluster(i, "SUB        ");
         SetFat(i, sub, sub);
       },
       {{"SUB", kFault}}},
      {"a subdirectory that is the root's parent",
       [&](std::string& i) {
         // Cluster 0 stands for the root in a ".." entry. In an ordinary entry it would make the
         // root its own child, and a recursive listing would not end.
         size_t at = RootEntry(i, "SUB        ") + 26;
         i[at] = i[at + 1] = '\0';
       },
       {{"SUB", kFault}}},
      {"an image cut inside the data",
       [&](std::string& i) { i.resize(kData + 4 * 1024); },
       {{"FRAG.DAT", kFault}, {"B.BIN", kFault}, {"LONGNA~1.TEX", kFault}, {"SUB", kFault}}},
      {"an image cut inside its tables",
       [&](std::string& i) { i.resize(kRoot + 100); },
       {{"(mount)", kFault}}},
      {"a boot sector whose tables exceed the volume",
       [&](std::string& i) { i[19] = 10, i[20] = 0; },
       {{"(mount)", kFault}}},
      {"a table too small for the clusters",
       [&](std::string& i) { i[22] = 1, i[23] = 0; },
       {{"(mount)", kFault}}},
      {"an image of nothing", [&](std::string& i) { i.assign(100, '\0'); }, {{"(mount)", kFault}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string img = pristine;
    c.damage(img);
    std::map<std::string, int> expect = fine;
    // These cases fail as a whole, so their map replaces the baseline. With 10 sectors in all, the
    // volume is smaller than its 12 sectors of boot record and tables; a FAT of one sector has
    // room for 341 entries, too few for a 360K diskette's clusters.
    if (c.expect.count("(mount)")) {
      expect = c.expect;
    } else {
      for (auto& [name, error] : c.expect) expect[name] = error;
    }
    // Comparing whole maps also demands that every entry a case does not name still reads as it
    // did before.
    EXPECT_EQ(ReadRoot(img), expect);
  }
}

// Images we write, read by the independent tools: fsck.fat finds nothing to mend, mcopy gives
// every file back byte for byte, mlabel the label; a diskette filled to the last byte takes
// no more.
TEST_F(FatImageTest, WrittenImagesPassTheToolsInEveryFormat) {
  // Packed as DateOf unpacks them: 1994-06-15 and 10:20:30, the last 15 being units of two
  // seconds.
  const uint16_t date = (14 << 9) | (6 << 5) | 15, time = (10 << 11) | (20 << 5) | 15;
  // "320k" and "1.44m" are in lower case on purpose: the lookup must not depend on the case of the
  // letter.
  for (const char* size : {"160K", "180K", "320k", "360K", "720K", "1.2M", "1.44m", "2.88M"}) {
    SCOPED_TRACE(size);
    const platform::fat_image::Format* format = platform::fat_image::FindFormat(size);
    ASSERT_NE(format, nullptr);
    platform::fat_image::ImageWriter writer(*format, "Distrib 1", 0x12345678, date, time);
    const uint64_t empty = writer.FreeBytes();
    ASSERT_TRUE(writer.AddFile("README.TXT", "Read me.\r\n", date, time));
    ASSERT_TRUE(writer.AddFile("EMPTY", "", date, time));
    // The name is taken already, as case does not count; the refusal must also leave the free
    // space as it was, which the sum below would reveal.
    EXPECT_FALSE(writer.AddFile("readme.txt", "again", date, time));
    const std::string big = Pattern(writer.FreeBytes(), 9);
    // README.TXT takes one whole cluster for its few bytes and EMPTY takes none, so exactly one
    // cluster is gone from the empty diskette.
    EXPECT_EQ(big.size() + 512 * format->sectors_per_cluster, empty);
    ASSERT_TRUE(writer.AddFile("GAME.PAK", big, date, time));
    EXPECT_EQ(writer.FreeBytes(), 0u);
    // Even a single byte needs a cluster, and none is left.
    EXPECT_FALSE(writer.AddFile("MORE.TXT", "x", date, time));
    const std::string image = base / "WRITTEN.IMG";
    base.Write("WRITTEN.IMG", std::string(writer.bytes().begin(), writer.bytes().end()));
    EXPECT_EQ(writer.bytes().size(), format->total_sectors * 512u);

    // With -n the checker changes nothing and answers through its exit status, which Shell expects
    // to be 0.
    Shell("fsck.fat -n " + Quote(image));
    EXPECT_EQ(Shell("mtype -i " + Quote(image) + " ::GAME.PAK"), big);
    EXPECT_EQ(Shell("mtype -i " + Quote(image) + " ::README.TXT"), "Read me.\r\n");
    // The label was given as "Distrib 1" and is stored in capitals.
    EXPECT_NE(Shell("mlabel -s -i " + Quote(image) + " ::").find("DISTRIB 1"), std::string::npos);
    std::string listing = Shell("mdir -i " + Quote(image) + " ::");
    EXPECT_NE(listing.find("1994-06-15  10:20"), std::string::npos) << listing;
    // The blank before the 0 keeps a number such as 10 from matching.
    EXPECT_NE(listing.find(" 0 bytes free"), std::string::npos) << listing;
    // Finally our own drive reads what our writer wrote, against the tools' view. The three
    // entries are README.TXT, EMPTY and GAME.PAK.
    ExpectSameAsTools(image, "", 3);
  }
  EXPECT_EQ(platform::fat_image::FindFormat("1.4M"), nullptr);
}

}  // namespace
