// The filrun program itself: how it finds the installer, what it refuses, the exit statuses,
// and what the launcher sets up for the installer (drives, environment, log).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "unit/common/temp_dir.h"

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
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "c");
  }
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

  test_common::TempDir temp_;
  fs::path dir_{temp_.path()};
};

TEST_F(Filrun, FindsTheInstallerOrRefuses) {
  struct Case {
    std::string installer;
    std::vector<std::string> files;
    int status;
    std::string out;  // expected standard output, or the start of standard error when refused
    std::vector<std::pair<std::string, std::string>> links = {};  // link, its target
  };
  const std::string kReturn = "\r\nRETURN without CALL on line 1\r\n";
  const std::vector<Case> cases = {
      {"a/INSTALL.FIL", {"a/INSTALL.FIL"}, 4, kReturn},
      {"a/install.fil", {"a/install.fil"}, 4, kReturn},
      {"a/INSTALL.EXE", {"a/INSTALL.FIL"}, 4, kReturn},
      // The host lookup folds case as the drive does.
      {"a/install.fil", {"a/INSTALL.FIL"}, 4, kReturn},
      {"a/INSTALL.FIL", {"a/Install.Fil"}, 4, kReturn},
      {"a/install.exe", {"a/INSTALL.FIL"}, 4, kReturn},
      {"a/INSTALL.EXE", {"a/install.fil"}, 4, kReturn},
      // A program without its script could only end at once.
      {"a/SETUP.EXE",
       {"a/INSTALL.FIL"},
       2,
       "filrun: installer script SETUP.FIL (for a/SETUP.EXE) does not exist in a"},
      {"a", {"a/ONLY.FIL"}, 4, kReturn},
      {"a", {"a/ONE.FIL", "a/INSTALL.FIL"}, 4, kReturn},
      {"a/NONE.FIL", {}, 2, "filrun: installer script a/NONE.FIL does not exist"},
      {"nowhere/X.EXE", {}, 2, "filrun: directory nowhere does not exist"},
      {"a", {}, 2, "filrun: a holds no .FIL script"},
      {"a",
       {"a/TWO.FIL", "a/ONE.FIL"},
       2,
       "filrun: a holds several .FIL scripts and no INSTALL.FIL: ONE.FIL TWO.FIL (name one of "
       "them)\n"},
      {"a/README.TXT", {"a/README.TXT"}, 2, "filrun: a/README.TXT is neither"},
      // The installer's drive shows host names as DOS names: UTF-8 letters of code page 437
      // pass, a name that is no 8.3 name could never be found there.
      {"a/\xC3\xBC"
       "ber.fil",
       {"a/\xC3\xBC"
        "ber.fil"},
       4,
       kReturn},
      {"a/installation.fil",
       {"a/installation.fil"},
       2,
       "filrun: a/installation.fil is not a DOS file name"},
      {"a", {"a/MY SETUP.FIL"}, 2, "filrun: a/MY SETUP.FIL is not a DOS file name"},
      {"a/SET.UP.EXE", {"a/SET.FIL"}, 4, kReturn},  // a program name is taken as written
      // The drive follows a link only while it stays on the drive: a script that lies elsewhere
      // could never be loaded from there.
      {"a/INSTALL.FIL", {"a/REAL.FIL"}, 4, kReturn, {{"a/INSTALL.FIL", "REAL.FIL"}}},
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
    if (c.status != 2) {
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
      {"--keys c", "cannot read key script c: Is a directory"},
      {"--keys missing", "cannot read key script missing: No such file or directory"},
      {"--drive D=missing", "drive D: missing does not exist"},
      {"--drive D=typed", "drive D: typed is not a directory"},
      {"--floppy B=a,missing", "diskette of drive B: missing does not exist"},
      {"--record keys/x", "cannot create snapshot directory"},
      {"--log missing/log.txt", "cannot write log"},
      {"--max-lines -1", "bad value '-1' for --max-lines"},
      {"--timeout 0", "bad value '0' for --timeout"},
      {"--keys typed", "typed:1:1: unknown key 'y' (a typed character is written \"y\")"},
      {"--keys words", "words:1:1: unknown key 'yes' (typed text is written \"yes\")"},
      // Outputs of filrun that the installer could read or change, or that are the script
      // under another name (a link, "..", a hard link).
      {"--log a/INSTALL.FIL", "log a/INSTALL.FIL is the installer script"},
      {"--log script-link", "log script-link is the installer script"},
      {"--log hard-link", "log hard-link is the installer script"},
      {"--log c/CONFIG.SYS", "log c/CONFIG.SYS lies on drive C: (c)"},
      {"--log c/../c/new.log", "log c/../c/new.log lies on drive C: (c)"},
      {"--log c-link/new.log", "log c-link/new.log lies on drive C: (c)"},
      {"--record c/rec", "snapshot directory c/rec lies on drive C: (c)"},
      {"--record a", "snapshot directory a lies on the installer's directory (drive A:) (a)"},
      {"--printer c/PRN.TXT", "printer file c/PRN.TXT lies on drive C: (c)"},
      // Drives over the host itself.
      {"--drive D=/", "drive D: / is /, which would show the installer the host system"},
      {"--drive D=/proc", "drive D: /proc is /proc, which would show"},
      {"--drive D=/proc/self", "drive D: /proc/self is within /proc, which would show"},
      {"--floppy B=/sys/kernel", "diskette of drive B: /sys/kernel is within /sys"},
      {"--drive D=/dev", "drive D: /dev is /dev, which would show"},
      {"--drive D=proc-link", "drive D: proc-link is /proc, which would show"},
      {"--drive D=c/../../../../../../../..", "is /, which would show"},
      {"--disk /", "diskette of drive A: / is /, which would show"},
      // A folder of the user's own is never cleared.
      {"--record mine",
       "snapshot directory mine is not empty and holds no earlier run's snapshots"},
      {"--printer missing/printer.txt", "the printer file's directory missing does not exist"},
      {"--printer typed/printer.txt", "the printer file's directory typed is not a directory"},
      {"--cpu 8086",
       "filrun: bad value '8086' for --cpu: expected 86, 286 or 386\nTry 'filrun --help'.\n"},
  };
  Write("typed", "y\n");
  Write("words", "yes\n");
  Write("c/CONFIG.SYS", "FILES=20\r\n");
  Write("mine/2024.txt", "my notes");
  fs::create_symlink("a/INSTALL.FIL", dir_ / "script-link");
  fs::create_hard_link(dir_ / "a/INSTALL.FIL", dir_ / "hard-link");
  fs::create_symlink("c", dir_ / "c-link");
  fs::create_symlink("/proc", dir_ / "proc-link");
  for (const Case& c : cases) {
    Outcome outcome = Run("--headless --drive C=c " + c.args + " a/INSTALL.FIL");
    EXPECT_EQ(outcome.status, 2) << c.args;
    EXPECT_NE(outcome.err.find(c.err_part), std::string::npos) << c.args << ": " << outcome.err;
  }
  // Nothing was touched on the way.
  EXPECT_EQ(Read("a/INSTALL.FIL"), "END\r\n");
  EXPECT_EQ(Read("c/CONFIG.SYS"), "FILES=20\r\n");
  EXPECT_EQ(Read("mine/2024.txt"), "my notes");
  EXPECT_FALSE(fs::exists(dir_ / "c/new.log"));
  EXPECT_FALSE(fs::exists(dir_ / "c/rec"));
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
  for (const char* part : {"--max-lines N", "--timeout SECONDS", "4 fatal script error",
                           "5 quit by the user", "128+N ended by signal N"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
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
  EXPECT_EQ(outcome.status, 4) << outcome.err;
  EXPECT_EQ(outcome.out, "\r\nRETURN without CALL on line 4\r\n");
  EXPECT_NE(Read("rec/0001.txt").find("[B:] [D:]"), std::string::npos);
  EXPECT_EQ(Read("rec/stdout.txt"), outcome.out);
  EXPECT_EQ(Read("rec/final.txt"), Read("rec/0002.txt"));

  std::string log = Read("log.txt");
  for (const char* line : {"script loaded: B:\\INSTALL.FIL (4 lines)\n", "line 3: WAIT 0 0\n",
                           "fatal: RETURN without CALL on line 4\n", "exit status 4\n"}) {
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

TEST_F(Filrun, ExitStatusTellsHowTheRunEnded) {
  struct Case {
    std::string script;
    std::string options;
    int status;
    std::string err_part;  // in standard error; empty: standard error is empty
  };
  const std::vector<Case> cases = {
      {"END\r\n", "", 0, ""},
      {"LANGUAGE FRENCH\r\n", "", 0, ""},  // past the last line
      {"CPU 8086\r\n", "", 4, ""},         // fatal: the message is on standard output
      {"RETURN\r\n", "", 4, ""},
      // A looping script ends where it was, the limit named.
      {":a\r\nJUMP a\r\n", "--max-lines 1000", 3,
       "filrun: the run went past 1000 lines on line 2 (--max-lines 1000; 0 for no limit)\n"},
      {":a\r\nBEEP OFF\r\nJUMP a\r\n", "--max-lines 1001", 3, "past 1001 lines on line 2"},
      {":a\r\nJUMP a\r\n", "--max-lines 0 --timeout 1", 3,
       "filrun: the time limit ran out on line 2 (--timeout 1)\n"},
      // Keys the run never read are reported.
      {"END\r\n", "--keys three", 0, "filrun: 3 keys were not used\n"},
      {"WAIT 0 0\r\nEND\r\n", "--keys three", 0, "filrun: 2 keys were not used\n"},
      {"WAIT 0 0\r\nWAIT 0 0\r\nEND\r\n", "--keys three", 0, "filrun: 1 key was not used\n"},
  };
  Write("three", "ENTER ENTER ENTER\n");
  for (const Case& c : cases) {
    Write("a/INSTALL.FIL", c.script);
    Outcome outcome = Run("--headless --drive C=c --log log.txt " + c.options + " a/INSTALL.FIL");
    EXPECT_EQ(outcome.status, c.status) << c.script << c.options << ": " << outcome.err;
    if (c.err_part.empty()) {
      EXPECT_EQ(outcome.err, "") << c.script;
    } else {
      EXPECT_NE(outcome.err.find(c.err_part), std::string::npos) << c.script << outcome.err;
    }
    EXPECT_EQ(outcome.out.empty(), c.status != 4) << c.script;
    std::string log = Read("log.txt");
    EXPECT_NE(log.find("exit status " + std::to_string(c.status) + "\n"), std::string::npos)
        << log.substr(log.size() > 300 ? log.size() - 300 : 0);
  }
}

TEST_F(Filrun, AHeadlessRunHasALineLimitByDefault) {
  Write("a/INSTALL.FIL", ":a\r\nJUMP a\r\n");
  Outcome outcome = Run("--headless --drive C=c --record rec a/INSTALL.FIL");
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.err,
            "filrun: the run went past 10000000 lines on line 2 (--max-lines 10000000; 0 for no "
            "limit)\n");
  EXPECT_TRUE(fs::exists(dir_ / "rec/final.txt"));
}

TEST_F(Filrun, LogToADeviceOrStream) {
  Write("a/INSTALL.FIL", "END\r\n");
  Outcome outcome = Run("--headless --drive C=c --log /dev/full a/INSTALL.FIL");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("filrun: cannot write log /dev/full: No space left on device"),
            std::string::npos)
      << outcome.err;
  // Standard output appended to a file is written after what it holds, never emptied.
  Write("app.log", "earlier\n");
  Run("--headless --drive C=c --log /dev/stdout a/INSTALL.FIL >>app.log; echo $? >rc.txt; : ");
  EXPECT_EQ(Read("rc.txt"), "0\n");
  EXPECT_EQ(Read("app.log").substr(0, 30), "earlier\ndrive A: diskette 1 of");
  EXPECT_NE(Read("app.log").find("exit status 0\n"), std::string::npos);
}

TEST_F(Filrun, RecordDirectoryIsClearedOnlyWhereFilrunMarkedIt) {
  Write("a/INSTALL.FIL", "WAIT 0 0\r\nWAIT 0 0\r\nEND\r\n");
  Write("keys", "ENTER ENTER\n");
  // New: created and marked; an empty folder is taken and marked too.
  fs::create_directories(dir_ / "empty");
  for (const char* dir : {"rec", "empty"}) {
    Outcome outcome =
        Run(std::string("--headless --drive C=c --keys keys --record ") + dir + " a/INSTALL.FIL");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(fs::exists(dir_ / dir / ".filrun-record")) << dir;
    EXPECT_TRUE(fs::exists(dir_ / dir / "0003.txt")) << dir;
  }
  // A later, shorter run leaves no snapshot of the earlier one; other files stay.
  Write("rec/notes.txt", "mine");
  Outcome outcome = Run("--headless --drive C=c --record rec a/INSTALL.FIL");
  EXPECT_EQ(outcome.status, 3);
  EXPECT_TRUE(fs::exists(dir_ / "rec/0002.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "rec/0003.txt"));
  EXPECT_EQ(Read("rec/notes.txt"), "mine");
}

TEST_F(Filrun, SnapshotDirectoryThatCannotBeWrittenIsFoundBeforeTheRun) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  Write("a/INSTALL.FIL", "MD C:\\NEW\r\nEND\r\n");
  fs::create_directories(dir_ / "locked");
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  Outcome outcome = Run("--headless --drive C=c --record locked a/INSTALL.FIL");
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("cannot write to snapshot directory locked"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "c/NEW"));
}

// A signal ends a headless run at its next safe point: inside SET.PATH's copy of a long
// AUTOEXEC.BAT the half-written temporary file is removed and AUTOEXEC.BAT stays as it was;
// the final snapshot, the standard output and the log's last line are written.
TEST_F(Filrun, ASignalEndsTheRunAtASafePoint) {
  std::string autoexec;
  for (int i = 0; i < 200000; ++i) autoexec += "REM line " + std::to_string(i) + "\r\n";
  Write("c/AUTOEXEC.BAT", autoexec);
  Write("a/INSTALL.FIL", "SET.PATH C:\\GAMES\r\n:a\r\nJUMP a\r\n");
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    fs::remove_all(dir_ / "rec");
    fs::remove(dir_ / "log.txt");
    pid_t child = fork();
    if (child == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(120);
      int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      execl(FILRUN_BINARY, FILRUN_BINARY, "--headless", "--drive", "C=c", "--max-lines", "0",
            "--record", "rec", "--log", "log.txt", "a/INSTALL.FIL", static_cast<char*>(nullptr));
      _exit(121);
    }
    // Sent once the log shows SET.PATH begun (or, on a fast machine, the loop after it).
    for (int i = 0; i < 1000 && Read("log.txt").find("line 1:") == std::string::npos; ++i) {
      ::usleep(10000);
    }
    ::kill(child, signal_number);
    int raw = 0;
    ::waitpid(child, &raw, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.err = Read("err.txt");
    EXPECT_EQ(outcome.status, 128 + signal_number) << outcome.err;
    EXPECT_NE(outcome.err.find("filrun: stopped by signal " + std::to_string(signal_number)),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(Read("c/AUTOEXEC.BAT").size(), autoexec.size());
    EXPECT_FALSE(fs::exists(dir_ / "c/AUTOEXEC.$$$"));
    EXPECT_TRUE(fs::exists(dir_ / "rec/final.txt"));
    EXPECT_TRUE(fs::exists(dir_ / "rec/stdout.txt"));
    std::string log = Read("log.txt");
    EXPECT_NE(log.find("exit status " + std::to_string(128 + signal_number) + "\n"),
              std::string::npos);
    Write("c/AUTOEXEC.BAT", autoexec);  // in case the edit was done before the signal came
  }
}

TEST_F(Filrun, LogGivesTheReasonOfEveryFailedDosOperation) {
  struct Case {
    std::string command;
    std::string options;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"SET.FILES 30", "--write-protect C", "DOS error 71 (critical error: write-protected)"},
      {"SET.FILES 30", "--free C=0", "DOS error 39 (disk full)"},
      {"SET.FILES 30", "--floppy B= --env COMSPEC=B:\\COMMAND.COM",
       "DOS error 71 (critical error: drive not ready)"},
      {"SET.FILES 30", "--env COMSPEC=Q:\\COMMAND.COM", "DOS error 3 (path not found)"},
      {"PRINT A:\\NONE.TXT", "", "DOS error 2 (file not found)"},
  };
  for (const Case& c : cases) {
    Write("a/INSTALL.FIL", c.command + "\r\nEND\r\n");
    Outcome outcome = Run("--headless --drive C=c --log log.txt " + c.options + " a/INSTALL.FIL");
    EXPECT_EQ(outcome.status, 0) << c.options << ": " << outcome.err;
    std::string log = Read("log.txt");
    const size_t command = log.find("line 1: " + c.command + "\n");
    EXPECT_NE(command, std::string::npos) << log;
    EXPECT_NE(log.find("\nfailed: " + c.reason + "\n", command), std::string::npos)
        << c.options << ":\n"
        << log;
  }
}

// The same views under another name: a bind mount (in a mount namespace of the test's own).
TEST_F(Filrun, DriveOverABindMountOfTheHostsViewsIsRefused) {
  Write("a/INSTALL.FIL", "END\r\n");
  fs::create_directories(dir_ / "view");
  for (const char* view : {"/dev", "/proc", "/"}) {
    Outcome outcome = Run("--headless --drive C=c --drive D=view a/INSTALL.FIL",
                          std::string("unshare -m sh -c 'mount --bind ") + view +
                              " view 2>/dev/null || exit 99; exec \"$0\" \"$@\"'");
    if (outcome.status == 99 || outcome.err.find("unshare") != std::string::npos) {
      GTEST_SKIP() << "no mount namespace here";
    }
    EXPECT_EQ(outcome.status, 2) << view;
    EXPECT_NE(outcome.err.find("drive D: view is "), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("which would show the installer the host system"), std::string::npos)
        << outcome.err;
  }
}

}  // namespace
