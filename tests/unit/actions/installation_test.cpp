// The installation commands on a virtual PC with temporary drives and listed keys: the drive
// test, the progress box, and the faults an e2e run cannot bring about (a refused CopyBuffer,
// a TEMP.$$$ that cannot be written or is a link).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "../platform/fixture.h"
#include "../ui/fixture.h"
#include "actions/commands.h"
#include "actions/disk_space.h"
#include "engine/core.h"
#include "platform/host_drive_posix.h"
#include "ui/dialogs.h"

using platform_test::TempDir;

namespace {

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    m.pc.dos.MapFixedDisk('C', platform::MakeHostDrive(c.path()));
    m.pc.dos.MapFixedDisk('D', platform::MakeHostDrive(d.path()));
    m.pc.dos.MapDisketteDrive('B', platform::MakeHostDrives({}), -1);
    m.pc.dos.SelectDrive(2);
    m.state.ProgramDir = "C:\\";
    engine::InstallSystemHandlers(m.state);
  }
  ~InstallTest() override { engine::RestoreSystemHandlers(m.state); }

  // A command line and, after it, the script lines it may consume.
  void Command(std::initializer_list<const char*> args,
               std::initializer_list<const char*> following = {}) {
    m.state.InstallScript = {"COMMAND"};
    for (const char* line : following) m.state.InstallScript.emplace_back(line);
    m.state.CurrentLine = 1;
    m.state.ArgCount = 0;
    for (const char* arg : args) m.state.ArgList[m.state.ArgCount++] = arg;
  }

  TempDir c, d;
  ui_test::Machine m;
};

TEST_F(InstallTest, DriveTestOrderAndExactSpace) {
  m.pc.dos.SetCapacity('D', 1500 * 1024);
  const struct {
    char letter;
    int32_t kilobytes;
    actions::DriveTest outcome;
  } cases[] = {
      {'D', 1500, actions::DriveTest::kAccepted},
      {'D', 1501, actions::DriveTest::kTooLittleSpace},
      {'D', 0, actions::DriveTest::kAccepted},
      {'D', -2000000000, actions::DriveTest::kAccepted},
      // 4194304 K is 2^32 bytes: a 32-bit product would be 0 and pass.
      {'D', 4194304, actions::DriveTest::kTooLittleSpace},
      {'D', 2147483647, actions::DriveTest::kTooLittleSpace},
      {'B', 0, actions::DriveTest::kNotReady},
      {'Q', 0, actions::DriveTest::kNotValid},
  };
  for (const auto& cs : cases) {
    EXPECT_EQ(actions::TestDrive(m.state, cs.letter, cs.kilobytes), cs.outcome)
        << cs.letter << " " << cs.kilobytes;
  }
}

TEST_F(InstallTest, ProgressBoxNamesEachFileOverTheLastAndRestoresTheScreen) {
  m.state.TelescopeFlag = false;
  const std::string before(m.pc.screen.cells.begin(), m.pc.screen.cells.end());
  ui::ProgressBox box = ui::OpenProgressBox(m.state, "Copying file:", 0, 0, 0x1F);
  // Width 13 + 16 = 29, height 3, centred: 41 - 35 / 2 and 13 - 6 / 2.
  EXPECT_EQ(box.column, 24);
  EXPECT_EQ(box.row, 10);
  EXPECT_EQ(m.Text(26, 12, 13), "Copying file:");
  ui::ShowProgressName(m.state, box, "SETUP.EXE");
  EXPECT_EQ(m.Text(41, 12, 12), "SETUP.EXE   ");
  ui::ShowProgressName(m.state, box, "A.B");
  EXPECT_EQ(m.Text(41, 12, 12), "A.B         ");
  EXPECT_EQ(m.state.WindowDepth, 1);
  ui::CloseProgressBox(m.state);
  EXPECT_EQ(m.state.WindowDepth, 0);
  EXPECT_EQ(std::string(m.pc.screen.cells.begin(), m.pc.screen.cells.end()), before);
}

TEST_F(InstallTest, CopyWithoutItsBufferFailsAndCopiesNothing) {
  c.Write("SRC/A.TXT", "a");
  m.pc.memory.SetAvailable(4096);  // less than the 8192-byte CopyBuffer
  Command({"C:\\SRC\\*.*", "D:\\", "0", "0", "31"});
  actions::HandleCopy(m.state);
  EXPECT_EQ(m.state.FailFlag, 1);
  EXPECT_FALSE(d.Exists("A.TXT"));
  EXPECT_EQ(m.state.WindowDepth, 0) << "no progress box is left open";
}

// A read or write that fails stops COPY at that file: the target it created stays, with the
// source's date, and the files after it are not copied.
TEST_F(InstallTest, CopyStopsAtTheFileWhoseReadOrWriteFails) {
  for (platform::DosOp op : {platform::DosOp::kRead, platform::DosOp::kWrite}) {
    c.Write("SRC/A.TXT", "first");
    c.Write("SRC/B.TXT", "second");
    d.Write("B.TXT", "old");
    std::remove((d / "A.TXT").c_str());
    m.pc.dos.SetFaultHook([op](platform::DosOp seen, std::string_view) {
      return seen == op ? platform::dos_error::kAccessDenied : 0;
    });
    Command({"C:\\SRC", "D:\\", "0", "0", "31"});
    actions::HandleCopy(m.state);
    m.pc.dos.SetFaultHook(nullptr);
    EXPECT_EQ(m.state.FailFlag, 1);
    EXPECT_TRUE(d.Exists("A.TXT"));
    EXPECT_EQ(d.Read("A.TXT"), "");
    EXPECT_EQ(d.Read("B.TXT"), "old") << "B.TXT comes after the failing A.TXT";
  }
}

TEST_F(InstallTest, CopyOntoItselfKeepsTheFile) {
  c.Write("SRC/A.TXT", "content");
  Command({"C:\\SRC\\A.TXT", "C:\\SRC", "0", "0", "31"});
  actions::HandleCopy(m.state);
  EXPECT_EQ(m.state.FailFlag, 0);
  EXPECT_EQ(c.Read("SRC/A.TXT"), "content");
}

// Whatever goes wrong with TEMP.$$$, the named file keeps its content and the block is
// still skipped.
TEST_F(InstallTest, FileLeavesTheNamedFileWhenTheTemporaryFileFails) {
  struct Case {
    const char* what;
    platform::DosOp failing_op;
  } cases[] = {
      {"create", platform::DosOp::kCreate},
      {"write", platform::DosOp::kWrite},
      {"close", platform::DosOp::kClose},
  };
  for (const Case& cs : cases) {
    c.Write("OLD.TXT", "old line\r\n");
    const platform::DosOp op = cs.failing_op;
    m.pc.dos.SetFaultHook([op](platform::DosOp seen, std::string_view) {
      return seen == op ? platform::dos_error::kAccessDenied : 0;
    });
    Command({"C:\\OLD.TXT"}, {"\"new line\"", "END"});
    actions::HandleFile(m.state);
    m.pc.dos.SetFaultHook(nullptr);
    EXPECT_EQ(m.state.FailFlag, 1) << cs.what;
    EXPECT_EQ(m.state.CurrentLine, 2) << cs.what;
    EXPECT_EQ(c.Read("OLD.TXT"), "old line\r\n") << cs.what;
    EXPECT_FALSE(c.Exists("TEMP.$$$")) << cs.what;
  }
}

TEST_F(InstallTest, FileNeverWritesThroughATemporaryNameThatIsALink) {
  TempDir outside;
  outside.Write("VICTIM", "precious");
  c.Write("OLD.TXT", "old line\r\n");
  ASSERT_EQ(symlink((outside / "VICTIM").c_str(), (c / "TEMP.$$$").c_str()), 0);
  Command({"C:\\OLD.TXT"}, {"\"new line\""});
  actions::HandleFile(m.state);
  // The link goes as a name; the new file is made where it was.
  EXPECT_EQ(m.state.FailFlag, 0);
  EXPECT_EQ(outside.Read("VICTIM"), "precious");
  EXPECT_EQ(c.Read("OLD.TXT"), "old line\r\nnew line\r\n");
  EXPECT_FALSE(c.Exists("TEMP.$$$"));
}

TEST_F(InstallTest, DiskPromptInsertsTheDisketteAskedFor) {
  TempDir one, two;
  two.Write("DISK2.ID", "2");
  m.pc.dos.MapDisketteDrive('A', platform::MakeHostDrives({one.path(), two.path()}), 0);
  m.state.ProgramDir = "A:\\";
  m.state.TelescopeFlag = false;
  Command({"0", "DISK2.ID", "0", "0", "31"});
  m.Keys({platform::key::kEsc, ' ', platform::key::kEnter});
  actions::HandleDisk(m.state);
  EXPECT_EQ(m.state.DiskNumber, 2);
  EXPECT_EQ(m.pc.dos.InsertedDiskette('A'), 1);
  EXPECT_TRUE(m.keyboard->keys.empty()) << "one Enter is enough";
}

}  // namespace
