// The filrun program itself: how it finds the installer, what it refuses, the exit statuses,
// and what the launcher sets up for the installer (drives, environment, log).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class Filrun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("filrun-launcher-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "c");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const fs::path& relative, const std::string& bytes) {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative, std::ios::binary) << bytes;
  }
  std::string Read(const fs::path& relative) {
    std::ifstream file(dir_ / relative, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // Runs filrun with `args` (shell words) from inside the scratch folder.
  Outcome Run(const std::string& args, const std::string& prefix = "",
              const std::string& input = "/dev/null") {
    std::string command = "cd '" + dir_.string() + "' && " + prefix + " '" FILRUN_BINARY "' " +
                          args + " <" + input + " >out.txt 2>err.txt";
    int raw = std::system(command.c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = Read("out.txt");
    outcome.err = Read("err.txt");
    return outcome;
  }

  fs::path dir_;
};

TEST_F(Filrun, FindsTheInstallerOrRefuses) {
  struct Case {
    std::string installer;
    std::vector<std::string> files;
    int status;
    std::string out;  // expected standard output, or the start of standard error when refused
    std::vector<std::pair<std::string, std::string>> links = {};  // link, its target
  };
  const std::string kMissing = "\r\nThe configuration file cannot be found.\r\n";
  const std::string kReturn = "\r\nRETURN without CALL on line 1\r\n";
  const std::vector<Case> cases = {
      {"a/INSTALL.FIL", {"a/INSTALL.FIL"}, 0, kReturn},
      {"a/install.fil", {"a/install.fil"}, 0, kReturn},
      {"a/INSTALL.EXE", {"a/INSTALL.FIL"}, 0, kReturn},
      {"a/SETUP.EXE", {"a/INSTALL.FIL"}, 0, kMissing},  // runs, and finds no SETUP.FIL
      {"a", {"a/ONLY.FIL"}, 0, kReturn},
      {"a", {"a/ONE.FIL", "a/INSTALL.FIL"}, 0, kReturn},
      {"a/NONE.FIL", {}, 2, "filrun: installer script a/NONE.FIL does not exist"},
      {"nowhere/X.EXE", {}, 2, "filrun: directory nowhere does not exist"},
      {"a", {}, 2, "filrun: a holds no .FIL script"},
      {"a", {"a/ONE.FIL", "a/TWO.FIL"}, 2, "filrun: a holds several .FIL scripts"},
      {"a/README.TXT", {"a/README.TXT"}, 2, "filrun: a/README.TXT is neither"},
      // The installer's drive shows host names as DOS names: UTF-8 letters of code page 437
      // pass, a name that is no 8.3 name could never be found there.
      {"a/\xC3\xBC"
       "ber.fil",
       {"a/\xC3\xBC"
        "ber.fil"},
       0,
       kReturn},
      {"a/installation.fil",
       {"a/installation.fil"},
       2,
       "filrun: a/installation.fil is not a DOS file name"},
      {"a", {"a/MY SETUP.FIL"}, 2, "filrun: a/MY SETUP.FIL is not a DOS file name"},
      {"a/SET.UP.EXE", {"a/SET.FIL"}, 0, kReturn},  // a program name is taken as written
      // The drive follows a link only while it stays on the drive: a script that lies elsewhere
      // could never be loaded from there.
      {"a/INSTALL.FIL", {"a/REAL.FIL"}, 0, kReturn, {{"a/INSTALL.FIL", "REAL.FIL"}}},
      {"a/INSTALL.FIL",
       {"real.fil"},
       2,
       "filrun: a/INSTALL.FIL is a link that leads out of its directory",
       {{"a/INSTALL.FIL", "../real.fil"}}},
      {"a",
       {"real.fil"},
       2,
       "filrun: a/INSTALL.FIL is a link that leads out of its directory",
       {{"a/INSTALL.FIL", "../real.fil"}}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "a");
    fs::create_directories(dir_ / "a");
    for (const std::string& file : c.files) Write(file, "RETURN\r\n");
    for (const auto& [link, target] : c.links) fs::create_symlink(target, dir_ / link);
    Outcome outcome = Run("--headless --drive C=c " + c.installer);
    EXPECT_EQ(outcome.status, c.status) << c.installer << ": " << outcome.err;
    if (c.status == 0) {
      EXPECT_EQ(outcome.out, c.out) << c.installer;
    } else {
      EXPECT_EQ(outcome.err.substr(0, c.out.size()), c.out) << c.installer;
    }
  }
}

TEST_F(Filrun, RefusesBadSetupsWithStatusTwo) {
  Write("a/INSTALL.FIL", "END\r\n");
  Write("keys", "ENTER\n  F11\n");
  struct Case {
    std::string args;
    std::string err_part;
  };
  const std::vector<Case> cases = {
      {"--keys keys", "keys:2:3: unknown key 'F11'"},
      {"--keys none", "cannot read key script none"},
      {"--keys c", "cannot read key script c"},  // a directory
      {"--drive D=missing", "drive D: missing is not a directory"},
      {"--floppy B=a,missing", "diskette of drive B: missing is not a directory"},
      {"--record a/INSTALL.FIL/x", "cannot create snapshot directory"},
      {"--log missing/log.txt", "cannot write log"},
      {"--printer missing/printer.txt", "the printer file's directory missing is not a directory"},
      {"--cpu 8086",
       "filrun: bad value '8086' for --cpu: expected 86, 286 or 386\nTry 'filrun --help'.\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = Run("--headless --drive C=c " + c.args + " a/INSTALL.FIL");
    EXPECT_EQ(outcome.status, 2) << c.args;
    EXPECT_NE(outcome.err.find(c.err_part), std::string::npos) << c.args << ": " << outcome.err;
  }
  Outcome from_directory = Run("--headless --drive C=c --keys - a/INSTALL.FIL", "", "c");
  EXPECT_EQ(from_directory.status, 2);
  EXPECT_NE(from_directory.err.find("cannot read key script -"), std::string::npos);
}

// The printer command is the user's shell command line; its failures are in the log with
// their status.
TEST_F(Filrun, PrinterCommandRunsThroughTheShellAndFailuresAreLogged) {
  Write("a/INSTALL.FIL", "PRINT A:\\INSTALL.FIL\r\nEND\r\n");
  Outcome outcome =
      Run("--headless --drive C=c --printer '|tr a-z A-Z > printed.txt' a/INSTALL.FIL");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(Read("printed.txt"), "PRINT A:\\INSTALL.FIL\r\nEND\r\n");
  outcome = Run(
      "--headless --drive C=c --log log.txt --printer '|cat > /dev/null; exit 3' a/INSTALL.FIL");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(Read("log.txt").find("print: failed: the printer command ended with exit status 3"),
            std::string::npos)
      << Read("log.txt");
}

TEST_F(Filrun, HelpVersionAndNoTerminal) {
  Outcome help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: filrun [OPTIONS] INSTALLER"), std::string::npos);
  Outcome short_help = Run("-h");
  EXPECT_EQ(short_help.status, 0);
  EXPECT_EQ(short_help.out, help.out);
  // A usage error is one line and where to look, never the whole usage.
  for (const char* args : {"--frobnicate A.FIL", "-x A.FIL", "", "A.FIL B.FIL"}) {
    Outcome usage = Run(args);
    EXPECT_EQ(usage.status, 2) << args;
    EXPECT_EQ(usage.err.substr(0, 8), "filrun: ") << args;
    EXPECT_EQ(std::count(usage.err.begin(), usage.err.end(), '\n'), 2) << args << usage.err;
    EXPECT_TRUE(usage.err.ends_with("\nTry 'filrun --help'.\n")) << args << usage.err;
  }
  Outcome version = Run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.substr(0, 7), "filrun ");

  // Without a terminal (no controlling terminal, output to files) only --headless can run.
  Write("a/INSTALL.FIL", "END\r\n");
  Outcome no_terminal = Run("--drive C=c a/INSTALL.FIL", "setsid -w");
  EXPECT_EQ(no_terminal.status, 1) << no_terminal.err;
  EXPECT_EQ(no_terminal.err.substr(0, 8), "filrun: ");
}

TEST_F(Filrun, DefaultDriveCIsCreated) {
  Write("a/INSTALL.FIL", "END\r\n");
  Outcome outcome = Run("--headless a/INSTALL.FIL", "XDG_DATA_HOME=xdg");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(fs::is_directory(dir_ / "xdg/filrun/drive_c"));
  outcome = Run("--headless a/INSTALL.FIL", "env -u XDG_DATA_HOME HOME=home");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(fs::is_directory(dir_ / "home/.local/share/filrun/drive_c"));
}

TEST_F(Filrun, InstallDriveEnvironmentAndKeysFromStandardInput) {
  // The window shows ~0 (the installer's drive) and ~3 (from COMSPEC), then waits for a key.
  Write("a/INSTALL.FIL", "WINOPEN 1 1 7\r\n\"[~0] [~3]\"\r\nWAIT 0 0\r\nRETURN\r\n");
  Write("keys", "CTRL-C ENTER\n");
  Outcome outcome =
      Run("--headless --drive C=c --install-drive B --env 'COMSPEC=D:\\COMMAND.COM' --keys - "
          "--record rec --log log.txt a/INSTALL.FIL",
          "", "keys");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "\r\nRETURN without CALL on line 4\r\n");
  EXPECT_NE(Read("rec/0001.txt").find("[B:] [D:]"), std::string::npos);
  EXPECT_EQ(Read("rec/stdout.txt"), outcome.out);
  EXPECT_EQ(Read("rec/final.txt"), Read("rec/0002.txt"));

  std::string log = Read("log.txt");
  for (const char* line : {"script loaded: B:\\INSTALL.FIL (4 lines)\n", "line 3: WAIT 0 0\n",
                           "fatal: RETURN without CALL on line 4\n", "exit status 0\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  }
}

TEST_F(Filrun, LogShowsControlBytesOfScriptLinesAsGlyphs) {
  // A script saved with LF line ends is one line to the loader; the log must not make it look
  // like several, nor pass an escape sequence on to whoever reads it. A TAB stays a TAB.
  Write("a/INSTALL.FIL", "PAUSE \t1\nEND\x1B[2J\r\nBEEP\r\n");
  Outcome outcome = Run("--headless --drive C=c --log log.txt a/INSTALL.FIL");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(Read("log.txt").find("line 1: PAUSE \t1\xE2\x97\x99"
                                 "END\xE2\x86\x90[2J\nline 2: BEEP\n"),
            std::string::npos)
      << Read("log.txt");
}

TEST_F(Filrun, KeysRunningDryIsStatusThree) {
  Write("a/INSTALL.FIL", "WAIT 0 0\r\nEND\r\n");
  Outcome outcome = Run("--headless --drive C=c --record rec a/INSTALL.FIL");
  EXPECT_EQ(outcome.status, 3);
  EXPECT_NE(outcome.err.find("waits for a key on line 1"), std::string::npos) << outcome.err;
  EXPECT_TRUE(fs::exists(dir_ / "rec/final.txt"));
}

}  // namespace
