// The embedded tools as child programs (results, the tool environment, handles closed) and the
// container's pure parts (headers, name rules, records).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../platform/fixture.h"
#include "engine/core.h"
#include "platform/host_drive_posix.h"
#include "unpack/container.h"
#include "unpack/embedded_tools.h"

using platform_test::TempDir;
namespace pc = unpack::container;

namespace {

// Runs the embedded tools on a virtual PC whose drive C: is a temporary host folder. A test
// prepares files with Write, runs a tool through the engine state, then checks the result, the
// host files and the handles.
class ToolTest : public ::testing::Test {
 protected:
  ToolTest() {
    pc_.dos.MapFixedDisk('C', platform::MakeHostDrive(c.path()));
    pc_.dos.SelectDrive(2);
    // The state must point at the PC before the handlers are installed from it.
    state.pc = &pc_;
    engine::InstallSystemHandlers(state);
  }
  // The destructor body runs before the members are destroyed, so the handlers are restored while
  // state and pc_ still exist.
  ~ToolTest() override { engine::RestoreSystemHandlers(state); }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(c.path() + "/" + name, std::ios::binary) << bytes;
  }
  // Whether a new handle gets the lowest number again: nothing the tool opened is left open.
  int NextHandle() {
    // Needs a file named PROBE on the drive, so each caller writes one first. A test takes the
    // number once before running a tool; a higher number afterwards means that a handle leaked.
    int handle = -1;
    EXPECT_EQ(pc_.dos.Open("C:\\PROBE", platform::open_mode::kRead, handle), 0);
    pc_.dos.Close(handle);
    return handle;
  }

  // Declared first and therefore destroyed last, so the folder outlives the PC whose drive maps to
  // it.
  TempDir c;
  platform::VirtualPc pc_;
  engine::State state;
};

TEST_F(ToolTest, CrcToolWritesIntoTheToolEnvironmentOnlyOnSuccess) {
  Write("NINE.DAT", "123456789");
  Write("PROBE", "");
  const int free_handle = NextHandle();
  // The 12 seed bytes leave 36 zeros behind them, which end both the entry and the block.
  std::vector<uint8_t> block(48, 0);
  const std::string seed = "CRC=00000000";
  std::copy(seed.begin(), seed.end(), block.begin());
  pc_.env.Swap(&block);

  // The failing run comes first, while the seed is still in place. After a successful run the old
  // value would be gone, and an unwanted write could not be told from the earlier result.
  unpack::ToolResult r =
      unpack::RunEmbeddedTool(state, unpack::EmbeddedTool::kCrc32, " C:\\MISSING.DAT /E/M");
  // A tool that starts and then fails still counts as a normal termination; the failure shows in
  // the exit code alone.
  EXPECT_EQ(r.termination, 0);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(pc_.env.Lookup("CRC"), "00000000");

  r = unpack::RunEmbeddedTool(state, unpack::EmbeddedTool::kCrc32, " C:\\NINE.DAT /E/M");
  EXPECT_EQ(r.termination, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(pc_.env.Lookup("CRC"), "CBF43926");
  EXPECT_EQ(block.size(), 48u);
  // The environment was given the address of a local vector, so it is detached before that vector
  // goes out of scope.
  pc_.env.Swap(nullptr);
  EXPECT_EQ(NextHandle(), free_handle);
}

TEST_F(ToolTest, ArchiveToolExitCodesAndHandles) {
  Write("PROBE", "");
  Write("TEXT.TXT", "plain text, no stream");
  const int free_handle = NextHandle();
  // The rows run in order on one disk: the fifth writes TEXT.CMP, which the sixth expands into
  // BACK.TXT for the check after the loop. The long tail is 1 + 120 + 16 = 137 characters, and
  // both result fields are then 255.
  struct Case {
    std::string tail;
    int termination;
    int exit_code;
  } cases[] = {
      {" C:\\TEXT.TXT C:\\OUT.TXT /X/M", 0, 128},  // not a compressed stream
      {" C:\\NONE.CMP C:\\OUT.TXT /X/M", 0, 2},
      {" C:\\TEXT.TXT /X/M", 0, 1},
      {" " + std::string(120, 'A') + " C:\\OUT.TXT /X/M", 255, 255},  // over 127 characters
      {" C:\\TEXT.TXT C:\\TEXT.CMP /M", 0, 0},
      {" C:\\TEXT.CMP C:\\BACK.TXT /X/M", 0, 0},
  };
  for (const Case& cs : cases) {
    const unpack::ToolResult r =
        unpack::RunEmbeddedTool(state, unpack::EmbeddedTool::kArchive, cs.tail);
    EXPECT_EQ(r.termination, cs.termination) << cs.tail;
    EXPECT_EQ(r.exit_code, cs.exit_code) << cs.tail;
    EXPECT_EQ(NextHandle(), free_handle) << cs.tail;
  }
  std::ifstream back(c.path() + "/BACK.TXT", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "plain text, no stream");
}

TEST(Container, NameRules) {
  // The trailing backslash separates the two kinds: "DATA" is a file name and "DATA\" a directory.
  // No text is both, and names with a drive, a leading backslash, a wildcard, a space or a
  // dot-only part are neither. "LONGNAMEX.TXT" fails with nine characters before the dot, where
  // DOS allows eight.
  struct Case {
    const char* text;
    bool file;
    bool directory;
  } cases[] = {
      {"README.TXT", true, false},  {"readme.txt", true, false},     {"DATA\\", false, true},
      {"DATA\\SUB\\", false, true}, {"..\\", false, false},          {"\\DATA\\", false, false},
      {"C:\\", false, false},       {"C:X.TXT", false, false},       {"DATA", true, false},
      {"A\\..\\", false, false},    {"A\\\\", false, false},         {"", false, false},
      {"E*.TXT", false, false},     {"LONGNAMEX.TXT", false, false}, {"..", false, false},
      {"A B.TXT", false, false},    {"DATA\\X.TXT", false, false},   {".\\", false, false},
  };
  for (const Case& cs : cases) {
    EXPECT_EQ(pc::IsPlainName(cs.text), cs.file) << cs.text;
    EXPECT_EQ(pc::IsRelativeDirectory(cs.text), cs.directory) << cs.text;
    // A directory record may also name the target directory itself, with an empty path.
    EXPECT_EQ(pc::IsDirectoryRecordPath(cs.text), cs.directory || *cs.text == '\0') << cs.text;
  }
}

TEST(Container, Headers) {
  // The following checks vary one value at a time against this header, so each rejection has a
  // single cause. HeaderValid compares the third value with the expected number; Continues also
  // requires the first two to equal those of the first header.
  const pc::Header first = pc::MakeHeader(20, 0x12345678, 1);
  EXPECT_TRUE(pc::HeaderValid(first, 1));
  EXPECT_FALSE(pc::HeaderValid(pc::MakeHeader(21, 0x12345678, 1), 1));
  EXPECT_TRUE(pc::HeaderValid(pc::MakeHeader(0, 0x12345678, 1), 1));
  EXPECT_FALSE(pc::HeaderValid(pc::MakeHeader(20, 0x12345678, 2), 1));
  EXPECT_TRUE(pc::Continues(first, pc::MakeHeader(20, 0x12345678, 2), 2));
  EXPECT_FALSE(pc::Continues(first, pc::MakeHeader(20, 0x12345679, 2), 2));
  EXPECT_FALSE(pc::Continues(first, pc::MakeHeader(20, 0x12345678, 3), 2));
  EXPECT_FALSE(pc::Continues(first, pc::MakeHeader(19, 0x12345678, 2), 2));
}

TEST(Container, RecordsAndTruncation) {
  // Makes a reader that hands out the bytes in order and returns 0 at the end. It captures both
  // arguments by reference, so the vector and the position must outlive the reader.
  auto source_of = [](const std::vector<uint8_t>& bytes, size_t& at) {
    return [&bytes, &at](uint8_t* buffer, size_t count) -> long {
      const size_t n = std::min(count, bytes.size() - at);
      std::copy(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n),
                buffer);
      at += n;
      return static_cast<long>(n);
    };
  };
  // Empty input and the type 42 both give kEnd, while types 30 and 255 are complete as a single
  // byte. Type 20 needs four more bytes: 5, 0, 0, 0 is accepted, three bytes are truncated and
  // four 0xFF are a bad length. The two long type 10 rows differ only in the last byte, whose
  // absence changes kOk to kTruncated.
  struct Case {
    std::vector<uint8_t> bytes;
    pc::Status status;
    uint8_t type;
  } cases[] = {
      {{}, pc::Status::kEnd, 0},
      {{42}, pc::Status::kEnd, 0},
      {{30}, pc::Status::kOk, 30},
      {{255}, pc::Status::kOk, 255},
      {{20, 5, 0, 0, 0}, pc::Status::kOk, 20},
      {{20, 5, 0, 0}, pc::Status::kTruncated, 20},
      {{20, 0xFF, 0xFF, 0xFF, 0xFF}, pc::Status::kBadLength, 20},
      {{100, 5, 'D', 'A', 'T', 'A', '\\'}, pc::Status::kOk, 100},
      {{100, 5, 'D', 'A'}, pc::Status::kTruncated, 100},
      {{10, 1, 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, pc::Status::kOk, 10},
      {{10, 1, 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, pc::Status::kTruncated, 10},
      {{10}, pc::Status::kTruncated, 10},
  };
  for (const Case& cs : cases) {
    size_t at = 0;
    pc::Record record;
    EXPECT_EQ(pc::ReadRecord(source_of(cs.bytes, at), record), cs.status);
    // The type is compared only for complete records, so the type column of the other rows is not
    // checked.
    if (cs.status == pc::Status::kOk) {
      EXPECT_EQ(record.type, cs.type);
    }
  }
}

}  // namespace
