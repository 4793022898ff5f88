// SET.PATH, SET.FILES and SET.BUFFERS in process: drive C: is a temporary host directory, the
// BootDrive its root. Each case gives the boot file before (or none), the argument, and the
// file after; the fault cases check that the old file survives byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "actions/commands.h"
#include "actions/config_editing.h"
#include "engine/core.h"
#include "engine/state.h"
#include "platform/dos.h"
#include "platform/host_drive_posix.h"
#include "platform/virtual_pc.h"
#include "unit/common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using engine::State;
using namespace std::string_literals;

using test_common::TempDir;

// One machine whose drive C: holds the boot files.
struct Machine {
  // Members are destroyed in reverse order, so the state and the machine go before this directory
  // does, and the drive mapped onto its path never outlives it.
  TempDir dir;
  platform::VirtualPc pc;
  State state;

  // The state keeps a pointer to this object's own pc, so a copied or moved Machine would still
  // work on the first one's drives. Build one in place for each case.
  Machine() {
    state.pc = &pc;
    pc.dos.MapFixedDisk('C', platform::MakeHostDrive(dir.path()));
    state.BootDrive = "C:\\";
    engine::InstallSystemHandlers(state);
  }

  // Host names on drive C: are upper case, as DOS writes them.
  void Put(const std::string& name, const std::string& bytes) const {
    // The bytes go straight to the host directory and not through pc.dos, so setting up a file
    // neither meets a fault hook nor depends on the capacity set for C:. The temporary stream
    // closes at the end of the statement, which puts the bytes on disk before a handler runs.
    std::ofstream(dir.path() + "/" + name, std::ios::binary) << bytes;
  }
  // Reads the host file past the emulated DOS, so a full, failing or absent drive does not hide
  // what is really there. nullopt means the file is missing, while an empty file gives an empty
  // string; binary mode keeps CR, NUL and Ctrl-Z as they are.
  std::optional<std::string> Get(const std::string& name) const {
    std::ifstream in(dir.path() + "/" + name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  int Run(engine::Handler handler, const std::string& argument) {
    state.ArgList[0] = argument;
    state.ArgCount = 1;
    // No test expects -1, so a handler that returns without setting the flag is caught instead of
    // passing on the 0 of an earlier run. The rest of the state carries over from call to call,
    // and the tests that run a command twice on one machine build on that.
    state.FailFlag = -1;
    handler(state);
    return state.FailFlag;
  }
};

// A case here always expects success, FailFlag 0, even when the file needs no change. Cases that
// must fail use ByteCase instead.
struct EditCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no file
  const char* argument;
  std::string after;
};

// Every case gets a new Machine, so no file or state passes from one row to the next. The
// temporary name must be free afterwards, also when the edit changed nothing.
void RunEditCases(engine::Handler handler, const std::string& file, const std::string& temp,
                  const std::vector<EditCase>& cases) {
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    if (c.before) machine.Put(file, *c.before);
    EXPECT_EQ(machine.Run(handler, c.argument), 0) << "LastError " << machine.state.LastError;
    // Get returns an optional and c.after is a plain string, so a missing file counts as a
    // mismatch and not as empty text.
    EXPECT_EQ(machine.Get(file), c.after);
    EXPECT_EQ(machine.Get(temp), std::nullopt);
  }
}

TEST(SetPath, EditsEveryPathLine) {
  const char* d = "C:\\GAMES";
  // The row with NULs passes its length because a plain literal would end at the NUL: 11
  // characters of PATH C:\DOS, two blanks, the NUL, a blank, CR and LF make 17. In the row with a
  // Ctrl-Z inside a line only the first one is taken out and the second stays. In the last row a
  // lone LF does not end a line: it is kept as text and gets its own CR LF.
  RunEditCases(
      actions::HandleSetPath, "AUTOEXEC.BAT", "AUTOEXEC.$$$",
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
  // This Ctrl-Z ends the PATH line and does not stand on a line of its own, so the line is still
  // edited. The first run drops it and completes the line with CR LF; from then on the text must
  // not move.
  machine.Put("AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\x1A");
  ASSERT_EQ(machine.Run(actions::HandleSetPath, "C:\\GAMES"), 0);
  const std::string once = "@ECHO OFF\r\nPATH C:\\DOS;C:\\GAMES\r\n";
  EXPECT_EQ(machine.Get("AUTOEXEC.BAT"), once);
  ASSERT_EQ(machine.Run(actions::HandleSetPath, "C:\\GAMES"), 0);
  EXPECT_EQ(machine.Get("AUTOEXEC.BAT"), once);

  // DOS names know no case: the directory typed in small letters is there already.
  ASSERT_EQ(machine.Run(actions::HandleSetPath, "C:\\Games"), 0);
  EXPECT_EQ(machine.Get("AUTOEXEC.BAT"), once);

  // Added once as typed, then found on every later run.
  ASSERT_EQ(machine.Run(actions::HandleSetPath, "c:\\sq2"), 0);
  ASSERT_EQ(machine.Run(actions::HandleSetPath, "c:\\sq2"), 0);
  ASSERT_EQ(machine.Run(actions::HandleSetPath, "C:\\SQ2"), 0);
  EXPECT_EQ(machine.Get("AUTOEXEC.BAT"), "@ECHO OFF\r\nPATH C:\\DOS;C:\\GAMES;c:\\sq2\r\n");
}

TEST(SetPath, DirectoryComesThroughPlaceholders) {
  Machine machine;
  machine.state.TargetDrive = "D";
  machine.state.TargetPath = "APPS\\TOOL\\";
  machine.Put("AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
  ASSERT_EQ(machine.Run(actions::HandleSetPath, "~1~2"), 0);
  EXPECT_EQ(machine.Get("AUTOEXEC.BAT"), "PATH C:\\DOS;D:\\APPS\\TOOL\r\n");
}

// Each FILES line is judged by itself, so 10 is raised to 30 even though a later line says 40. A
// line that is high enough keeps its exact text; one that is too low is replaced whole, with its
// indent and anything after the number. A line without = counts as too low whatever number
// follows. In 16 signed bits 40000 is 40000 - 65536 = -25536, which is below 30, and the argument
// 65566 is 65566 - 65536 = 30.
TEST(SetSetting, RaisesOnly) {
  RunEditCases(
      actions::HandleSetFiles, "CONFIG.SYS", "CONFIG.$$$",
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

// Raising a line drops the part after the comma, so 20,0 becomes plain 30, while 40,8 is left
// alone with its second number.
TEST(SetSetting, BuffersUsesTheNumberBeforeTheComma) {
  RunEditCases(actions::HandleSetBuffers, "CONFIG.SYS", "CONFIG.$$$",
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
  // nullopt starts the case without a boot file, and a failed command must then leave none behind
  // either.
  std::optional<std::string> before;
  std::string after;
};

// Accepts either of the two permitted endings, because most callers cannot know beforehand which
// one a given fault leads to. Callers that do know add stricter checks of their own.
void ExpectNothingLost(const Machine& machine, const Outcome& o, int fail_flag) {
  std::optional<std::string> now = machine.Get(o.file);
  std::optional<std::string> temp = machine.Get(o.temp);
  if (fail_flag == 0) {
    EXPECT_EQ(now, o.after);
    EXPECT_EQ(temp, std::nullopt);
  } else {
    // Anything other than 0 must be exactly 1, so the -1 that Run puts in beforehand is caught
    // here when a handler gives up without reporting.
    EXPECT_EQ(fail_flag, 1);
    EXPECT_EQ(now, o.before);
    // A temporary file is allowed only with the whole new text in it, the state after a complete
    // write whose final replacement failed. A half-written one fails the test.
    if (temp) {
      EXPECT_EQ(*temp, o.after);
    }
  }
}

// The edited line stands between others, so text lost before or after it shows up. The new file is
// 9 bytes longer, the length of ;C:\GAMES.
const std::string kAutoexec =
    "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS;C:\\WINDOWS\r\nSET TEMP=C:\\TEMP\r\n";
const std::string kAutoexecAfter =
    "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS;C:\\WINDOWS;C:\\GAMES\r\nSET TEMP=C:\\TEMP\r\n";
// Here the line is replaced and not extended: FILES=20 turns into FILES = 30, which makes the file
// 2 bytes longer.
const std::string kConfig = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=20\r\nBUFFERS=10\r\n";
const std::string kConfigAfter = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES = 30\r\nBUFFERS=10\r\n";

struct Command {
  engine::Handler handler;
  const char* argument;
  Outcome outcome;
};

// Both boot files, each once with old text to edit and once missing. The fault tests below run
// over this list, so a row added here is put through all of them and must hold in each.
std::vector<Command> Commands() {
  return {
      {actions::HandleSetPath,
       "C:\\GAMES",
       {"AUTOEXEC.BAT", "AUTOEXEC.$$$", kAutoexec, kAutoexecAfter}},
      {actions::HandleSetPath,
       "C:\\GAMES",
       {"AUTOEXEC.BAT", "AUTOEXEC.$$$", std::nullopt, "PATH C:\\GAMES\r\n"}},
      {actions::HandleSetFiles, "30", {"CONFIG.SYS", "CONFIG.$$$", kConfig, kConfigAfter}},
      {actions::HandleSetFiles, "30", {"CONFIG.SYS", "CONFIG.$$$", std::nullopt, "FILES = 30\r\n"}},
  };
}

// Every amount of free space from none to more than the new file needs, for both boot files,
// edited and made from nothing. The rename needs no room, so a full disk never leaves the
// temporary file behind either. (The run through the filrun binary's --free adds nothing to
// this: that option's road to the drive is tested with the exit statuses.)
TEST(BootFileFaults, FullDiskAtEveryPoint) {
  for (const Command& command : Commands()) {
    const Outcome& o = command.outcome;
    bool succeeded = false;
    // The upper bound lies beyond the size of the new file, so the loop covers both failure and
    // success. For the 12 bytes of a new FILES = 30 line it runs from 0 to 76, each time on a new
    // machine.
    for (uint64_t free_bytes = 0; free_bytes <= o.after.size() + 64; ++free_bytes) {
      SCOPED_TRACE(o.file + (o.before ? "" : " (new)") + ", free " + std::to_string(free_bytes));
      Machine machine;
      if (o.before) machine.Put(o.file, *o.before);
      machine.pc.dos.SetCapacity('C', free_bytes);
      int fail_flag = machine.Run(command.handler, command.argument);
      ExpectNothingLost(machine, o, fail_flag);
      // Stricter than ExpectNothingLost, which would let a complete temporary file stay after a
      // failure.
      EXPECT_EQ(machine.Get(o.temp), std::nullopt);
      if (fail_flag == 0) succeeded = true;
      // With no room at all the command has to fail. This proves that the capacity reaches the
      // drive; otherwise every pass could succeed and the loop would test nothing.
      if (free_bytes == 0) {
        EXPECT_EQ(fail_flag, 1);
      }
    }
    // A handler that always failed cleanly would pass every check inside the loop, so at least one
    // amount of space must let it finish.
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
      // Returning 0 lets the operation go ahead, so this hook only counts. The count sets the
      // range of k below and is worked out afresh for each command, so it follows when a handler
      // changes its sequence of DOS calls.
      machine.pc.dos.SetFaultHook([&](platform::DosOp, std::string_view) {
        ++operations;
        return 0;
      });
      // ASSERT and not EXPECT, since the count of a run that broke off early would leave the later
      // operations untested.
      ASSERT_EQ(machine.Run(command.handler, command.argument), 0);
    }
    // With a count of 0 the loops below would not run at all and the test would pass without
    // checking anything.
    ASSERT_GT(operations, 0);
    for (int error : {5, 29, 30, platform::dos_error::kCriticalError}) {
      for (int k = 1; k <= operations; ++k) {
        SCOPED_TRACE(o.file + (o.before ? "" : " (new)") + ": operation " + std::to_string(k) +
                     " fails with " + std::to_string(error));
        Machine machine;
        if (o.before) machine.Put(o.file, *o.before);
        int seen = 0;
        // Exactly one operation fails. With k = 3 the first two calls go through, the third gets
        // the error and the fourth goes through again, so whatever the handler does to clean up
        // meets a working drive. Up to the fault the run is the same as the counted one, so every
        // k is reached.
        machine.pc.dos.SetFaultHook(
            [&](platform::DosOp, std::string_view) { return ++seen == k ? error : 0; });
        int fail_flag = machine.Run(command.handler, command.argument);
        // The flag itself is not fixed here: a handler may get over a fault and report 0, but then
        // the new file must be complete and the temporary one gone.
        ExpectNothingLost(machine, o, fail_flag);
      }
    }
  }
}

TEST(BootFileFaults, ReadOnlyOldFileStaysAndTheNewOneWaits) {
  for (const Command& command : Commands()) {
    const Outcome& o = command.outcome;
    // Without an old file there is nothing to mark read-only, so only the two editing commands are
    // tried.
    if (!o.before) continue;
    SCOPED_TRACE(o.file);
    Machine machine;
    machine.Put(o.file, *o.before);
    ASSERT_EQ(machine.pc.dos.SetAttributes("C:\\" + o.file, platform::attr::kReadOnly), 0);
    EXPECT_EQ(machine.Run(command.handler, command.argument), 1);
    EXPECT_EQ(machine.Get(o.file), o.before);
    // Unlike on a full disk, the new text is already written completely when the read-only file
    // refuses to give way, so this failure does leave the temporary file.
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
      // A: is laid over the directory that C: already uses, so Put and Get keep seeing the boot
      // files. The index -1 leaves the drive empty and 0 puts in the only diskette.
      machine.pc.dos.MapDisketteDrive('A', platform::MakeHostDrives({machine.dir.path()}),
                                      not_ready ? -1 : 0);
      // Protection is set only in the pass that has a diskette, so each pass has a single cause of
      // failure.
      machine.pc.dos.SetWriteProtected('A', !not_ready);
      // C: still maps the same directory and is writable. A handler that used C: instead of
      // BootDrive would therefore succeed and be caught by the expected 1.
      machine.state.BootDrive = "A:\\";
      EXPECT_EQ(machine.Run(command.handler, command.argument), 1);
      EXPECT_EQ(machine.Get(o.file), o.before);
      EXPECT_EQ(machine.Get(o.temp), std::nullopt);
    }
  }
}

// The result is a position counted from 1, with 0 for not found, and the last argument says how
// many entries of the list take part. In " A B " the A stands at 2 and the B at 4, yet the answer
// is 4 because the order of the list decides, not the order in the text.
TEST(FindInList, FirstEntryInListOrderWins) {
  const std::vector<std::string> list{"B", "A", "XYZ"};
  EXPECT_EQ(actions::FindInList(" A B ", list, 3), 4);  // "B" is tried first
  EXPECT_EQ(actions::FindInList(" A B ", list, 0), 0);
  EXPECT_EQ(actions::FindInList(" XYZ A", list, 1), 0);  // only the first entry counts
  EXPECT_EQ(actions::FindInList(" XYZ A", list, 2), 6);
  EXPECT_EQ(actions::FindInList(" XYZ ", list, 3), 2);
  EXPECT_EQ(actions::FindInList("", list, 3), 0);
}

// A boot file before and after one command; `after` nullopt: the command fails (FailFlag 1)
// and the file stays byte for byte. No temporary file is ever left.
struct ByteCase {
  const char* name;
  // Also decides which file the case is about: HandleSetPath means AUTOEXEC.BAT, any other handler
  // CONFIG.SYS.
  engine::Handler handler;
  const char* argument;
  std::string before;
  std::optional<std::string> after;
};

void RunByteCases(const std::vector<ByteCase>& cases) {
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A further command that edits AUTOEXEC.BAT would have to be added to this test, or its text
    // would be put into CONFIG.SYS.
    const bool path = c.handler == actions::HandleSetPath;
    const std::string file = path ? "AUTOEXEC.BAT" : "CONFIG.SYS";
    Machine machine;
    machine.Put(file, c.before);
    EXPECT_EQ(machine.Run(c.handler, c.argument), c.after ? 0 : 1);
    // Some files are large: a mismatch says where, not what.
    const std::string want = c.after ? *c.after : c.before;
    // A missing file becomes a text that no case expects, so it is reported as a difference and
    // needs no separate check.
    const std::string got = machine.Get(file).value_or("<none>");
    // The form with four iterators stops at the end of the shorter text, so files of different
    // length can be compared. The result is at most got.size(), which substr below still accepts.
    size_t first_difference =
        std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    EXPECT_TRUE(got == want) << "got " << got.size() << " bytes, want " << want.size()
                             << "; first difference at " << first_difference << ": got \""
                             << got.substr(first_difference, 40) << "\"";
    EXPECT_EQ(machine.Get(path ? "AUTOEXEC.$$$" : "CONFIG.$$$"), std::nullopt);
  }
}

// DOS stops reading a boot file at the Ctrl-Z line; what the user keeps after it stays there
// untouched, and the edit goes before it.
TEST(BootFileEdits, LinesAfterACtrlZLineAreKeptByteForByte) {
  const auto path = actions::HandleSetPath;
  const auto files = actions::HandleSetFiles;
  // The s suffix keeps the NUL and what follows it. The tail holds what line-by-line reading would
  // change: a NUL, single CR and LF characters, a PATH setting and a closing Ctrl-Z.
  const std::string binary_tail = "\x1A\0\r\r\n\n\xFF PATH=X\x1A"s;
  std::string long_tail;
  // Adds up to 15390 bytes: 1500 lines of 7 fixed characters plus 4890 digits. Since each line has
  // its own number, a block lost or copied twice shows where it happened.
  for (int i = 0; i < 1500; ++i) long_tail += "ECHO " + std::to_string(i) + "\r\n";
  // A line counts as a Ctrl-Z line even with blanks and NULs around the character. It is kept when
  // anything at all follows, if only an empty line, and dropped when it ends the file. Before it,
  // line ends are written anew, so a lone CR becomes CR LF; from it onwards each byte stays as it
  // was.
  RunByteCases({
      {"the lines after it", path, "C:\\SQ2",
       "@ECHO OFF\r\nPATH C:\\DOS\r\n\x1A\r\nSET BLASTER=A220 I5 D1\r\nLH C:\\MOUSE\\MOUSE.COM\r\n",
       "@ECHO OFF\r\nPATH C:\\DOS;C:\\SQ2\r\n\x1A\r\nSET BLASTER=A220 I5 D1\r\n"
       "LH C:\\MOUSE\\MOUSE.COM\r\n"},
      {"a PATH line after it is not edited; one is added before it", path, "C:\\SQ2",
       "ECHO A\r\n\x1A\r\nPATH C:\\DOS\r\n", "ECHO A\r\nPATH C:\\SQ2\r\n\x1A\r\nPATH C:\\DOS\r\n"},
      {"blanks and a NUL around the Ctrl-Z, CR alone", path, "C:\\SQ2",
       "PATH C:\\DOS\r \x1A \0\rECHO B"s, "PATH C:\\DOS;C:\\SQ2\r\n \x1A \0\rECHO B"s},
      {"a tail without line ends", path, "C:\\SQ2", "PATH C:\\DOS\r\n\x1A\r\n" + binary_tail,
       "PATH C:\\DOS;C:\\SQ2\r\n\x1A\r\n" + binary_tail},
      {"a tail longer than a read block", path, "C:\\SQ2", "PATH C:\\DOS\r\n\x1A\r\n" + long_tail,
       "PATH C:\\DOS;C:\\SQ2\r\n\x1A\r\n" + long_tail},
      {"the first of two Ctrl-Z lines", path, "C:\\SQ2", "\x1A\r\n\x1A\r\nPATH C:\\DOS\r\n",
       "PATH C:\\SQ2\r\n\x1A\r\n\x1A\r\nPATH C:\\DOS\r\n"},
      {"an empty line after it", path, "C:\\SQ2", "PATH C:\\DOS\r\n\x1A\r\n\r\n",
       "PATH C:\\DOS;C:\\SQ2\r\n\x1A\r\n\r\n"},
      {"nothing to edit before it", path, "C:\\SQ2", "PATH C:\\SQ2\r\n\x1A\r\nECHO C\r\n",
       "PATH C:\\SQ2\r\n\x1A\r\nECHO C\r\n"},
      {"a Ctrl-Z line that ends the file is dropped", path, "C:\\SQ2", "PATH C:\\DOS\r\n\x1A\r\n",
       "PATH C:\\DOS;C:\\SQ2\r\n"},
      {"so is one without a line end", path, "C:\\SQ2", "ECHO D\r\n \x1A",
       "ECHO D\r\nPATH C:\\SQ2\r\n"},
      {"CONFIG.SYS", files, "30", "FILES=20\r\n\x1A\r\nDEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=5\r\n",
       "FILES = 30\r\n\x1A\r\nDEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=5\r\n"},
      {"CONFIG.SYS, the setting added before it", files, "30",
       "DOS=HIGH\r\n\x1A\r\nDEVICE=C:\\DOS\\HIMEM.SYS\r\n",
       "DOS=HIGH\r\nFILES = 30\r\n\x1A\r\nDEVICE=C:\\DOS\\HIMEM.SYS\r\n"},
  });
}

TEST(BootFileEdits, CtrlZLineStaysWhereItIsOnEveryRun) {
  Machine machine;
  machine.Put("AUTOEXEC.BAT", "PATH C:\\DOS\r\n\x1A\r\nECHO AFTER\r\n");
  const std::string once = "PATH C:\\DOS;C:\\SQ2\r\n\x1A\r\nECHO AFTER\r\n";
  // Only the first pass edits. The later two must find the directory before the Ctrl-Z line,
  // without adding it again or moving that line.
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(machine.Run(actions::HandleSetPath, "C:\\SQ2"), 0);
    EXPECT_EQ(machine.Get("AUTOEXEC.BAT"), once);
  }
}

// DOS takes a TAB for a blank in both files, so a line written with one is the setting it
// looks like, and no second line overrides it at boot.
TEST(BootFileEdits, TabIsABlankWhereTheNameIsLookedFor) {
  const auto path = actions::HandleSetPath;
  const auto files = actions::HandleSetFiles;
  // A TAB counts as a blank only for finding the name and the value; in a line that is kept or
  // extended it stays a TAB. The FILES line with 20 loses its TABs because a raised line is
  // written from scratch.
  RunByteCases({
      {"PATH<TAB>", path, "C:\\SQ2", "PATH\tC:\\DOS\r\n", "PATH\tC:\\DOS;C:\\SQ2\r\n"},
      {"SET<TAB>PATH=", path, "C:\\SQ2", "SET\tPATH=C:\\DOS\r\n", "SET\tPATH=C:\\DOS;C:\\SQ2\r\n"},
      {"<TAB>PATH", path, "C:\\SQ2", "\tPATH C:\\DOS\r\n", "\tPATH C:\\DOS;C:\\SQ2\r\n"},
      {"@SET<TAB>PATH<TAB>", path, "C:\\SQ2", "@SET\tPATH\tC:\\DOS\r\n",
       "@SET\tPATH\tC:\\DOS;C:\\SQ2\r\n"},
      {"present before a TAB", path, "C:\\SQ2", "PATH\tC:\\SQ2\t\r\n", "PATH\tC:\\SQ2\t\r\n"},
      {"a TAB is no part of a longer name", path, "C:\\SQ2", "PATHS\tC:\\DOS\r\n",
       "PATHS\tC:\\DOS\r\nPATH C:\\SQ2\r\n"},
      {"FILES<TAB>=50", files, "30", "FILES\t=50\r\n", "FILES\t=50\r\n"},
      {"<TAB>FILES=40", files, "30", "\tFILES=40\r\n", "\tFILES=40\r\n"},
      {"<TAB>FILES<TAB>=<TAB>20", files, "30", "\tFILES\t=\t20\r\n", "FILES = 30\r\n"},
      {"FILES 50 without =", files, "30", "FILES 50\r\n", "FILES = 30\r\n"},
      {"FILES<TAB>50 without =", files, "30", "FILES\t50\r\n", "FILES = 30\r\n"},
      {"BUFFERS<TAB>=40", actions::HandleSetBuffers, "30", "BUFFERS\t=40,8\r\n",
       "BUFFERS\t=40,8\r\n"},
  });
}

TEST(BootFileEdits, PathPresenceKnowsNoCase) {
  const auto path = actions::HandleSetPath;
  // Case is ignored in the comparison only: a directory that is added keeps the letters of the
  // argument, and a line that has it already is not touched. The comparison still takes whole
  // entries, so c:\sq is not found in C:\SQ2.
  RunByteCases({
      {"small d, capital line", path, "c:\\games", "PATH C:\\GAMES\r\n", "PATH C:\\GAMES\r\n"},
      {"capital d, small line", path, "C:\\GAMES", "path c:\\dos;c:\\games\r\n",
       "path c:\\dos;c:\\games\r\n"},
      {"mixed", path, "C:\\Sq2", "SET PATH=c:\\sQ2;C:\\DOS\r\n", "SET PATH=c:\\sQ2;C:\\DOS\r\n"},
      {"written as typed", path, "c:\\sq2", "PATH C:\\DOS\r\n", "PATH C:\\DOS;c:\\sq2\r\n"},
      {"added as typed", path, "c:\\sq2", "ECHO OFF\r\n", "ECHO OFF\r\nPATH c:\\sq2\r\n"},
      {"a longer name is another directory", path, "c:\\sq", "PATH C:\\SQ2\r\n",
       "PATH C:\\SQ2;c:\\sq\r\n"},
  });
}

// A comment names a setting without setting it: it is copied as it is, and the real line is
// added when there is none.
TEST(BootFileEdits, CommentLinesAreNoSettings) {
  const auto path = actions::HandleSetPath;
  const auto files = actions::HandleSetFiles;
  // REM counts only as a whole word. REMARK PATH C:\OLD is thus no comment, and since PATH is
  // found there after a blank, the line is extended like any PATH line. A comment is exempt from
  // the edit but not from the removal of a Ctrl-Z inside it.
  RunByteCases({
      {"REM PATH alone", path, "C:\\SQ2", "REM PATH C:\\OLD\r\n",
       "REM PATH C:\\OLD\r\nPATH C:\\SQ2\r\n"},
      {"rem set path= before a PATH line", path, "C:\\SQ2",
       "rem set path=C:\\OLD\r\nPATH C:\\DOS\r\n",
       "rem set path=C:\\OLD\r\nPATH C:\\DOS;C:\\SQ2\r\n"},
      {"@REM", path, "C:\\SQ2", "@REM PATH C:\\OLD\r\n", "@REM PATH C:\\OLD\r\nPATH C:\\SQ2\r\n"},
      {"blanks and a TAB before REM, a TAB after it", path, "C:\\SQ2", " \tREM\tPATH C:\\OLD\r\n",
       " \tREM\tPATH C:\\OLD\r\nPATH C:\\SQ2\r\n"},
      {":: comment", path, "C:\\SQ2", ":: PATH C:\\OLD\r\n", ":: PATH C:\\OLD\r\nPATH C:\\SQ2\r\n"},
      {"REM after a Ctrl-Z removed", path, "C:\\SQ2", "REM PATH C:\\OLD\x1A\r\n",
       "REM PATH C:\\OLD\r\nPATH C:\\SQ2\r\n"},
      {"REMARK is no REM", path, "C:\\SQ2", "REMARK PATH C:\\OLD\r\n",
       "REMARK PATH C:\\OLD;C:\\SQ2\r\n"},
      {"REM FILES = 99 alone", files, "30", "REM FILES = 99\r\n",
       "REM FILES = 99\r\nFILES = 30\r\n"},
      {"REM FILES before a low setting", files, "30", "REM FILES=99\r\nFILES=10\r\n",
       "REM FILES=99\r\nFILES = 30\r\n"},
      {":: FILES", files, "30", "::FILES=99\r\nFILES=40\r\n", "::FILES=99\r\nFILES=40\r\n"},
  });
}

// DOS reads short lines only; a longer one is refused before it is read whole.
TEST(BootFileEdits, LineLongerThan64KiBFailsTheCommand) {
  // The limit is 65536 bytes without the line end, and these fillers follow a prefix of 5: 5 +
  // 65531 = 65536 just passes, 5 + 65532 = 65537 does not. REM has two blanks below to reach the
  // same 5. The limit applies to the line as read; with the directory added the accepted one is
  // written 7 bytes longer.
  const std::string longest(64 * 1024 - 5, 'X');
  const std::string too_long(64 * 1024 - 4, 'X');
  // 204800 bytes without a line end, more than three times the limit, which shows that the limit
  // stops at the Ctrl-Z line.
  const std::string tail(200 * 1024, 'T');  // past the Ctrl-Z line, copied not read as lines
  // One overlong line fails the command even when it is not the line to edit. In the third case
  // the PATH line before it could have been extended, yet the file must stay as it was.
  RunByteCases({
      {"64 KiB", actions::HandleSetPath, "C:\\SQ2", "PATH " + longest + "\r\n",
       "PATH " + longest + ";C:\\SQ2\r\n"},
      {"one byte more", actions::HandleSetPath, "C:\\SQ2", "PATH " + too_long + "\r\n",
       std::nullopt},
      {"one byte more, last line", actions::HandleSetPath, "C:\\SQ2",
       "PATH C:\\DOS\r\nECHO " + too_long, std::nullopt},
      {"CONFIG.SYS", actions::HandleSetFiles, "30", "FILES=10\r\nREM  " + too_long + "\r\n",
       std::nullopt},
      {"after the Ctrl-Z line", actions::HandleSetFiles, "30", "FILES=10\r\n\x1A\r\n" + tail,
       "FILES = 30\r\n\x1A\r\n" + tail},
  });
}

TEST(BootFileEdits, CommentLineRule) {
  // Leading blanks and TABs are skipped and so is a single @; a second @ makes the line no
  // comment. REM must then be followed by a blank, a TAB or the end of the line, which rules out
  // REM=1. One colon is a label, two are a comment.
  const struct {
    const char* line;
    bool comment;
  } cases[] = {
      {"REM", true},         {"rem x", true},  {"Rem\tx", true},    {"  REM PATH", true},
      {"\t@REM PATH", true}, {"@rem", true},   {"::", true},        {" :: x", true},
      {"REMARK", false},     {"REM=1", false}, {"ECHO REM", false}, {":LABEL", false},
      {"@@REM", false},      {"", false},      {"RE", false},       {"PATH REM", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(actions::IsCommentLine(c.line), c.comment) << c.line;
  }
  // The key is in capitals, has blanks for TABs and gets one more blank at each end. Here the
  // leading TAB and the added blank make two. The added blanks let a name be searched for between
  // blanks even at the start or end of a line, and turn an empty line into two blanks.
  EXPECT_EQ(actions::LineKey("\tpath\tc:\\x"), "  PATH C:\\X ");
  EXPECT_EQ(actions::LineKey(""), "  ");
}

// A name left under the temporary one is removed and never written through, whatever it is;
// the new file is made where nothing is, or the command fails and changes nothing.
TEST(BootFileFaults, TemporaryNameAlreadyTaken) {
  const std::string config = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=20\r\n";
  const std::string config_after = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES = 30\r\n";
  const std::string autoexec = "@ECHO OFF\r\nPATH C:\\DOS\r\n";
  const std::string autoexec_after = "@ECHO OFF\r\nPATH C:\\DOS;C:\\SQ2\r\n";
  const std::string outside = "outside the drive\r\n";
  enum class Kind { kSymlink, kHardLink, kStaleFile, kReadOnlyFile, kDirectory };
  const struct {
    const char* name;
    bool set_path;  // else SET.FILES
    Kind kind;
    // A symbolic link resolves this from the folder it lies in, so ../OUTSIDE leads from the
    // drive's root to the folder above it. A hard link needs a real path, so the drive is put in
    // front there. The other kinds leave it empty.
    const char* target;  // relative to the drive's root
    bool succeeds;
  } cases[] = {
      {"CONFIG.$$$ -> CONFIG.SYS", false, Kind::kSymlink, "CONFIG.SYS", true},
      {"CONFIG.$$$ = CONFIG.SYS (hard link)", false, Kind::kHardLink, "CONFIG.SYS", true},
      {"CONFIG.$$$ -> AUTOEXEC.BAT", false, Kind::kSymlink, "AUTOEXEC.BAT", true},
      {"CONFIG.$$$ = AUTOEXEC.BAT (hard link)", false, Kind::kHardLink, "AUTOEXEC.BAT", true},
      {"AUTOEXEC.$$$ -> AUTOEXEC.BAT", true, Kind::kSymlink, "AUTOEXEC.BAT", true},
      {"AUTOEXEC.$$$ = AUTOEXEC.BAT (hard link)", true, Kind::kHardLink, "AUTOEXEC.BAT", true},
      {"AUTOEXEC.$$$ -> CONFIG.SYS", true, Kind::kSymlink, "CONFIG.SYS", true},
      {"CONFIG.$$$ -> outside the drive", false, Kind::kSymlink, "../OUTSIDE", true},
      {"CONFIG.$$$ -> a name that is not there", false, Kind::kSymlink, "NOWHERE", true},
      {"stale CONFIG.$$$", false, Kind::kStaleFile, "", true},
      {"read-only CONFIG.$$$", false, Kind::kReadOnlyFile, "", false},
      {"CONFIG.$$$ an empty directory", false, Kind::kDirectory, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    Machine machine;
    // The drive is a subfolder, so that a link can lead out of it and still end inside the
    // temporary tree. Mapping C: again replaces the machine's own directory, which is why Put and
    // Get are no use here and the two lambdas take host paths.
    const std::string drive = root.path() + "/C";
    fs::create_directory(drive);
    machine.pc.dos.MapFixedDisk('C', platform::MakeHostDrive(drive));
    auto put = [](const std::string& host_path, const std::string& bytes) {
      std::ofstream(host_path, std::ios::binary) << bytes;
    };
    auto get = [](const std::string& host_path) -> std::optional<std::string> {
      std::ifstream in(host_path, std::ios::binary);
      if (!in) return std::nullopt;
      std::ostringstream bytes;
      bytes << in.rdbuf();
      return bytes.str();
    };
    put(drive + "/CONFIG.SYS", config);
    put(drive + "/AUTOEXEC.BAT", autoexec);
    put(root.path() + "/OUTSIDE", outside);
    const std::string temp = drive + (c.set_path ? "/AUTOEXEC.$$$" : "/CONFIG.$$$");
    switch (c.kind) {
      case Kind::kSymlink:
        // The target need not exist, which is how the case with NOWHERE gets its dangling link.
        fs::create_symlink(c.target, temp);
        break;
      case Kind::kHardLink:
        // Both names now share one file, so opening the temporary name and writing to it would
        // change the boot file itself. Only removing the name first keeps the other one whole.
        fs::create_hard_link(drive + "/" + c.target, temp);
        break;
      case Kind::kStaleFile:
        put(temp, "FILES = 1\r\n");
        break;
      case Kind::kReadOnlyFile:
        put(temp, "FILES = 1\r\n");
        // This replaces all permissions with read-only ones. It is the one kind that must make the
        // command fail, with the file still in place.
        fs::permissions(temp, fs::perms::owner_read | fs::perms::group_read);
        break;
      case Kind::kDirectory:
        fs::create_directory(temp);
        break;
    }
    int fail_flag = c.set_path ? machine.Run(actions::HandleSetPath, "C:\\SQ2")
                               : machine.Run(actions::HandleSetFiles, "30");
    EXPECT_EQ(fail_flag, c.succeeds ? 0 : 1);
    // At most one boot file may change, and only the one the command is for. Both are compared in
    // every case, because a link may point at the other.
    const bool config_edited = c.succeeds && !c.set_path;
    const bool autoexec_edited = c.succeeds && c.set_path;
    EXPECT_EQ(get(drive + "/CONFIG.SYS"), config_edited ? config_after : config);
    EXPECT_EQ(get(drive + "/AUTOEXEC.BAT"), autoexec_edited ? autoexec_after : autoexec);
    EXPECT_EQ(get(root.path() + "/OUTSIDE"), outside);
    // Creating a file through a dangling link would make its target, so this name appearing would
    // show that the link was followed.
    EXPECT_FALSE(fs::exists(drive + "/NOWHERE"));
    std::error_code ignored;
    if (c.succeeds) {
      // symlink_status looks at the link itself. A plain exists would follow it and report a
      // dangling link as gone while it was still there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    } else {
      EXPECT_TRUE(fs::exists(fs::symlink_status(temp)));  // left as it was
    }
    // In the cases that succeed the name no longer exists; the overload with an error code keeps
    // that from throwing.
    fs::permissions(temp, fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

// The new file of a rewrite is made fresh even when the boot file did not exist.
TEST(BootFileFaults, TemporaryLinkWhenTheBootFileIsMissing) {
  Machine machine;
  machine.Put("AUTOEXEC.BAT", "ECHO KEEP\r\n");
  // With no CONFIG.SYS there is no old text to copy, but the new file still goes through the
  // temporary name. Written through this link, the setting would land in AUTOEXEC.BAT, so the kept
  // ECHO line shows that the link was removed first.
  fs::create_symlink("AUTOEXEC.BAT", machine.dir.path() + "/CONFIG.$$$");
  EXPECT_EQ(machine.Run(actions::HandleSetFiles, "30"), 0);
  EXPECT_EQ(machine.Get("CONFIG.SYS"), "FILES = 30\r\n");
  EXPECT_EQ(machine.Get("AUTOEXEC.BAT"), "ECHO KEEP\r\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(machine.dir.path() + "/CONFIG.$$$")));
}

}  // namespace
