// The two embedded tools over an in-memory file system: command tails, messages, exit codes,
// the files they leave, and the CRC report through the parent's environment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../platform/fixture.h"
#include "platform/host_drive_posix.h"
#include "unpack/archive/archive_tool.h"
#include "unpack/archive/implode.h"
#include "unpack/crc32/crc32.h"
#include "unpack/crc32/crc_tool.h"
#include "unpack/tool_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromText(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Files by exact name; failures injected per operation. Implements both tools' interfaces.
class FakeFiles : public unpack::ToolFiles {
 public:
  std::map<std::string, Bytes> files;
  std::string output;
  // Holds the byte count delivered by each successful Read, the zero at end of file included, so a
  // test can check both the chunk size a tool asks for and how its read loop ends.
  std::vector<uint32_t> read_sizes;
  // Each flag except short_write makes its operation return an error code. With short_write, Write
  // still returns 0 but takes half of the bytes, so a tool notices the loss only by comparing done
  // with count.
  bool fail_create = false, fail_read = false, fail_write = false, short_write = false;
  // Counts attempts, not successes: both open calls raise it before they can fail, so zero proves
  // that a tool never tried to open or create a file.
  int opens = 0;

  int OpenForRead(std::string_view name, int& handle) override {
    ++opens;
    auto it = files.find(std::string(name));
    if (it == files.end()) return 2;
    handle = Add(it->first);
    return 0;
  }
  // The failure check comes before the map is touched, so a refused create leaves no entry behind.
  // On success an existing file of that name is emptied.
  int Create(std::string_view name, int& handle) override {
    ++opens;
    if (fail_create) return 5;
    files[std::string(name)].clear();
    handle = Add(std::string(name));
    return 0;
  }
  // Reads from the handle's own position and returns 0 with done set to 0 at end of file, so the
  // end is not an error. A handle that is not open makes at() throw, which fails the test.
  int Read(int handle, uint8_t* buffer, uint32_t count, uint32_t& done) override {
    if (fail_read) return 30;
    Open& open = open_.at(handle);
    const Bytes& data = files[open.name];
    done = static_cast<uint32_t>(std::min<size_t>(count, data.size() - open.at));
    std::copy_n(data.begin() + open.at, done, buffer);
    open.at += done;
    read_sizes.push_back(done);
    return 0;
  }
  // Appends to the end of the file and ignores the handle's position. That matches sequential
  // writing because Create has just emptied the file. With short_write, a count of 100 stores 50
  // bytes and reports 50.
  int Write(int handle, const uint8_t* data, uint32_t count, uint32_t& done) override {
    if (fail_write) return 29;
    done = short_write ? count / 2 : count;
    Bytes& file = files[open_.at(handle).name];
    file.insert(file.end(), data, data + done);
    return 0;
  }
  // erase returns the number of entries removed, so closing a handle twice, or one that was never
  // open, gives 6 instead of 0.
  int Close(int handle) override { return open_.erase(handle) == 1 ? 0 : 6; }
  // Plain text comparison, so names differing in case are different files here. Aliases such as
  // links are covered by RefusesTheSourceAsTarget, which uses real files on disk.
  bool SameFile(std::string_view a, std::string_view b) override { return a == b; }
  void StandardOutput(std::string_view bytes) override { output += bytes; }

  size_t OpenHandles() const { return open_.size(); }

 private:
  // Keeps the name rather than a pointer to the contents, so Read and Write look the file up again
  // on each call and see its current bytes.
  struct Open {
    std::string name;
    size_t at = 0;
  };
  int Add(std::string name) {
    open_[next_handle_] = {std::move(name), 0};
    return next_handle_++;
  }
  std::map<int, Open> open_;
  // Numbers only go up and are not handed out again, so using a handle after Close cannot reach a
  // file opened later.
  int next_handle_ = 5;
};

// Both tools frame a message with CR LF on each side, so the expected text is written without
// them: "Error reading." becomes "\r\nError reading.\r\n".
std::string Message(std::string_view text) {
  return "\r\n" + std::string(text) + "\r\n";
}

// The usage texts: a blank line, then lines each ended by CR LF, inside the message's own CR LFs.
const std::string kArchiveUsage = Message(
    "\r\n"
    "ZIP d:path\\file d:path\\file /X /M\r\n"
    "    \xB3           \xB3           \xB3  \xB3\r\n"
    "    \xB3           \xB3           \xB3  \xC0 Mute.\r\n"
    "    \xB3           \xB3           \xB3\r\n"
    "    \xB3           \xB3           \xC0 Expand.\r\n"
    "    \xB3           \xB3\r\n"
    "    \xB3           \xC0 Target file.\r\n"
    "    \xB3\r\n"
    "    \xC0 Source file.\r\n");

const std::string kCrcUsage = Message(
    "\r\n"
    "CRC32 d:path\\file /E /M\r\n"
    "      \xB3           \xB3  \xB3\r\n"
    "      \xB3           \xB3  \xC0 Mute.\r\n"
    "      \xB3           \xB3\r\n"
    "      \xB3           \xC0 Store the result in the\r\n"
    "      \xB3             environment variable\r\n"
    "      \xB3             named CRC=00000000\r\n"
    "      \xB3\r\n"
    "      \xC0 File.\r\n");

// Builds test input with the same Implode code that the archive tool is tested against, so no
// stored sample is needed. The source callback advances through the plain bytes and returns 0 once
// they are used up. The sink appends and returns true, so writing does not fail.
Bytes Compressed(const Bytes& plain) {
  Bytes stream;
  size_t at = 0;
  archive::Implode(
      [&](uint8_t* buffer, size_t count) -> long {
        size_t n = std::min(count, plain.size() - at);
        std::copy_n(plain.begin() + at, n, buffer);
        at += n;
        return static_cast<long>(n);
      },
      [&](const uint8_t* data, size_t count) {
        stream.insert(stream.end(), data, data + count);
        return true;
      },
      {});
  return stream;
}

// The repeated words give the compressor matches to find. The text also serves as the "not a
// stream" input: it starts with 'S', while a stream from the tool starts with 0x00.
const Bytes kPlain = FromText("Setup copies these files to C:\\GAMES and C:\\GAMES\\DATA.\r\n");

TEST(ArchiveTool, UsageErrorsTouchNoFile) {
  // The tails cover too few names, too many names, an unknown switch, a bare slash and a switch
  // glued to a name. In the last one the carriage return ends the tail, so B.TXT is not seen and
  // one name is left.
  for (const char* tail : {"", " ", "\r", " A.CMP", " A.CMP\r", " A.CMP B.TXT /Q", " A.CMP B.TXT C",
                           " /X", " A.CMP/Z B.TXT", " A.CMP B.TXT /", " A.CMP /X\r B.TXT"}) {
    FakeFiles fake;
    fake.files["A.CMP"] = Compressed(kPlain);
    EXPECT_EQ(archive::RunArchiveTool(tail, fake), archive::kExitUsage) << tail;
    EXPECT_EQ(fake.output, kArchiveUsage) << tail;
    // Usage is judged from the tail alone, before either file is opened. A valid source is
    // present, so the refusal cannot come from a missing file.
    EXPECT_EQ(fake.opens, 0) << tail;
  }
  FakeFiles muted;
  // The mute switch also silences the usage text, while the exit code still reports the error.
  EXPECT_EQ(archive::RunArchiveTool(" /M A.CMP", muted), archive::kExitUsage);
  EXPECT_EQ(muted.output, "");
}

TEST(ArchiveTool, ExpandsWithSwitchesAnywhere) {
  // A switch is a single letter after the slash, in either case, and needs no space around it. So
  // "/XA.CMP" is the switch X followed by the name A.CMP, and "A.CMP/X" ends the name at the
  // slash. Text after a carriage return is ignored.
  for (const char* tail :
       {" A.CMP B.TXT /X/M", " /X/M A.CMP B.TXT", " A.CMP/X B.TXT/M", "  A.CMP   B.TXT /x /m",
        " A.CMP /m/X B.TXT\r trailing ignored", "/XA.CMP B.TXT/M"}) {
    FakeFiles fake;
    fake.files["A.CMP"] = Compressed(kPlain);
    EXPECT_EQ(archive::RunArchiveTool(tail, fake), archive::kExitDone) << tail;
    EXPECT_EQ(fake.files["B.TXT"], kPlain) << tail;
    EXPECT_EQ(fake.output, "") << tail;
    EXPECT_EQ(fake.OpenHandles(), 0u) << tail;
  }
}

TEST(ArchiveTool, CompressesWithoutX) {
  FakeFiles fake;
  fake.files["README.TXT"] = kPlain;
  ASSERT_EQ(archive::RunArchiveTool(" README.TXT README.CMP", fake), archive::kExitDone);
  // This reference stays valid when the second run adds BACK.TXT, because inserting into a
  // std::map does not move existing entries.
  const Bytes& stream = fake.files["README.CMP"];
  ASSERT_GE(stream.size(), 2u);
  EXPECT_EQ(stream[0], 0x00);
  EXPECT_EQ(stream[1], 0x06);
  ASSERT_EQ(archive::RunArchiveTool(" README.CMP BACK.TXT /X", fake), archive::kExitDone);
  EXPECT_EQ(fake.files["BACK.TXT"], kPlain);
  EXPECT_EQ(fake.output, "");
}

TEST(ArchiveTool, FailuresGiveTheirExitCodeAndMessage) {
  const struct {
    const char* what;
    // A plain function pointer is enough because none of the lambdas captures anything. Each one
    // changes a FakeFiles that already holds a good compressed A.CMP, so it introduces exactly one
    // fault.
    void (*set_up)(FakeFiles&);
    int exit_code;
    const char* message;
  } cases[] = {
      {"source missing", [](FakeFiles& f) { f.files.erase("A.CMP"); }, archive::kExitSourceOpen,
       "Source open failure."},
      {"target not created", [](FakeFiles& f) { f.fail_create = true; }, archive::kExitTargetOpen,
       "Target open failure."},
      {"read error", [](FakeFiles& f) { f.fail_read = true; }, archive::kExitReadError,
       "Error reading."},
      {"write error", [](FakeFiles& f) { f.fail_write = true; }, archive::kExitWriteError,
       "Error writing."},
      {"disk full", [](FakeFiles& f) { f.short_write = true; }, archive::kExitWriteError,
       "Error writing."},
      {"not a stream", [](FakeFiles& f) { f.files["A.CMP"] = kPlain; }, archive::kExitCodecFailure,
       "Compress or Expand failure."},
      {"stream cut short",
       [](FakeFiles& f) { f.files["A.CMP"].resize(f.files["A.CMP"].size() / 2); },
       archive::kExitCodecFailure, "Compress or Expand failure."},
  };
  for (const auto& c : cases) {
    // Every fault runs with and without the mute switch, since muting may drop the message but
    // must not change the exit code, the handles closed or the files left.
    for (const char* tail : {" A.CMP B.TXT /X", " A.CMP B.TXT /X /M"}) {
      FakeFiles fake;
      fake.files["A.CMP"] = Compressed(kPlain);
      // Has to follow the line that stores A.CMP: some cases erase, replace or shorten that entry,
      // and storing it afterwards would undo the fault.
      c.set_up(fake);
      EXPECT_EQ(archive::RunArchiveTool(tail, fake), c.exit_code) << c.what;
      bool muted = std::string_view(tail).ends_with("/M");
      EXPECT_EQ(fake.output, muted ? "" : Message(c.message)) << c.what;
      EXPECT_EQ(fake.OpenHandles(), 0u) << c.what;
      // No target is made when the source cannot be opened; otherwise it stays as written.
      EXPECT_EQ(fake.files.count("B.TXT"),
                c.exit_code == archive::kExitSourceOpen || c.exit_code == archive::kExitTargetOpen
                    ? 0u
                    : 1u)
          << c.what;
    }
  }
}

// The same file as source and target, in both directions, under any name that leads to it: the
// source is left as it was.
TEST(ArchiveTool, RefusesTheSourceAsTarget) {
  platform_test::TempDir disk;
  disk.Write("README.TXT", std::string(kPlain.begin(), kPlain.end()));
  const Bytes stream = Compressed(kPlain);
  disk.Write("README.CMP", std::string(stream.begin(), stream.end()));
  // A hard link and a symbolic link give one file two unrelated names, so comparing the names,
  // even without regard to case, would not reveal that source and target are the same.
  ASSERT_EQ(link((disk / "README.TXT").c_str(), (disk / "HARD.TXT").c_str()), 0);
  ASSERT_EQ(symlink("README.CMP", (disk / "SOFT.CMP").c_str()), 0);
  platform::Dos dos;
  dos.MapFixedDisk('C', platform::MakeHostDrive(disk.path()));
  // Drives count from zero, so 2 is C:. Names without a drive then resolve there, which makes
  // ".\README.TXT" and "C:\README.TXT" the same file.
  dos.SelectDrive(2);
  unpack::DosToolFiles files(dos);
  for (const char* tail :
       {" README.TXT README.TXT", " README.TXT readme.txt", " C:\\README.TXT .\\README.TXT",
        " README.TXT HARD.TXT", " README.CMP readme.cmp /X", " SOFT.CMP README.CMP /X"}) {
    EXPECT_EQ(archive::RunArchiveTool(tail, files), archive::kExitTargetOpen) << tail;
    // One DosToolFiles serves the whole loop and its output is not cleared between runs, so only
    // the end of the text is compared.
    EXPECT_TRUE(files.output().ends_with(Message("Target open failure."))) << tail;
  }
  // Reads the host files directly, after all the refused runs, so a target that was truncated
  // before the refusal would show up here.
  std::ifstream text(disk / "README.TXT", std::ios::binary), packed(disk / "README.CMP");
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(text), {}), kPlain);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(packed), {}), stream);
  // A different file is still written.
  EXPECT_EQ(archive::RunArchiveTool(" README.CMP OTHER.TXT /X", files), archive::kExitDone);
}

TEST(Crc32, MatchesTheCheckValueAndTheBytewiseDefinition) {
  EXPECT_EQ(crc32::Compute(nullptr, 0), 0x00000000u);
  const Bytes check = FromText("123456789");
  EXPECT_EQ(crc32::Compute(check.data(), check.size()), 0xCBF43926u);
  // A fixed seed gives the same bytes on every run, so a mismatch can be reproduced.
  std::mt19937 random(11);
  Bytes data(5000);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  // Every start offset and length across the 16-byte, 64-byte and folding paths, then pieces.
  for (size_t start = 0; start < 17; ++start) {
    for (size_t size = 0; start + size <= 300; ++size) {
      // Update takes and returns the running register without the final inversion. Starting from
      // an arbitrary value instead of the preset shows that the faster paths carry the incoming
      // state correctly.
      ASSERT_EQ(crc32::Update(0x12345678, data.data() + start, size),
                crc32::UpdateBytewise(0x12345678, data.data() + start, size));
    }
  }
  // Feeding the result of one call into the next must equal a single pass. With 5000 bytes in
  // steps of 333 there are fifteen full pieces and a last one of 5, so the cuts fall at uneven
  // positions.
  uint32_t pieces = crc32::kPreset;
  for (size_t at = 0; at < data.size(); at += 333)
    pieces = crc32::Update(pieces, data.data() + at, std::min<size_t>(333, data.size() - at));
  EXPECT_EQ(~pieces, ~crc32::UpdateBytewise(crc32::kPreset, data.data(), data.size()));
}

TEST(CrcTool, PrintsTheResultLine) {
  Bytes big(40000);
  // i * 31 alone would repeat every 256 bytes. Adding i >> 9 shifts the pattern every 512 bytes,
  // so blocks read twice or in the wrong order are likely to change the checksum.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  char expected_big[16];
  std::snprintf(expected_big, sizeof expected_big, "CRC=%08X",
                crc32::Compute(big.data(), big.size()));
  const struct {
    Bytes content;
    std::string line;
  } cases[] = {
      {{}, "CRC=00000000"},
      {FromText("123456789"), "CRC=CBF43926"},
      {big, expected_big},
  };
  for (const auto& c : cases) {
    FakeFiles fake;
    fake.files["FILE.DAT"] = c.content;
    EXPECT_EQ(crc32::RunCrcTool(" FILE.DAT", fake), crc32::kExitDone);
    EXPECT_EQ(fake.output, Message(c.line));
    EXPECT_EQ(fake.OpenHandles(), 0u);
    if (c.content.size() == 40000) {
      // Reads are capped at 32768 bytes: 40000 gives 32768, then the remaining 7232, then a zero
      // that ends the loop.
      EXPECT_EQ(fake.read_sizes, (std::vector<uint32_t>{32768, 7232, 0}));
    }
  }
}

TEST(CrcTool, StoresTheResultInTheParentsEnvironment) {
  // Takes a string_view so that embedded NULs survive: the sv literals carry their full length,
  // whereas a plain C string would stop at the first NUL. Each entry ends with a NUL, and an empty
  // entry ends the block.
  auto block = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
  using namespace std::string_view_literals;
  const struct {
    const char* what;
    Bytes before;
    Bytes after;
  } cases[] = {
      {"seeded entry", block("CRC=00000000\0\0\0"sv), block("CRC=CBF43926\0\0\0"sv)},
      {"after other entries", block("PATH=C:\\\0CRC=00000000\0\0"sv),
       block("PATH=C:\\\0CRC=CBF43926\0\0"sv)},
      {"rest of a longer value stays", block("CRC=0000000099\0\0"sv),
       block("CRC=CBF4392699\0\0"sv)},
      {"only the first entry", block("CRC=00000000\0CRC=11111111\0\0"sv),
       block("CRC=CBF43926\0CRC=11111111\0\0"sv)},
      {"no entry", block("COMSPEC=C:\\COMMAND.COM\0\0"sv), block("COMSPEC=C:\\COMMAND.COM\0\0"sv)},
      {"lower case is another name", block("crc=00000000\0\0"sv), block("crc=00000000\0\0"sv)},
      {"NOCRC= is another name", block("NOCRC=00000000\0\0"sv), block("NOCRC=00000000\0\0"sv)},
      // Eight digits would run over the entry's end into the next one: nothing is written.
      {"value too short", block("CRC=0000\0A=1\0\0"sv), block("CRC=0000\0A=1\0\0"sv)},
      {"entries after the end are not read", block("\0CRC=00000000\0"sv),
       block("\0CRC=00000000\0"sv)},
      {"block without its end", block("CRC=000000"sv), block("CRC=000000"sv)},
  };
  for (const auto& c : cases) {
    FakeFiles fake;
    fake.files["FILE.DAT"] = FromText("123456789");
    // The tool writes into the block it is given, so each case works on a copy. Comparing the
    // whole vector also proves that the size and the neighbouring entries did not change.
    Bytes environment = c.before;
    EXPECT_EQ(crc32::RunCrcTool(" FILE.DAT /E/M", fake, environment), crc32::kExitDone) << c.what;
    EXPECT_EQ(environment, c.after) << c.what;
    EXPECT_EQ(fake.output, "") << c.what;
  }
}

TEST(CrcTool, SwitchesAndUsageErrors) {
  // The order of switches matters on errors: "/X /M" prints the usage text because the bad switch
  // is met before the mute, while "/M FILE.DAT /X" stays silent. In "FILE.DAT\r/E" the carriage
  // return hides /E, so the result is printed but not stored.
  const struct {
    const char* tail;
    int exit_code;
    bool stored;
    const char* output;  // nullptr: the usage text
  } cases[] = {
      {" FILE.DAT /E/M", crc32::kExitDone, true, ""},
      {" /e/m FILE.DAT", crc32::kExitDone, true, ""},
      {" FILE.DAT/E", crc32::kExitDone, true, "\r\nCRC=CBF43926\r\n"},
      {"FILE.DAT\r/E", crc32::kExitDone, false, "\r\nCRC=CBF43926\r\n"},
      {" FILE.DAT /M", crc32::kExitDone, false, ""},
      {"", crc32::kExitUsage, false, nullptr},
      {" /E", crc32::kExitUsage, false, nullptr},
      {" FILE.DAT OTHER.DAT", crc32::kExitUsage, false, nullptr},
      {" FILE.DAT /X", crc32::kExitUsage, false, nullptr},
      {" FILE.DAT /X /M", crc32::kExitUsage, false, nullptr},
      {" /M FILE.DAT /X", crc32::kExitUsage, false, ""},
      {" NOFILE.DAT /E", crc32::kExitOpenFailed, false, "\r\nOpen failure.\r\n"},
  };
  for (const auto& c : cases) {
    FakeFiles fake;
    fake.files["FILE.DAT"] = FromText("123456789");
    // The explicit length of 15 keeps the three trailing NULs after the 12 visible characters;
    // without it the view would end at the first NUL and the block would have no terminator.
    Bytes environment = FromText(std::string_view("CRC=00000000\0\0\0", 15));
    EXPECT_EQ(crc32::RunCrcTool(c.tail, fake, environment), c.exit_code) << c.tail;
    EXPECT_EQ(fake.output, c.output ? c.output : kCrcUsage) << c.tail;
    // Index 4 is the first digit after "CRC=". It turns from '0' into 'C' when CBF43926 is stored,
    // so one byte tells whether the write took place.
    EXPECT_EQ(environment[4], c.stored ? 'C' : '0') << c.tail;
  }
}

TEST(CrcTool, ReadFailureLeavesTheEnvironment) {
  FakeFiles fake;
  fake.files["FILE.DAT"] = FromText("123456789");
  fake.fail_read = true;
  Bytes environment = FromText(std::string_view("CRC=00000000\0\0\0", 15));
  const Bytes before = environment;
  // The open succeeds and the first read fails, so the tool holds a handle and has /E set. It must
  // still close the file and must not store a checksum of partial data.
  EXPECT_EQ(crc32::RunCrcTool(" FILE.DAT /E", fake, environment), crc32::kExitReadFailed);
  EXPECT_EQ(fake.output, "\r\nRead failure.\r\n");
  EXPECT_EQ(environment, before);
  EXPECT_EQ(fake.OpenHandles(), 0u);
}

}  // namespace
