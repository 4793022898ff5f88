// SET.PATH, SET.FILES, SET.BUFFERS and the system checks through `filrun --headless`: each run
// gets a fresh scratch folder with the installer in a/ and drive C: in c/. The script makes
// its result visible on standard output: a fatal error on a known line when the flag it tests
// is set, a clean END otherwise.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "unit/common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Gives nullopt when the file cannot be opened, so a missing file stays distinct from an empty
// one. Binary mode keeps CR, LF and Ctrl-Z bytes as they are on disk.
std::optional<std::string> ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Creates or truncates the file. The stream is a temporary, so it is flushed and closed when the
// statement ends, before any run can look at the file.
void WriteHostFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// One test run's folders. Each case makes its own, because a run changes the boot files in them
// and several tests count the entries afterwards.
class Sandbox {
 public:
  Sandbox() {
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "c");
  }
  // Gives the owner full rights on a/ again, in case a run took them away. The body runs before
  // temp_ is destroyed, and the error_code overload keeps a failure from throwing out of a
  // destructor.
  ~Sandbox() {
    std::error_code ignored;
    fs::permissions(root_ / "a", fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::path a() const { return root_ / "a"; }
  fs::path c() const { return root_ / "c"; }

  // Runs the script with the options; returns standard output (and checks the exit status: 0,
  // or 4 after a fatal message).
  std::string Start(const std::string& script, const std::vector<std::string>& options) {
    WriteHostFile(a() / "INSTALL.FIL", script);
    // Options are put in single quotes so that the shell leaves backslashes and spaces alone; an
    // option must therefore not contain a single quote itself.
    std::string command = std::string(FILRUN_BINARY) + " --headless --drive C=" + c().string();
    for (const std::string& option : options) command += " '" + option + "'";
    // Both output files lie in root_, beside a/ and c/ and not inside them, so the tests can
    // expect those two folders to hold nothing but what the installer put there.
    command += " " + (a() / "INSTALL.FIL").string() + " >" + (root_ / "stdout").string() + " 2>" +
               (root_ / "stderr").string();
    // The result is a wait status, not an exit code, hence the WIFEXITED and WEXITSTATUS macros
    // below.
    int status = std::system(command.c_str());
    // The fallback text is not empty, so a missing output file cannot pass for a clean END.
    std::string out = ReadHostFile(root_ / "stdout").value_or("<no output>");
    // Only a fatal message reaches standard output, and it makes the exit status 4.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), out.empty() ? 0 : 4)
        << command << "\n"
        << ReadHostFile(root_ / "stderr").value_or("");
    return out;
  }

 private:
  // Must stay above root_: members are initialized in the order of declaration, and root_ takes
  // its value from temp_.path().
  test_common::TempDir temp_;
  fs::path root_{temp_.path()};
};

// FailFlag 1 ends in a fatal error on line 5, FailFlag 0 in END (nothing on standard output).
std::string FailFlagScript(const std::string& command) {
  return command + "\r\nJUMP.FAIL FAILED\r\nEND\r\n:FAILED\r\nCPU 86\r\n";
}
// Also used by the system checks, whose script has the same five-line layout.
const std::string kFailed = "\r\nInvalid CPU type on line 5\r\n";

struct BootCase {
  const char* name;
  const char* command;
  const char* file;
  // nullopt means that the file is not there before the run.
  std::optional<std::string> before;
  std::optional<std::string> after;
};

TEST(FilrunRuns, BootFileEdits) {
  // The new directory goes onto every PATH line, in either spelling, but not onto a REM line. A
  // closing semicolon stays, which gives ";;". A Ctrl-Z at the very end disappears, while one in
  // the middle stays with the text behind it, and a new PATH line goes in front of it. FILESHIGH
  // does not count as FILES.
  const BootCase cases[] = {
      {"no AUTOEXEC.BAT", "SET.PATH C:\\GAMES", "AUTOEXEC.BAT", std::nullopt, "PATH C:\\GAMES\r\n"},
      {"two PATH lines and a REM", "SET.PATH C:\\GAMES", "AUTOEXEC.BAT",
       "@ECHO OFF\r\nREM PATH C:\\OLD\r\nSET PATH=C:\\DOS\r\npath c:\\bin;\r\n\x1A",
       "@ECHO OFF\r\nREM PATH C:\\OLD\r\nSET PATH=C:\\DOS;C:\\GAMES\r\n"
       "path c:\\bin;;C:\\GAMES\r\n"},
      {"Ctrl-Z line in the middle", "SET.PATH C:\\GAMES", "AUTOEXEC.BAT",
       "ECHO A\r\n\x1A\r\nPATH C:\\DOS\r\n",
       "ECHO A\r\nPATH C:\\GAMES\r\n\x1A\r\nPATH C:\\DOS\r\n"},
      {"lower-case directory", "SET.PATH c:\\games", "AUTOEXEC.BAT", "PATH C:\\GAMES\r\n",
       "PATH C:\\GAMES\r\n"},
      {"placeholders", "SET.PATH ~1~2", "AUTOEXEC.BAT", "PATH C:\\DOS\r\n", "PATH C:\\DOS;C:\r\n"},
      {"FILES raised", "SET.FILES 30", "CONFIG.SYS", "FILES=20\r\nFILESHIGH=99\r\n",
       "FILES = 30\r\nFILESHIGH=99\r\n"},
      {"FILES added", "SET.FILES 30", "CONFIG.SYS", "FILESHIGH=10\r\n",
       "FILESHIGH=10\r\nFILES = 30\r\n"},
      {"REM FILES is no setting", "SET.FILES 30", "CONFIG.SYS", "REM FILES = 99\r\n",
       "REM FILES = 99\r\nFILES = 30\r\n"},
      {"BUFFERS=20,0", "SET.BUFFERS 30", "CONFIG.SYS", "BUFFERS=20,0\r\n", "BUFFERS = 30\r\n"},
      {"no CONFIG.SYS", "SET.BUFFERS 25", "CONFIG.SYS", std::nullopt, "BUFFERS = 25\r\n"},
  };
  for (const BootCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox run;
    if (c.before) WriteHostFile(run.c() / c.file, *c.before);
    EXPECT_EQ(run.Start(FailFlagScript(c.command), {}), "");
    // Compares two optionals, so a file that was never created fails here too instead of being
    // read as empty text.
    EXPECT_EQ(ReadHostFile(run.c() / c.file), c.after);
  }
}

TEST(FilrunRuns, SetPathTwiceChangesTheFileOnce) {
  Sandbox run;
  WriteHostFile(run.c() / "AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  EXPECT_EQ(run.Start("SET.PATH C:\\GAMES\r\nSET.PATH C:\\GAMES\r\n" + FailFlagScript("END"), {}),
            "");
  EXPECT_EQ(ReadHostFile(run.c() / "AUTOEXEC.BAT"), "PATH C:\\DOS;C:\\GAMES\r\n");
}

TEST(FilrunRuns, BootDriveThatCannotBeWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool on_installer_drive;  // the boot files lie beside the installer (drive A:)
  };
  // COMSPEC picks the drive whose boot files are edited. "B=" maps a drive with no diskette in it;
  // the files in c/ must then stay untouched, since C: is not the boot drive.
  const Case cases[] = {
      {"write-protected diskette",
       {"--write-protect", "A", "--env", "COMSPEC=A:\\COMMAND.COM"},
       true},
      {"no diskette in B:", {"--floppy", "B=", "--env", "COMSPEC=B:\\COMMAND.COM"}, false},
  };
  for (const Case& c : cases) {
    for (const char* command : {"SET.PATH C:\\GAMES", "SET.FILES 30"}) {
      SCOPED_TRACE(std::string(c.name) + ": " + command);
      Sandbox run;
      const fs::path root = c.on_installer_drive ? run.a() : run.c();
      WriteHostFile(root / "AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
      WriteHostFile(root / "CONFIG.SYS", "FILES=10\r\n");
      EXPECT_EQ(run.Start(FailFlagScript(command), c.options), kFailed);
      EXPECT_EQ(ReadHostFile(root / "AUTOEXEC.BAT"), "PATH C:\\DOS\r\n");
      EXPECT_EQ(ReadHostFile(root / "CONFIG.SYS"), "FILES=10\r\n");
      // A failed edit may not leave a file with the $$$ extension beside the original either.
      EXPECT_FALSE(fs::exists(root / "AUTOEXEC.$$$"));
      EXPECT_FALSE(fs::exists(root / "CONFIG.$$$"));
    }
  }
}

// Without a drive in COMSPEC the BootDrive is "\": the root of the current drive, A: here (the
// installer's folder). A drive that does not exist cannot be read, so nothing is written
// anywhere.
TEST(FilrunRuns, BootDriveFromComspec) {
  const char* comspec_without_drive[] = {"COMSPEC=", "COMSPEC=COMMAND.COM"};
  for (const char* comspec : comspec_without_drive) {
    SCOPED_TRACE(comspec);
    Sandbox run;
    WriteHostFile(run.a() / "AUTOEXEC.BAT", "PATH A:\\\r\n");
    EXPECT_EQ(run.Start(FailFlagScript("SET.PATH C:\\GAMES\r\nSET.FILES 30"), {"--env", comspec}),
              "");
    EXPECT_EQ(ReadHostFile(run.a() / "AUTOEXEC.BAT"), "PATH A:\\;C:\\GAMES\r\n");
    EXPECT_EQ(ReadHostFile(run.a() / "CONFIG.SYS"), "FILES = 30\r\n");
    EXPECT_TRUE(fs::is_empty(run.c()));
  }
  // An unmapped letter, a relative path in place of the letter, and a name far too long for a
  // drive. The second would lead out of the installer's folder if it were joined to a host path,
  // which is why the entries one level up are counted as well.
  const std::string unreadable[] = {"COMSPEC=Q:\\COMMAND.COM", "COMSPEC=..\\..:\\COMMAND.COM",
                                    "COMSPEC=" + std::string(90, 'X') + ":\\COMMAND.COM"};
  for (const std::string& comspec : unreadable) {
    for (const char* command : {"SET.PATH C:\\GAMES", "SET.BUFFERS 30"}) {
      SCOPED_TRACE(comspec + ": " + command);
      Sandbox run;
      EXPECT_EQ(run.Start(FailFlagScript(command), {"--env", comspec}), kFailed);
      EXPECT_TRUE(fs::is_empty(run.c()));
      // The one entry is INSTALL.FIL, written by Start.
      EXPECT_EQ(std::distance(fs::directory_iterator(run.a()), fs::directory_iterator()), 1);
      EXPECT_EQ(
          std::distance(fs::directory_iterator(run.a().parent_path()), fs::directory_iterator()),
          4);  // a, c, stdout, stderr
    }
  }
}

// The measurements come from the options; AnswerFlag 1 ends in a fatal error on line 5.
struct CheckCase {
  // Holds an option and its value as two elements; the trace message below reads both by index.
  std::vector<std::string> options;
  const char* command;
  int answer;
};

TEST(FilrunRuns, SystemChecksSeeTheOptions) {
  std::vector<CheckCase> cases;
  // Per --video class: CGA, EGA, VGA, MCGA.
  const std::pair<const char*, const char*> video[] = {
      {"mda", "0000"},      {"hercules", "0000"},  {"cga", "1000"},
      {"ega-mono", "0000"}, {"ega", "1100"},       {"vga-mono", "1111"},
      {"vga", "1111"},      {"mcga-mono", "1001"}, {"mcga", "1001"},
  };
  // In the order of the digits in the answers above. The mixed case shows that the script may
  // write the names in any case.
  const char* names[] = {"VIDEO CGA", "VIDEO EGA", "VIDEO vga", "VIDEO Mcga"};
  for (const auto& [option, answers] : video) {
    for (int i = 0; i < 4; ++i) {
      // Turns the digit into 0 or 1: for "ega" the answers are "1100", so VIDEO EGA (i = 1)
      // expects 1 and VIDEO vga (i = 2) expects 0.
      cases.push_back({{"--video", option}, names[i], answers[i] - '0'});
    }
  }
  for (const auto& [cpu, need_286, need_386] :
       std::vector<std::tuple<const char*, int, int>>{{"86", 0, 0}, {"286", 1, 0}, {"386", 1, 1}}) {
    cases.push_back({{"--cpu", cpu}, "CPU 286", need_286});
    cases.push_back({{"--cpu", cpu}, "CPU 386", need_386});
  }
  // The check asks for at least this version, and a single digit after the point counts as tens:
  // 3.3 is 3.30, so DOS 3.30 meets it but does not meet 3.31.
  cases.push_back({{"--dos", "3.30"}, "DOS 3.3", 1});
  cases.push_back({{"--dos", "3.30"}, "DOS 3.31", 0});
  cases.push_back({{"--dos", "3.05"}, "DOS 3.05", 1});
  cases.push_back({{"--dos", "6.22"}, "DOS 5", 1});
  cases.push_back({{"--dos", "4.00"}, "DOS 5", 0});
  cases.push_back({{"--dos", "2.11"}, "DOS none", 1});
  cases.push_back({{"--mouse", "none"}, "MOUSE 6.0", 0});
  // Version 0 is met by any mouse driver, yet not by a machine without one.
  cases.push_back({{"--mouse", "none"}, "MOUSE 0", 0});
  cases.push_back({{"--mouse", "6.10"}, "MOUSE 0", 1});
  cases.push_back({{"--mouse", "6.10"}, "MOUSE 6.1", 1});
  cases.push_back({{"--mouse", "6.10"}, "MOUSE 6.2", 0});
  cases.push_back({{"--memory", "640"}, "MEMORY 512", 1});
  cases.push_back({{"--memory", "640"}, "MEMORY 641", 0});
  cases.push_back({{"--memory", "256"}, "MEMORY 640", 0});

  for (const CheckCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " with " + c.options[0] + " " + c.options[1]);
    Sandbox run;
    std::string script = std::string(c.command) + "\r\nJUMP.YES MET\r\nEND\r\n:MET\r\nCPU 86\r\n";
    EXPECT_EQ(run.Start(script, c.options), c.answer ? kFailed : "");
  }
}

TEST(FilrunRuns, UnknownCheckNamesAreFatal) {
  Sandbox run;
  EXPECT_EQ(run.Start("\r\nVIDEO SVGA\r\n", {}), "\r\nInvalid monitor type on line 2\r\n");
  EXPECT_EQ(run.Start("' checks\r\nCPU 486\r\n", {}), "\r\nInvalid CPU type on line 2\r\n");
}

}  // namespace
