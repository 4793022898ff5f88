// A directory the host cannot read, below the drive interface: COPY, DELETE and EXIST take it
// as the read error it is (critical error 71, FailFlag 1), never as an empty or shorter
// directory, and nothing is copied or deleted from a listing cut short.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "../platform/fixture.h"
#include "../ui/fixture.h"
#include "actions/commands.h"
#include "engine/core.h"
#include "platform/host_drive_posix.h"
#include "platform/host_fs_posix.h"

using platform_test::TempDir;
namespace host_fs = platform::host_fs;

namespace {

// Fails the host calls of one kind with `err` from the `nth` on (1 = the first), as a failing
// disk keeps failing.
class InjectedFault {
 public:
  InjectedFault(host_fs::HostCall kind, int nth, int err) {
    host_fs::SetFaultInjection([kind, nth, err, seen = 0](host_fs::HostCall call) mutable {
      return call == kind && ++seen >= nth ? err : 0;
    });
  }
  ~InjectedFault() { host_fs::SetFaultInjection(nullptr); }
  InjectedFault(const InjectedFault&) = delete;
  InjectedFault& operator=(const InjectedFault&) = delete;
};

class DirectoryFaultTest : public ::testing::Test {
 protected:
  DirectoryFaultTest() {
    m.pc.dos.MapFixedDisk('C', platform::MakeHostDrive(c.path()));
    m.pc.dos.MapFixedDisk('D', platform::MakeHostDrive(d.path()));
    m.pc.dos.SelectDrive(2);
    m.state.ProgramDir = "C:\\";
    m.state.PromptFlag = false;
    engine::InstallSystemHandlers(m.state);
  }
  ~DirectoryFaultTest() override { engine::RestoreSystemHandlers(m.state); }

  void Command(std::vector<std::string> args) {
    m.state.InstallScript = {"COMMAND"};
    m.state.CurrentLine = 1;
    m.state.ArgCount = 0;
    for (std::string& arg : args) m.state.ArgList[m.state.ArgCount++] = std::move(arg);
  }

  TempDir c, d;
  ui_test::Machine m;
};

TEST_F(DirectoryFaultTest, AnUnreadableDirectoryIsAReadErrorForEveryCommand) {
  enum class Run { kCopy, kDelete, kExist };
  const struct Case {
    const char* what;
    Run run;
    const char* path;
    host_fs::HostCall call;
    int nth;
    int err = EIO;
  } cases[] = {
      // The listing fails at once, or after some entries were read.
      {"copy, no entry read", Run::kCopy, "C:\\SRC\\*.*", host_fs::HostCall::kReadDirectory, 1},
      {"copy, cut short", Run::kCopy, "C:\\SRC\\*.*", host_fs::HostCall::kReadDirectory, 4},
      {"delete, cut short", Run::kDelete, "C:\\SRC\\*.*", host_fs::HostCall::kReadDirectory, 4},
      {"exist, no entry read", Run::kExist, "C:\\SRC\\C.TXT", host_fs::HostCall::kReadDirectory, 1},
      // The directory itself cannot be opened: no "path not found".
      {"copy, directory", Run::kCopy, "C:\\SRC\\*.*", host_fs::HostCall::kOpenDirectory, 1},
      {"delete, directory", Run::kDelete, "C:\\SRC\\*.*", host_fs::HostCall::kOpenDirectory, 1},
      {"exist, directory", Run::kExist, "C:\\SRC\\A.TXT", host_fs::HostCall::kOpenDirectory, 1},
      // A directory the host refuses, or cannot open for want of descriptors: DOS has no
      // "access denied" for a search, and finding nothing would be a false success.
      {"copy, refused", Run::kCopy, "C:\\SRC\\*.*", host_fs::HostCall::kOpenDirectory, 1, EACCES},
      {"delete, refused", Run::kDelete, "C:\\SRC\\*.*", host_fs::HostCall::kOpenDirectory, 1,
       EACCES},
      {"exist, refused", Run::kExist, "C:\\SRC\\A.TXT", host_fs::HostCall::kOpenDirectory, 1,
       EPERM},
      {"copy, no descriptors", Run::kCopy, "C:\\SRC\\*.*", host_fs::HostCall::kOpenDirectory, 1,
       EMFILE},
  };
  for (const Case& cs : cases) {
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) {
      c.Write(std::string("SRC/") + name, name);
      std::filesystem::remove(d / name);
    }
    // The drive keeps a directory it has opened; moved away and back on the host, SRC is one
    // it has to open again.
    std::filesystem::rename(c / "SRC", c / "SRC.OLD");
    std::filesystem::rename(c / "SRC.OLD", c / "SRC");
    m.state.FailFlag = 0;
    m.state.AnswerFlag = 1;
    m.state.LastError = 0;
    {
      InjectedFault fault(cs.call, cs.nth, cs.err);
      switch (cs.run) {
        case Run::kCopy:
          Command({cs.path, "D:\\", "0", "0", "31"});
          actions::HandleCopy(m.state);
          break;
        case Run::kDelete:
          Command({cs.path, "0", "0", "31"});
          actions::HandleDelete(m.state);
          break;
        case Run::kExist:
          Command({cs.path});
          actions::HandleExist(m.state);
          break;
      }
    }
    EXPECT_EQ(m.state.FailFlag, 1) << cs.what;
    if (cs.run != Run::kCopy) {
      // COPY gives its buffer back afterwards, which sets LastError anew.
      EXPECT_EQ(m.state.LastError, platform::dos_error::kCriticalError) << cs.what;
    }
    if (cs.run == Run::kExist) {
      EXPECT_EQ(m.state.AnswerFlag, 0) << cs.what;
    }
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) {
      EXPECT_FALSE(d.Exists(name)) << cs.what << ": nothing copied from a failed listing";
      EXPECT_TRUE(c.Exists(std::string("SRC/") + name)) << cs.what << ": nothing deleted";
    }
  }
}

}  // namespace
