// DOSBox as the command interpreter. With a runner that only records, the generated
// configuration is checked line by line; with the real dosbox (when installed), filrun runs
// SHELL and RUN headless and the files the commands wrote are looked at.
#include "platform/dosbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "platform/host_drive_posix.h"

namespace {

using platform_test::TempDir;

// Stands in for the process starter: a run is noted, nothing is started, and success with exit
// status 0 is reported. The configuration has to be read inside Run, because the interpreter
// removes its private directory before RunCommands returns; a test that opened the file afterwards
// would find nothing.
class RecordingRunner : public platform::ChildRunner {
 public:
  bool installed = true;
  std::vector<platform::ChildCommand> commands;
  std::string config;      // the configuration file as it was during the run
  std::string config_dir;  // where it lay
  platform::ChildResult Run(const platform::ChildCommand& command) override {
    commands.push_back(command);
    // The configuration's path is the word after "-conf", so argv[2]. A shorter command line is
    // still recorded but leaves config and config_dir as they were.
    if (command.argv.size() >= 3) {
      std::ifstream in(command.argv[2]);
      std::stringstream text;
      text << in.rdbuf();
      config = text.str();
      config_dir = std::filesystem::path(command.argv[2]).parent_path().string();
    }
    platform::ChildResult result;
    result.started = true;
    result.exit_status = 0;
    return result;
  }
  // The name asked for does not matter; clearing installed is how a test plays a host without
  // DOSBox.
  std::optional<std::string> Find(std::string_view) override {
    if (!installed) return std::nullopt;
    return std::string("/usr/bin/dosbox");
  }
};

// Gives what follows the section heading, one entry a line, without the line ends. The 11 is the
// length of "[autoexec]" plus its newline. The text is taken to its end, so the section has to be
// present and be the last one in the configuration.
std::vector<std::string> AutoexecLines(const std::string& config) {
  std::vector<std::string> lines;
  std::istringstream in(config.substr(config.find("[autoexec]\n") + 11));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first entry of that name wins. "<unset>" lets a test tell a variable that was not passed
// from one passed with an empty value.
std::string EnvValue(const platform::ChildCommand& command, const std::string& name) {
  for (const auto& [n, v] : command.env) {
    if (n == name) return v;
  }
  return "<unset>";
}

// The PC that the recording tests share: A: with the second of two diskettes in, B: empty, C: a
// fixed disk, and C:\GAMES current. The directories are declared before dos, so they are destroyed
// after it and the drives never outlive the folders they show.
struct DosboxMachine {
  TempDir c, a1, a2, b1;
  platform::Dos dos;
  RecordingRunner runner;
  DosboxMachine() {
    dos.MapFixedDisk('C', platform::MakeHostDrive(c.path()));
    // The diskette index counts from 0, so 1 puts a2 in the drive; -1 in the next line means an
    // empty drive.
    dos.MapDisketteDrive('A', platform::MakeHostDrives({a1.path(), a2.path()}), 1);
    dos.MapDisketteDrive('B', platform::MakeHostDrives({b1.path()}), -1);  // no diskette in it
    c.MakeDir("GAMES");
    // Drives count from 0 for A here, so 2 is C. The GAMES folder must exist on the host before
    // ChangeDir can enter it.
    dos.SelectDrive(2);
    dos.ChangeDir("C:\\GAMES");
  }
};

TEST(Dosbox, OneRunPerBlockOnExactlyTheMappedDrives) {
  DosboxMachine m;
  // The two options are headless and the time limit in milliseconds; the limit is expected
  // unchanged in the recorded command.
  platform::DosboxInterpreter dosbox(m.runner, {true, 5000});
  std::string why;
  ASSERT_TRUE(dosbox.RunCommands(m.dos, {"ECHO hello> C:\\HELLO.TXT", "", "CALL X.BAT"}, why));
  ASSERT_EQ(m.runner.commands.size(), 1u);
  const platform::ChildCommand& command = m.runner.commands[0];
  EXPECT_EQ(command.argv[0], "dosbox");
  EXPECT_EQ(command.argv[1], "-conf");
  EXPECT_EQ(command.time_limit_ms, 5000);
  EXPECT_EQ(EnvValue(command, "SDL_VIDEODRIVER"), "dummy");
  EXPECT_EQ(EnvValue(command, "HOME"), m.runner.config_dir) << "DOSBox keeps its files there";
  EXPECT_NE(m.runner.config.find("nosound=true"), std::string::npos);
  // Built after the run because the report mount names the private directory. B: has no MOUNT line
  // since no diskette is in it, and the empty command becomes a bare COMMAND. The report's first
  // line is the current directory; after it comes one line for each mounted drive, appended with
  // ">>" so that the first is kept.
  const std::vector<std::string> expected = {
      "MOUNT A \"" + m.a2.path() + "\" -t floppy",
      "MOUNT C \"" + m.c.path() + "\"",
      "C:",
      "CD \\GAMES",
      "COMMAND /C ECHO hello> C:\\HELLO.TXT",
      "COMMAND",
      "COMMAND /C CALL X.BAT",
      // Where the commands left the drives, for the PC to go on from.
      "MOUNT Y \"" + m.runner.config_dir + "/report\"",
      "CD> Y:\\WHERE.TXT",
      "CD A:>> Y:\\WHERE.TXT",
      "CD C:>> Y:\\WHERE.TXT",
      "EXIT",
  };
  EXPECT_EQ(AutoexecLines(m.runner.config), expected);
  EXPECT_FALSE(std::filesystem::exists(m.runner.config_dir)) << "the private directory is gone";
}

TEST(Dosbox, TextsAreSaidAsTheCommandGetsThem) {
  DosboxMachine m;
  platform::DosboxInterpreter dosbox(m.runner, {true, 0});
  std::string why;
  // A line break would be a command of its own in the configuration: such a command is not
  // given to DOSBox. A "%" reaches the command as written.
  ASSERT_TRUE(
      dosbox.RunCommands(m.dos, {"ECHO 100%> C:\\P.TXT", "ECHO a\nMOUNT D /", "DIR\tX"}, why));
  const std::vector<std::string> lines = AutoexecLines(m.runner.config);
  const std::vector<std::string> commands(lines.begin() + 4, lines.begin() + 6);
  // The section is run like a batch file, where "%%" yields one "%", hence the doubling. A tab is
  // a control character too, yet it passes because it does not end a line.
  EXPECT_EQ(commands,
            (std::vector<std::string>{"COMMAND /C ECHO 100%%> C:\\P.TXT", "COMMAND /C DIR\tX"}));
  // A refused command does not fail the block: RunCommands still returns true and the refusal is
  // told in why. StartProgram has just the one name, so there the refusal is a false return and no
  // second run is recorded.
  EXPECT_NE(why.find("control characters: ECHO a\nMOUNT D /"), std::string::npos) << why;
  EXPECT_FALSE(dosbox.StartProgram(m.dos, "GAME\r.EXE", why));
  EXPECT_EQ(m.runner.commands.size(), 1u);
}

// Headless, the program runs under COMMAND /C so that control comes back to EXIT and DOSBox ends.
// With a window the batch file is named directly and no EXIT follows, which leaves the session
// open.
TEST(Dosbox, StartingRunsProgramTheWayThePromptDoes) {
  struct Case {
    bool headless;
    std::vector<std::string> tail;
  } cases[] = {
      {true, {"COMMAND /C GAME.BAT", "EXIT"}},
      {false, {"GAME.BAT"}},  // a window the user goes on in
  };
  for (const Case& c : cases) {
    DosboxMachine m;
    platform::DosboxInterpreter dosbox(m.runner, {c.headless, 0});
    std::string why;
    ASSERT_TRUE(dosbox.StartProgram(m.dos, "GAME.BAT", why));
    std::vector<std::string> lines = AutoexecLines(m.runner.config);
    // Guards the iterator arithmetic below, which would reach before the first line if the section
    // were shorter than the tail.
    ASSERT_GE(lines.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.tail.size()), lines.end()),
              c.tail);
    EXPECT_EQ(EnvValue(m.runner.commands[0], "SDL_VIDEODRIVER"), c.headless ? "dummy" : "<unset>");
  }
}

TEST(Dosbox, NothingStartsWhenItCannotBeToldTheDrivesOrIsMissing) {
  {
    DosboxMachine m;
    m.runner.installed = false;
    platform::DosboxInterpreter dosbox(m.runner, {true, 0});
    std::string why;
    EXPECT_FALSE(dosbox.RunCommands(m.dos, {"ECHO x"}, why));
    EXPECT_NE(why.find("not installed"), std::string::npos);
    EXPECT_TRUE(m.runner.commands.empty());
  }
  {
    TempDir parent;
    // A double quote is legal in a host file name but would close the quoted path of a MOUNT line
    // early. Such a drive cannot be told to DOSBox, so the whole block is refused and the message
    // names the drive.
    parent.MakeDir("a\"b");
    platform::Dos dos;
    dos.MapFixedDisk('C', platform::MakeHostDrive(parent / "a\"b"));
    RecordingRunner runner;
    platform::DosboxInterpreter dosbox(runner, {true, 0});
    std::string why;
    EXPECT_FALSE(dosbox.RunCommands(dos, {"ECHO x"}, why));
    EXPECT_NE(why.find("drive C:"), std::string::npos) << why;
    EXPECT_TRUE(runner.commands.empty());
  }
}

TEST(Dosbox, TheDriveAndDirectoriesTheBlockEndedInBecomeThePcs) {
  struct Case {
    const char* what;
    std::string report;  // what the block's last lines wrote
    std::string drive_and_dir;
    std::string a_dir;
    std::string note;  // a part of what the log gets
  } cases[] = {
      {"drive and directory", "A:\\SUB\r\nA:\\SUB\r\nC:\\\r\n", "A:SUB", "SUB",
       "the commands ended in A:\\SUB"},
      {"another drive's directory", "C:\\\r\nA:\\SUB\r\nC:\\\r\n", "C:", "SUB",
       "the commands ended in C:\\"},
      {"a directory this PC does not know", "C:\\LONGNA~1\r\n", "C:GAMES", "",
       "DOSBox ended in C:\\LONGNA~1, which this PC does not know"},
      {"nothing written (the time limit ended it)", "", "C:GAMES", "", ""},
      {"the report's own drive", "Y:\\\r\n", "C:GAMES", "", ""},
  };
  for (const Case& c : cases) {
    DosboxMachine m;
    m.a2.MakeDir("SUB");
    // Plays the commands' side of the report. The base Run goes first because it sets config_dir;
    // the file must be written before Run returns, as the interpreter looks for it after that and
    // then deletes the directory. An empty report writes no file at all, like a run cut off by its
    // time limit.
    struct Writer : RecordingRunner {
      std::string report;
      platform::ChildResult Run(const platform::ChildCommand& command) override {
        platform::ChildResult result = RecordingRunner::Run(command);
        if (!report.empty()) {
          std::ofstream(std::filesystem::path(config_dir) / "report" / "WHERE.TXT") << report;
        }
        return result;
      }
    } runner;
    runner.report = c.report;
    platform::DosboxInterpreter dosbox(runner, {true, 0});
    std::string why;
    ASSERT_TRUE(dosbox.RunCommands(m.dos, {"CD SUB"}, why)) << c.what;
    std::string dir, a_dir;
    // CurrentDirectory counts differently from CurrentDrive: 0 is the current drive and 1 is A,
    // while CurrentDrive gives 0 for A. The directory comes back without drive or leading
    // backslash, so the root is an empty string.
    m.dos.CurrentDirectory(0, dir);
    m.dos.CurrentDirectory(1, a_dir);
    EXPECT_EQ(std::string(1, static_cast<char>('A' + m.dos.CurrentDrive())) + ":" + dir,
              c.drive_and_dir)
        << c.what;
    EXPECT_EQ(a_dir, c.a_dir) << c.what;
    if (c.note.empty()) {
      EXPECT_EQ(why, "") << c.what;
    } else {
      EXPECT_NE(why.find(c.note), std::string::npos) << c.what << ": " << why;
    }
  }
}

// ---- With the real dosbox ----

bool DosboxInstalled() {
  return platform::PosixChildRunner().Find(platform::kDosboxProgram).has_value();
}

// Runs the real filrun on a script in a temporary tree: "a" holds the script, "c" is drive C:,
// "rec" takes the recorded screens and "log" the log. Files a test wants on C: are written through
// work before Run is called.
struct FilrunRun {
  TempDir work;
  int status = -1;
  std::string Path(const std::string& rel) const { return work / rel; }
  void Run(const std::vector<std::string>& script_lines, const std::string& keys,
           const std::string& runner = "dosbox",
           std::vector<std::pair<std::string, std::string>> env = {}) {
    std::string script;
    for (const std::string& line : script_lines) script += line + "\r\n";
    work.Write("a/INSTALL.FIL", script);
    work.Write("keys", keys);
    work.MakeDir("c");
    work.MakeDir("rec");
    platform::ChildCommand command;
    command.env = std::move(env);
    command.argv = {FILRUN_BINARY,    "--headless", "--dos-runner",       runner,     "--drive",
                    "C=" + Path("c"), "--keys",     Path("keys"),         "--record", Path("rec"),
                    "--log",          Path("log"),  Path("a/INSTALL.FIL")};
    // Five minutes, so that a hanging DOSBox ends the test instead of blocking it.
    command.time_limit_ms = 300000;
    platform::ChildResult result = platform::PosixChildRunner().Run(command);
    status = result.exit_status;
  }
};

TEST(DosboxRuns, ShellRunsTheBlockAndTheScreenComesBack) {
  if (!DosboxInstalled()) GTEST_SKIP() << "dosbox is not installed (Debian package dosbox)";
  FilrunRun run;
  // Two WAIT lines, two ENTER keys. The last command checks with the real DOSBox that a doubled
  // "%" arrives as a single one.
  run.Run({"TELESCOPE OFF", "WINOPEN 0 0 &H1F", "\"the installer's window\"", "WAIT 0 0", "SHELL",
           "\"ECHO hello> C:\\HELLO.TXT\"", "\"ECHO again>> C:\\HELLO.TXT\"",
           "\"ECHO 100%>> C:\\HELLO.TXT\"", "WAIT 0 0", "END"},
          "ENTER ENTER");
  ASSERT_EQ(run.status, 0) << run.work.Read("log");
  EXPECT_EQ(run.work.Read("c/HELLO.TXT"), "hello\r\nagain\r\n100%\r\n");
  // The screen after SHELL is the screen before it, and the line after the block ran.
  EXPECT_EQ(run.work.Read("rec/0001.txt"), run.work.Read("rec/0002.txt"));
  EXPECT_NE(run.work.Read("log").find("line 9: WAIT 0 0"), std::string::npos);
}

TEST(DosboxRuns, TheNextShellFileAndRunGoOnWhereTheCommandsLeftTheDrive) {
  if (!DosboxInstalled()) GTEST_SKIP() << "dosbox is not installed (Debian package dosbox)";
  FilrunRun run;
  run.work.Write("c/GAMES/GAME.BAT", "ECHO started> STARTED.TXT\r\n");
  // The two SHELL blocks are separate DOSBox runs, so C:\GAMES has to be carried through filrun.
  // The names after it are all relative: WHERE.TXT, REL.TXT and GAME.BAT land in or are found in
  // GAMES only if that worked.
  run.Run({"SHELL", "\"C:\"", "\"CD \\GAMES\"", "SHELL", "\"CD> WHERE.TXT\"", "FILE REL.TXT",
           "\"relative\"", "RUN GAME.BAT"},
          "");
  ASSERT_EQ(run.status, 0) << run.work.Read("log");
  EXPECT_EQ(run.work.Read("c/GAMES/WHERE.TXT"), "C:\\GAMES\r\n");
  EXPECT_EQ(run.work.Read("c/GAMES/REL.TXT"), "relative\r\n");
  EXPECT_EQ(run.work.Read("c/GAMES/STARTED.TXT"), "started\r\n");
  EXPECT_NE(run.work.Read("log").find("SHELL: the commands ended in C:\\GAMES"), std::string::npos);
}

TEST(DosboxRuns, RunStartsTheProgramInItsDirectory) {
  if (!DosboxInstalled()) GTEST_SKIP() << "dosbox is not installed (Debian package dosbox)";
  FilrunRun run;
  run.work.Write("c/GAMES/GAME.BAT", "CD> C:\\WHERE.TXT\r\n");
  // A decoy of the same name in the root: if the directory were lost on the way, this one would
  // start and leave ROOT.TXT.
  run.work.Write("c/GAME.BAT", "ECHO root> C:\\ROOT.TXT\r\n");
  run.Run({"RUN ~1\\GAMES\\GAME.BAT"}, "");
  ASSERT_EQ(run.status, 0) << run.work.Read("log");
  EXPECT_EQ(run.work.Read("c/WHERE.TXT"), "C:\\GAMES\r\n");
  EXPECT_FALSE(run.work.Exists("c/ROOT.TXT")) << "the game of the root was not the one started";
}

TEST(DosboxRuns, RunOfTheTargetDirectory) {
  if (!DosboxInstalled()) GTEST_SKIP() << "dosbox is not installed (Debian package dosbox)";
  FilrunRun run;
  run.work.Write("c/GAME.BAT", "ECHO started> STARTED.TXT\r\n");
  // Here ~1~2 has to come out as C: alone, so that the program is looked for in the root.
  run.Run({"RUN ~1~2\\GAME.BAT"}, "");
  ASSERT_EQ(run.status, 0) << run.work.Read("log");
  EXPECT_EQ(run.work.Read("c/STARTED.TXT"), "started\r\n");
}

// Needs no skip: the changed PATH goes to the filrun child, so DOSBox is not found even on a host
// that has it. The script still ends with status 0; its commands are logged as skipped and the
// program is merely announced.
TEST(DosboxRuns, WithoutDosboxTheRunBehavesAsUnderNone) {
  TempDir empty_path;  // a PATH on which no dosbox is found
  FilrunRun run;
  run.work.Write("c/GAME.BAT", "ECHO started> STARTED.TXT\r\n");
  run.Run({"SHELL", "\"ECHO hello> C:\\HELLO.TXT\"", "RUN ~1\\GAME.BAT"}, "", "dosbox",
          {{"PATH", empty_path.path()}});
  ASSERT_EQ(run.status, 0) << run.work.Read("log");
  const std::string log = run.work.Read("log");
  EXPECT_NE(log.find("notice: dosbox is not installed"), std::string::npos) << log;
  EXPECT_NE(log.find("skipped: ECHO hello> C:\\HELLO.TXT"), std::string::npos) << log;
  EXPECT_FALSE(run.work.Exists("c/HELLO.TXT"));
  EXPECT_FALSE(run.work.Exists("c/STARTED.TXT"));
  EXPECT_NE(run.work.Read("rec/stdout.txt").find("would now start GAME.BAT in C:\\"),
            std::string::npos);
}

// The hint in the log is expected where DOSBox is installed, hence the skip. It is advice and
// nothing more: with the runner "none" the command is not run, so HELLO.TXT must be absent.
TEST(DosboxRuns, UnderNoneTheLogSaysDosboxWouldRunThePrograms) {
  if (!DosboxInstalled()) GTEST_SKIP() << "dosbox is not installed (Debian package dosbox)";
  FilrunRun run;
  run.Run({"SHELL", "\"ECHO hello> C:\\HELLO.TXT\""}, "", "none");
  ASSERT_EQ(run.status, 0) << run.work.Read("log");
  EXPECT_NE(run.work.Read("log").find("--dos-runner dosbox would run the programs"),
            std::string::npos);
  EXPECT_FALSE(run.work.Exists("c/HELLO.TXT"));
}

}  // namespace
