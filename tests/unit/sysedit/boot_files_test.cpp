// SET.PATH, SET.FILES and SET.BUFFERS in process: drive C: is a temporary host directory, the
// BootDrive its root. Each case gives the boot file before (or none), the argument, and the
// file after; the fault cases check that the old file survives byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "actions/config_editing.h"
#include "engine/core.h"
#include "engine/handlers.h"
#include "engine/state.h"
#include "platform/dos.h"
#include "platform/virtual_pc.h"

namespace {

namespace fs = std::filesystem;
using engine::State;

// Owns a fresh host directory and removes it with all its contents at the end, so no case sees
// files left by another.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X in place, which is why the pattern is a modifiable string and
    // becomes the path afterwards. If it fails, the path is empty.
    std::string pattern = (fs::temp_directory_path() / "sysedit-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempDir() {
    // The overload with an error code does not throw for a file system error, which a destructor
    // must not let out.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One machine whose drive C: holds the boot files.
struct Machine {
  // Declared first and so destroyed last: the directory outlives the machine whose drive is mapped
  // to it.
  TempDir dir;
  platform::VirtualPc pc;
  State state;

  Machine() {
    // The state points at the pc of this same object. A copied Machine would still point at the
    // old one, so each test builds its own in place.
    state.pc = &pc;
    pc.dos.MapFixedDisk('C', dir.path());
    state.BootDrive = "C:\\";
    engine::InstallSystemHandlers(state);
  }

  // Host names on drive C: are upper case, as DOS writes them.
  void Put(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps CR, LF and Ctrl-Z as given. The stream is a temporary, closed at the end
    // of the statement, so the bytes are on disk before a handler runs. The write goes past the
    // DOS layer and is not touched by its capacity limit or fault hook.
    std::ofstream(dir.path() + "/" + name, std::ios::binary) << bytes;
  }
  std::optional<std::string> Get(const std::string& name) const {
    std::ifstream in(dir.path() + "/" + name, std::ios::binary);
    // A missing file gives nullopt and an empty file an empty string; the fault cases need to tell
    // the two apart.
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  int Run(engine::Handler handler, const std::string& argument) {
    state.ArgList[0] = argument;
    state.ArgCount = 1;
    // A value that is neither success (0) nor failure (1): a handler that forgets to set the flag
    // returns -1 and fails the checks.
    state.FailFlag = -1;
    handler(state);
    return state.FailFlag;
  }
};

struct EditCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no file
  const char* argument;
  // Not optional, since in these cases the command must leave a boot file even where there was
  // none.
  std::string after;
};

// Runs each case on its own machine. A case passes when the flag is 0, the file has exactly the
// wanted bytes and the temporary file is gone.
void RunEditCases(engine::Handler handler, const std::string& file, const std::string& temp,
                  const std::vector<EditCase>& cases) {
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    if (c.before) machine.Put(file, *c.before);
    EXPECT_EQ(machine.Run(handler, c.argument), 0) << "LastError " << machine.state.LastError;
    EXPECT_EQ(machine.Get(file), c.after);
    EXPECT_EQ(machine.Get(temp), std::nullopt);
  }
}

// The directory is compared with whole entries, without regard to case. "C:\GAMES\" with a
// trailing backslash is a different entry, so the directory is added after it, and an empty entry
// after a trailing ";" stays. Each PATH line before a Ctrl-Z line is edited; without one, a new
// PATH line is added.
TEST(SetPath, EditsEveryPathLine) {
  // The directory most cases add; the lower-case case passes its own spelling to show that it
  // matches C:\GAMES.
  const char* d = "C:\\GAMES";
  // A Ctrl-Z line in the middle ends the part that is edited: the new line goes before it and the
  // PATH line behind it stays as it was. A Ctrl-Z line at the end is dropped. A lone LF is no line
  // end but the text of a last line, which then gets its CR LF. The case with a NUL gives its
  // length, 17, because a plain literal would end at the NUL.
  RunEditCases(
      engine::HandleSetPath, "AUTOEXEC.BAT", "AUTOEXEC.$$$",
      {
          {"no file", std::nullopt, d, "PATH C:\\GAMES\r\n"},
          {"SET PATH=", "SET PATH=C:\\DOS\r\n", d, "SET PATH=C:\\DOS;C:\\GAMES\r\n"},
          {"present after ;", "@PATH C:\\DOS;C:\\GAMES\r\n", d, "@PATH C:\\DOS;C:\\GAMES\r\n"},
          {"present after =", "PATH=C:\\GAMES;C:\\DOS\r\n", d, "PATH=C:\\GAMES;C:\\DOS\r\n"},
          {"present alone", "PATH C:\\GAMES\r\n", d, "PATH C:\\GAMES\r\n"},
          {"lower-case line", "path c:\\dos\r\n", d, "path c:\\dos;C:\\GAMES\r\n"},
          {"trailing backslash", "PATH C:\\GAMES\\\r\n", d, "PATH C:\\GAMES\\;C:\\GAMES\r\n"},
          {"trailing ;", "PATH C:\\DOS;\r\n", d, "PATH C:\\DOS;;C:\\GAMES\r\n"},
          {"trailing blanks and NULs", std::string("PATH C:\\DOS  \0 \r\n", 17), d,
           "PATH C:\\DOS;C:\\GAMES\r\n"},
          {"@SET PATH", "@SET PATH C:\\DOS\r\n", d, "@SET PATH C:\\DOS;C:\\GAMES\r\n"},
          {"two PATH lines",
           "@ECHO OFF\r\nPATH C:\\DOS\r\nPROMPT $P$G\r\nSET PATH=%PATH%;C:\\X\r\n", d,
           "@ECHO OFF\r\nPATH C:\\DOS;C:\\GAMES\r\nPROMPT $P$G\r\nSET "
           "PATH=%PATH%;C:\\X;C:\\GAMES\r\n"},
          {"REM line is no PATH line", "REM SET PATH=C:\\OLD\r\nPATH C:\\DOS\r\n", d,
           "REM SET PATH=C:\\OLD\r\nPATH C:\\DOS;C:\\GAMES\r\n"},
          {"no PATH line", "@ECHO OFF\r\nSET TEMPPATH=C:\\T\r\nPATHS=1\r\n", d,
           "@ECHO OFF\r\nSET TEMPPATH=C:\\T\r\nPATHS=1\r\nPATH C:\\GAMES\r\n"},
          {"empty lines kept", "@ECHO OFF\r\n\r\n   \r\nPATH C:\\DOS\r\n", d,
           "@ECHO OFF\r\n\r\n   \r\nPATH C:\\DOS;C:\\GAMES\r\n"},
          {"last line without line end", "ECHO OFF\r\nPATH C:\\DOS", d,
           "ECHO OFF\r\nPATH C:\\DOS;C:\\GAMES\r\n"},
          {"Ctrl-Z line at the end", "PATH C:\\DOS\r\n\x1A", d, "PATH C:\\DOS;C:\\GAMES\r\n"},
          {"Ctrl-Z line in the middle", "ECHO OFF\r\n \x1A \r\nPATH C:\\DOS\r\nECHO KEPT\r\n", d,
           "ECHO OFF\r\nPATH C:\\GAMES\r\n \x1A \r\nPATH C:\\DOS\r\nECHO KEPT\r\n"},
          {"Ctrl-Z inside a line", "PATH C:\\D\x1AOS\x1A\r\nECHO ON\r\n", d,
           "PATH C:\\DOS\x1A;C:\\GAMES\r\nECHO ON\r\n"},
          {"lower-case directory", "PATH C:\\GAMES\r\n", "c:\\games", "PATH C:\\GAMES\r\n"},
          {"only the line end is LF", "ECHO OFF\r\nPATH C:\\DOS\r\n\n", d,
           "ECHO OFF\r\nPATH C:\\DOS;C:\\GAMES\r\n\n\r\n"},
      });
}

TEST(SetPath, SecondRunChangesNothing) {
  Machine machine;
  // The last line has a Ctrl-Z and no line end. The first run drops the one and adds the other, so
  // the second run meets a file in its final form.
  machine.Put("AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\x1A");
  ASSERT_EQ(machine.Run(engine::HandleSetPath, "C:\\GAMES"), 0);
  const std::string once = "@ECHO OFF\r\nPATH C:\\DOS;C:\\GAMES\r\n";
  EXPECT_EQ(machine.Get("AUTOEXEC.BAT"), once);
  ASSERT_EQ(machine.Run(engine::HandleSetPath, "C:\\GAMES"), 0);
  EXPECT_EQ(machine.Get("AUTOEXEC.BAT"), once);

  // DOS names know no case: the directory typed in small letters is there already.
  ASSERT_EQ(machine.Run(engine::HandleSetPath, "C:\\Games"), 0);
  EXPECT_EQ(machine.Get("AUTOEXEC.BAT"), once);

  // Added once as typed, then found on every later run.
  ASSERT_EQ(machine.Run(engine::HandleSetPath, "c:\\sq2"), 0);
  ASSERT_EQ(machine.Run(engine::HandleSetPath, "c:\\sq2"), 0);
  ASSERT_EQ(machine.Run(engine::HandleSetPath, "C:\\SQ2"), 0);
  // The spelling of the first call stays, and the upper-case call finds it: three runs add one
  // entry.
  EXPECT_EQ(machine.Get("AUTOEXEC.BAT"), "@ECHO OFF\r\nPATH C:\\DOS;C:\\GAMES;c:\\sq2\r\n");
}

TEST(SetPath, DirectoryComesThroughPlaceholders) {
  Machine machine;
  machine.state.TargetDrive = "D";
  machine.state.TargetPath = "APPS\\TOOL\\";
  machine.Put("AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  // ~1 and ~2 stand for the target drive and path. From "D" and "APPS\TOOL\" the entry becomes
  // D:\APPS\TOOL, with colon and backslash after the drive and without the trailing backslash.
  ASSERT_EQ(machine.Run(engine::HandleSetPath, "~1~2"), 0);
  EXPECT_EQ(machine.Get("AUTOEXEC.BAT"), "PATH C:\\DOS;D:\\APPS\\TOOL\r\n");
}

// A line is replaced only when its number is lower than the argument, and then as a whole, so
// anything after the number is lost. Each line is judged by itself: of FILES=10 and FILES=40 the
// first is raised and the second kept. A line without "=" is replaced even though it says 50.
TEST(SetSetting, RaisesOnly) {
  // The 16-bit cases work out so: 40000 - 65536 is -25536, which is below 30, so the line is
  // replaced; 65566 - 65536 is 30, so that argument writes 30. &H20 is read as hexadecimal and
  // written in decimal, as 32.
  RunEditCases(
      engine::HandleSetFiles, "CONFIG.SYS", "CONFIG.$$$",
      {
          {"no file", std::nullopt, "30", "FILES = 30\r\n"},
          {"lower value", "FILES=20\r\n", "30", "FILES = 30\r\n"},
          {"higher value", "files=40\r\n", "30", "files=40\r\n"},
          {"equal value keeps its text", "FILES = 30 ' enough\r\n", "30",
           "FILES = 30 ' enough\r\n"},
          {"no =", "FILES 50\r\n", "30", "FILES = 30\r\n"},
          {"replaced line loses the rest", "  FILES=20 /X\r\n", "30", "FILES = 30\r\n"},
          {"no FILES line", "DEVICE=C:\\DOS\\HIMEM.SYS /FILES=5\r\nBUFFERS=20\r\n", "30",
           "DEVICE=C:\\DOS\\HIMEM.SYS /FILES=5\r\nBUFFERS=20\r\nFILES = 30\r\n"},
          {"REM line is no setting", "REM FILES = 99\r\n", "30",
           "REM FILES = 99\r\nFILES = 30\r\n"},
          {"FILESHIGH is not FILES", "FILESHIGH=10\r\n", "30", "FILESHIGH=10\r\nFILES = 30\r\n"},
          {"a TAB before a higher value", "FILES=\t40\r\n", "30", "FILES=\t40\r\n"},
          {"two FILES lines", "FILES=10\r\nDOS=HIGH\r\nFILES=40\r\n", "30",
           "FILES = 30\r\nDOS=HIGH\r\nFILES=40\r\n"},
          {"Ctrl-Z line in the middle", "FILES=10\r\n\x1A\r\nBUFFERS=9\r\n", "30",
           "FILES = 30\r\n\x1A\r\nBUFFERS=9\r\n"},
          {"Ctrl-Z line at the end", "DOS=HIGH\r\n\x1A", "30", "DOS=HIGH\r\nFILES = 30\r\n"},
          {"hexadecimal argument", "FILES=20\r\n", "&H20", "FILES = 32\r\n"},
          // Both numbers are compared as their low 16 bits, signed.
          {"value beyond 16 bits", "FILES=40000\r\n", "30", "FILES = 30\r\n"},
          {"argument beyond 16 bits", "FILES=20\r\n", "65566", "FILES = 30\r\n"},
      });
}

// With 30 asked for, "20,0" is lower and is replaced together with its second number, while "40,8"
// is higher and keeps both.
TEST(SetSetting, BuffersUsesTheNumberBeforeTheComma) {
  RunEditCases(engine::HandleSetBuffers, "CONFIG.SYS", "CONFIG.$$$",
               {
                   {"lower", "BUFFERS=20,0\r\nFILES=10\r\n", "30", "BUFFERS = 30\r\nFILES=10\r\n"},
                   {"higher", "BUFFERS=40,8\r\n", "30", "BUFFERS=40,8\r\n"},
                   {"no file", std::nullopt, "15", "BUFFERS = 15\r\n"},
               });
}

// What a rewrite may leave behind when something fails: the old file byte for byte and
// FailFlag 1, or the complete new file and FailFlag 0; never anything in between. A temporary
// file may stay only when it is complete (the old file could not be replaced).
struct Outcome {
  std::string file, temp;
  // nullopt stands for a boot file that the command has to create; after a failure it must still
  // be missing.
  std::optional<std::string> before;
  std::string after;
};

// Accepts both endings, since a fault may or may not stop the command, but ties each to what must
// then be on the disk.
void ExpectNothingLost(const Machine& machine, const Outcome& o, int fail_flag) {
  std::optional<std::string> now = machine.Get(o.file);
  std::optional<std::string> temp = machine.Get(o.temp);
  if (fail_flag == 0) {
    EXPECT_EQ(now, o.after);
    EXPECT_EQ(temp, std::nullopt);
  } else {
    // Also catches a flag still at -1, from a handler that returned without reporting.
    EXPECT_EQ(fail_flag, 1);
    EXPECT_EQ(now, o.before);
    // A leftover temporary file is allowed, but a partly written one is not.
    if (temp) {
      EXPECT_EQ(*temp, o.after);
    }
  }
}

// The PATH line has lines before and after it, so a rewrite that stopped early would lose text
// that the comparison notices.
const std::string kAutoexec =
    "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS;C:\\WINDOWS\r\nSET TEMP=C:\\TEMP\r\n";
const std::string kAutoexecAfter =
    "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS;C:\\WINDOWS;C:\\GAMES\r\nSET TEMP=C:\\TEMP\r\n";
// Here too the line to change stands in the middle.
const std::string kConfig = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=20\r\nBUFFERS=10\r\n";
const std::string kConfigAfter = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES = 30\r\nBUFFERS=10\r\n";

struct Command {
  engine::Handler handler;
  const char* argument;
  Outcome outcome;
};

// Both handlers appear with an existing file and with none, because replacing a file and creating
// one can fail at different points.
std::vector<Command> Commands() {
  return {
      {engine::HandleSetPath,
       "C:\\GAMES",
       {"AUTOEXEC.BAT", "AUTOEXEC.$$$", kAutoexec, kAutoexecAfter}},
      {engine::HandleSetPath,
       "C:\\GAMES",
       {"AUTOEXEC.BAT", "AUTOEXEC.$$$", std::nullopt, "PATH C:\\GAMES\r\n"}},
      {engine::HandleSetFiles, "30", {"CONFIG.SYS", "CONFIG.$$$", kConfig, kConfigAfter}},
      {engine::HandleSetFiles, "30", {"CONFIG.SYS", "CONFIG.$$$", std::nullopt, "FILES = 30\r\n"}},
  };
}

TEST(BootFileFaults, FullDiskAtEveryPoint) {
  for (const Command& command : Commands()) {
    const Outcome& o = command.outcome;
    bool succeeded = false;
    // Goes up byte by byte, so the disk fills at each possible point of the write. For the new
    // AUTOEXEC.BAT of 15 bytes that is 0 to 79 free bytes, 80 runs.
    for (uint64_t free_bytes = 0; free_bytes <= o.after.size() + 64; ++free_bytes) {
      SCOPED_TRACE(o.file + (o.before ? "" : " (new)") + ", free " + std::to_string(free_bytes));
      Machine machine;
      if (o.before) machine.Put(o.file, *o.before);
      machine.pc.dos.SetCapacity('C', free_bytes);
      int fail_flag = machine.Run(command.handler, command.argument);
      ExpectNothingLost(machine, o, fail_flag);
      if (fail_flag == 0) succeeded = true;
      // With no room at all not even a one-line file can be written, so success here would mean
      // that the limit is not applied.
      if (free_bytes == 0) {
        EXPECT_EQ(fail_flag, 1);
      }
    }
    // Without this, a command that failed at every size would pass, since keeping the old file is
    // a permitted ending.
    EXPECT_TRUE(succeeded) << o.file << ": never enough room";
  }
}

// Fails the k-th DOS operation of the command, for every k up to the count of a clean run,
// with a plain error and with a critical one.
TEST(BootFileFaults, AnyOperationFailing) {
  for (const Command& command : Commands()) {
    const Outcome& o = command.outcome;
    int operations = 0;
    {
      Machine machine;
      if (o.before) machine.Put(o.file, *o.before);
      // Returning 0 lets the operation through, so this hook only counts. It is set after Put,
      // which does not go through DOS anyway.
      machine.pc.dos.SetFaultHook([&](platform::DosOp, std::string_view) {
        ++operations;
        return 0;
      });
      ASSERT_EQ(machine.Run(command.handler, command.argument), 0);
    }
    // With a count of zero the loops below would not run and the test would pass without checking
    // anything.
    ASSERT_GT(operations, 0);
    for (int error : {5, 29, 30, platform::dos_error::kCriticalError}) {
      for (int k = 1; k <= operations; ++k) {
        SCOPED_TRACE(o.file + (o.before ? "" : " (new)") + ": operation " + std::to_string(k) +
                     " fails with " + std::to_string(error));
        Machine machine;
        if (o.before) machine.Put(o.file, *o.before);
        int seen = 0;
        // Exactly one operation fails; those after it, including any clean-up by the handler, go
        // through again.
        machine.pc.dos.SetFaultHook(
            [&](platform::DosOp, std::string_view) { return ++seen == k ? error : 0; });
        int fail_flag = machine.Run(command.handler, command.argument);
        ExpectNothingLost(machine, o, fail_flag);
      }
    }
  }
}

TEST(BootFileFaults, ReadOnlyOldFileStaysAndTheNewOneWaits) {
  for (const Command& command : Commands()) {
    const Outcome& o = command.outcome;
    // Without an old file there is nothing to make read-only.
    if (!o.before) continue;
    SCOPED_TRACE(o.file);
    Machine machine;
    machine.Put(o.file, *o.before);
    ASSERT_EQ(machine.pc.dos.SetAttributes("C:\\" + o.file, platform::attr::kReadOnly), 0);
    // The new text is written in full, but the old file cannot be replaced. Unlike
    // ExpectNothingLost, which merely allows a temporary file after a failure, this test demands
    // it.
    EXPECT_EQ(machine.Run(command.handler, command.argument), 1);
    EXPECT_EQ(machine.Get(o.file), o.before);
    EXPECT_EQ(machine.Get(o.temp), o.after);  // left for the user, as DOS would
  }
}

TEST(BootFileFaults, DisketteBootDrive) {
  for (bool not_ready : {false, true}) {
    for (const Command& command : Commands()) {
      const Outcome& o = command.outcome;
      SCOPED_TRACE(o.file + (o.before ? "" : " (new)") +
                   (not_ready ? ": no diskette" : ": write-protected"));
      Machine machine;
      if (o.before) machine.Put(o.file, *o.before);
      // Drive A: shares the host directory of C:, so Put and Get see the diskette's files. Slot -1
      // means no diskette is in; otherwise the first one is in and write-protected.
      machine.pc.dos.MapDisketteDrive('A', {machine.dir.path()}, not_ready ? -1 : 0);
      machine.pc.dos.SetWriteProtected('A', !not_ready);
      // Moves the boot files to A:, so the handler meets the faulty drive and not the working C:.
      machine.state.BootDrive = "A:\\";
      EXPECT_EQ(machine.Run(command.handler, command.argument), 1);
      EXPECT_EQ(machine.Get(o.file), o.before);
      // Nothing can be written in either state, so no temporary file may appear.
      EXPECT_EQ(machine.Get(o.temp), std::nullopt);
    }
  }
}

TEST(FindInList, FirstEntryInListOrderWins) {
  // The third argument says how many entries of this list are tried, and the result is a position
  // counted from 1, or 0 if none is found. In " XYZ A" with two entries, "B" is missing and "A"
  // stands at 6.
  const std::vector<std::string> list{"B", "A", "XYZ"};
  EXPECT_EQ(actions::FindInList(" A B ", list, 3), 4);  // "B" is tried first
  EXPECT_EQ(actions::FindInList(" A B ", list, 0), 0);
  EXPECT_EQ(actions::FindInList(" XYZ A", list, 1), 0);  // only the first entry counts
  EXPECT_EQ(actions::FindInList(" XYZ A", list, 2), 6);
  EXPECT_EQ(actions::FindInList(" XYZ ", list, 3), 2);
  EXPECT_EQ(actions::FindInList("", list, 3), 0);
}

}  // namespace
