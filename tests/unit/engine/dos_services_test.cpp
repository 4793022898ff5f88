// DosServices over a virtual PC with temporary drives: recording versus result-code
// operations, DeleteFiles, CopyFile, the path helpers, dates, memory blocks, environment and
// the text files.
#include "engine/dos_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../platform/fixture.h"
#include "engine/core.h"
#include "engine/errors.h"
#include "engine/text_files.h"
#include "platform/host_drive_posix.h"

using platform_test::TempDir;

namespace {

// Runs the engine's DOS services against a virtual PC whose C: drive is a fresh host directory, so
// a result can be checked both through the engine and by looking at the files behind it. The
// fixture maps and selects C:, hands the machine to `state` and installs the system handlers,
// which the destructor takes out again. The tests then call the services with `state` and read the
// outcome from the return value, from LastError or from ErrorCode. Failures are provoked with
// read-only files, missing drives, a small capacity or a fault hook that refuses one chosen call.
class ServicesTest : public ::testing::Test {
 protected:
  // state.pc has to be set before InstallSystemHandlers, which is given nothing but the state.
  ServicesTest() {
    pc.dos.MapFixedDisk('C', platform::MakeHostDrive(c.path()));
    // Drives count from 0 here, so 2 is C:, and names without a drive letter resolve in `c`.
    // DiskFreeSpace and IsFixedDisk below count from 1 instead.
    pc.dos.SelectDrive(2);
    state.pc = &pc;
    engine::InstallSystemHandlers(state);
  }
  // The destructor body runs before the members are destroyed, so the handlers are restored while
  // `state` and `pc` still exist.
  ~ServicesTest() override { engine::RestoreSystemHandlers(state); }

  // Members are destroyed in reverse order: `state`, which points to `pc`, goes first, and the
  // directory is removed only after the machine that maps it is gone.
  TempDir c;
  platform::VirtualPc pc;
  engine::State state;
};

// The length includes the final backslash or colon: "C:\GAMES\" is 9 characters. An empty path
// gives -1, which keeps it apart from a bare name with 0. A backslash wins over a later colon, so
// "A:\B:C" gives 3 and not 5.
TEST_F(ServicesTest, DirPartLength) {
  struct Case {
    const char* path;
    int length;
  } cases[] = {
      {"C:\\GAMES\\SETUP.EXE", 9},
      {"A:SETUP.EXE", 2},
      {"SETUP.EXE", 0},
      {"", -1},
      {"C:\\", 3},
      {"\\", 1},
      {"A:\\B:C", 3},
  };
  for (const auto& cs : cases) EXPECT_EQ(engine::DirPartLength(cs.path), cs.length) << cs.path;
}

TEST_F(ServicesTest, ApplyNamePattern) {
  struct Case {
    const char* found;
    const char* pattern;
    const char* result;
  } cases[] = {
      {"SETUP.EXE", "*.*", "SETUP.EXE"},    {"SETUP.EXE", "*.BAK", "SETUP.BAK"},
      {"SETUP.EXE", "NEW.EXE", "NEW.EXE"},  {"READ.ME", "*.*", "READ.ME"},
      {"README", "*.*", "README."},         {"VERYLONGNAME.TXT", "*.*", "VERYLONG.TXT"},
      {"SETUP.EXE", "??X*.*", "SEXUP.EXE"}, {"AB", "????????.???", "AB."},
      {"setup.exe", "*.bak", "SETUP.BAK"},  {"SETUP.EXE", "*.", "SETUP."},
  };
  for (const auto& cs : cases) {
    EXPECT_EQ(engine::ApplyNamePattern(cs.found, cs.pattern), cs.result)
        << cs.found << " " << cs.pattern;
  }
}

// MakeSearchPattern edits the path in place. A trailing backslash or the name of an existing
// directory gets "*.*" added; a file, a wildcard or an unknown name stays as it was.
TEST_F(ServicesTest, MakeSearchPattern) {
  // Writing the file also creates the GAMES directory that the cases without a trailing backslash
  // depend on.
  c.Write("GAMES/SETUP.EXE", "x");
  struct Case {
    const char* path;
    const char* result;
  } cases[] = {
      {"C:\\GAMES\\", "C:\\GAMES\\*.*"},
      {"C:\\GAMES", "C:\\GAMES\\*.*"},
      {"c:\\games", "c:\\games\\*.*"},
      {"C:\\GAMES\\*.EXE", "C:\\GAMES\\*.EXE"},
      {"C:\\GAMES\\SETUP.EXE", "C:\\GAMES\\SETUP.EXE"},
      {"C:\\NOWHERE", "C:\\NOWHERE"},
      {"C:", "C:\\*.*"},  // the empty root is a directory through its label
  };
  for (const auto& cs : cases) {
    std::string path = cs.path;
    engine::MakeSearchPattern(state, path);
    EXPECT_EQ(path, cs.result);
  }
  EXPECT_EQ(state.LastError, 0);
}

// A date holds the year since 1980, the month and the day; a time holds hours, minutes and
// two-second steps. 1994 is therefore stored as 14 and 58 seconds as 29. An odd second would not
// survive the round trip.
TEST_F(ServicesTest, DatePacking) {
  uint16_t date = 0, time = 0;
  engine::PackDosDate({1994, 6, 30, 23, 59, 58}, date, time);
  EXPECT_EQ(date, (14 << 9) | (6 << 5) | 30);
  EXPECT_EQ(time, (23 << 11) | (59 << 5) | 29);
  engine::DosDateTime back = engine::UnpackDosDate(date, time);
  EXPECT_EQ(back.year, 1994);
  EXPECT_EQ(back.month, 6);
  EXPECT_EQ(back.day, 30);
  EXPECT_EQ(back.hour, 23);
  EXPECT_EQ(back.minute, 59);
  EXPECT_EQ(back.second, 58);
  // 130 years keep seven bits and become 2, month 17 keeps four bits and becomes 1, day 33 and
  // hour 33 keep five and become 1, minute 65 keeps six and becomes 1. 61 seconds halve to 30. No
  // field spills into its neighbour.
  engine::PackDosDate({1980 + 130, 17, 33, 33, 65, 61}, date, time);  // fields are masked
  EXPECT_EQ(date, (2 << 9) | (1 << 5) | 1);
  EXPECT_EQ(time, (1 << 11) | (1 << 5) | 30);
}

TEST_F(ServicesTest, DeleteFiles) {
  c.Write("DIR/A.TXT", "a");
  c.Write("DIR/B.TXT", "b");
  c.Write("DIR/C.DOC", "c");
  c.Write("DIR/RO.TXT", "r");
  c.ReadOnly("DIR/RO.TXT");
  c.MakeDir("DIR/SUB.TXT");
  // A pattern without a match counts as a failure here, unlike in FileExists: LastError holds the
  // DOS code 2, which ErrorCode translates to 53.
  engine::DeleteFiles(state, "C:\\DIR\\*.EXE");
  EXPECT_EQ(state.LastError, 2);
  EXPECT_EQ(engine::ErrorCode(state), 53);

  engine::DeleteFiles(state, "C:\\DIR\\*.TXT");  // A, B go; RO stops it; the directory stays
  EXPECT_EQ(state.LastError, 5);
  EXPECT_EQ(engine::ErrorCode(state), 75);
  EXPECT_FALSE(c.Exists("DIR/A.TXT"));
  EXPECT_FALSE(c.Exists("DIR/B.TXT"));
  EXPECT_TRUE(c.Exists("DIR/RO.TXT"));
  EXPECT_TRUE(c.Exists("DIR/SUB.TXT"));
  EXPECT_TRUE(c.Exists("DIR/C.DOC"));

  engine::DeleteFiles(state, "C:\\DIR\\C.DOC");
  EXPECT_EQ(state.LastError, 0);
  EXPECT_FALSE(c.Exists("DIR/C.DOC"));
  // A missing directory gives the same 2 as a pattern without a match, not the 3 that RemoveDir
  // records for a missing path.
  engine::DeleteFiles(state, "C:\\NODIR\\*.*");
  EXPECT_EQ(state.LastError, 2);
}

TEST_F(ServicesTest, RecordingOperationsSetAndClearLastError) {
  engine::MakeDir(state, "C:\\NEW");
  EXPECT_EQ(state.LastError, 0);
  // The directory exists by now, so the second attempt is refused with 5. The successful ChangeDir
  // that follows must reset this to 0 by itself, as the test does not clear it in between.
  engine::MakeDir(state, "C:\\NEW");
  EXPECT_EQ(state.LastError, 5);
  engine::ChangeDir(state, "C:\\NEW");
  EXPECT_EQ(state.LastError, 0);
  engine::ChangeDir(state, "C:\\MISSING");
  EXPECT_EQ(engine::ErrorCode(state), 76);
  engine::RenameFile(state, "C:\\NONE", "C:\\X");
  EXPECT_EQ(state.LastError, 2);
  engine::RemoveDir(state, "C:\\MISSING");
  EXPECT_EQ(state.LastError, 3);
  engine::MakeDir(state, "C:\\" + std::string(80, 'A'));
  EXPECT_NE(state.LastError, 0);

  // Result-code operations leave LastError alone.
  state.LastError = 5;
  platform::DosFindRecord r;
  // FindFirst returns the DOS code as a positive number. OpenFile returns it negated, because its
  // positive results are handles.
  EXPECT_EQ(engine::FindFirst(state, "C:\\*.XYZ", 0x27, r), 2);
  EXPECT_EQ(engine::OpenFile(state, "C:\\NONE.TXT", 0), -2);
  EXPECT_EQ(state.LastError, 5);
}

TEST_F(ServicesTest, CriticalErrorsLeave71OnEveryKindOfOperation) {
  TempDir disk;
  // Mapped this way, A: exists but cannot be reached: the file and free-space calls on it below
  // end in a critical error, recorded as 71.
  pc.dos.MapDisketteDrive('A', platform::MakeHostDrives({disk.path()}), -1);
  // Recognisable start values, so that an output the failing call leaves alone can be told from
  // one set to zero.
  uint32_t total = 11, free_bytes = 22;
  bool invalid = false;
  engine::ClearLastError(state);
  engine::DiskFreeSpace(state, 1, total, free_bytes, invalid);
  EXPECT_EQ(state.LastError, 71);
  EXPECT_EQ(total, 11u);  // untouched

  engine::ClearLastError(state);
  // Drive 26 is Z:, which is not mapped. That is reported through `invalid` alone.
  engine::DiskFreeSpace(state, 26, total, free_bytes, invalid);
  EXPECT_TRUE(invalid);
  EXPECT_EQ(state.LastError, 0);  // an absent drive is not a critical error

  engine::DeleteFiles(state, "A:\\*.*");
  EXPECT_EQ(state.LastError, 71);
  engine::MakeDir(state, "A:\\X");
  EXPECT_EQ(state.LastError, 71);
  // The answer is false both for a missing file and for an unreachable drive; only LastError tells
  // the two apart.
  EXPECT_FALSE(engine::FileExists(state, "A:\\SETUP.EXE"));
  EXPECT_EQ(state.LastError, 71);
  engine::ClearLastError(state);
  // CreateFile reports failure by a negative result, yet a critical error is recorded in LastError
  // as well. Ordinary failures of result-code operations leave LastError unchanged.
  EXPECT_LT(engine::CreateFile(state, "A:\\F", 0), 0);
  EXPECT_EQ(state.LastError, 71);
  EXPECT_EQ(engine::IsFixedDisk(state, 1), 0);
  EXPECT_EQ(engine::IsFixedDisk(state, 3), 1);
}

TEST_F(ServicesTest, CopyFile) {
  c.Write("SRC.TXT", std::string(1000, 's'));
  c.Write("RO.TXT", "keep");
  c.ReadOnly("RO.TXT");
  // The 1000-byte source needs ten rounds through this 100-byte buffer, so the copy loop is
  // exercised and not just a single read and write.
  uint16_t buffer = engine::AllocBlock(state, 100);
  ASSERT_NE(buffer, 0);
  int h = engine::OpenFile(state, "SRC.TXT", 2);
  ASSERT_GT(h, 0);
  // 31 December 1999, 10:20:30; the seconds are stored halved, as 15. The source gets this stamp
  // so that the copy's date cannot match by being created now.
  uint16_t date = (1999 - 1980) << 9 | 12 << 5 | 31, time = 10 << 11 | 20 << 5 | 15;
  ASSERT_EQ(engine::FileDateTime(state, h, true, date, time), 0);
  engine::CloseFile(state, h);

  EXPECT_EQ(engine::CopyFile(state, "NONE.TXT", "X.TXT", buffer, 100), engine::kCopyOpenFailed);
  EXPECT_EQ(engine::CopyFile(state, "SRC.TXT", "RO.TXT", buffer, 100), engine::kCopyCreateFailed);
  EXPECT_EQ(c.Read("RO.TXT"), "keep");
  // The same file in another spelling: the comparison must ignore case and see through the missing
  // drive and directory.
  EXPECT_EQ(engine::CopyFile(state, "SRC.TXT", "c:\\src.txt", buffer, 100),
            engine::kCopyCreateFailed);  // onto itself: refused, the source survives
  EXPECT_EQ(c.Read("SRC.TXT"), std::string(1000, 's'));

  ASSERT_EQ(engine::CopyFile(state, "SRC.TXT", "DST.TXT", buffer, 100), engine::kCopyDone);
  EXPECT_EQ(c.Read("DST.TXT"), std::string(1000, 's'));

  // 300 is the room left from here on, not the size of the drive: the files on C: already hold
  // more than 2000 bytes. Three full buffers fit and the fourth fails.
  pc.dos.SetCapacity('C', 300);
  EXPECT_EQ(engine::CopyFile(state, "SRC.TXT", "FULL.TXT", buffer, 100), engine::kCopyDiskFull);
  EXPECT_EQ(c.Read("FULL.TXT"), std::string(300, 's'));  // the truncated target stays
  platform::DosFindRecord r;
  ASSERT_EQ(engine::FindFirst(state, "FULL.TXT", 0x20, r), 0);
  EXPECT_EQ(r.Date(), date);  // and carries the source's date and time
  EXPECT_EQ(r.Time(), time);
  EXPECT_EQ(engine::FreeBlock(state, buffer), 0);
}

// Every operation of a copy over an existing file failing in turn, at each of its first
// calls: the old file is either replaced by the whole copy or left as it was, never cut, and
// COPY.$$$ never stays behind.
TEST_F(ServicesTest, CopyOverAFileReplacesItWholeOrNotAtAll) {
  // 5000 bytes through the 100-byte buffer make fifty blocks, so a read or write that fails at its
  // first three calls hits the copy long before its end.
  const std::string copy(5000, 'n');
  c.Write("SRC.TXT", copy);
  uint16_t buffer = engine::AllocBlock(state, 100);
  ASSERT_NE(buffer, 0);
  const platform::DosOp kinds[] = {platform::DosOp::kOpen,       platform::DosOp::kCreate,
                                   platform::DosOp::kRead,       platform::DosOp::kWrite,
                                   platform::DosOp::kClose,      platform::DosOp::kReplace,
                                   platform::DosOp::kSetFileTime};
  for (platform::DosOp kind : kinds) {
    for (int nth = 1; nth <= 3; ++nth) {
      // The last digit of the trace is the call that failed, the digits before it are the
      // operation.
      SCOPED_TRACE(static_cast<int>(kind) * 10 + nth);
      // An earlier round may have replaced the file, so each round puts the old content back,
      // directly on the host and before the hook is set.
      c.Write("OLD.TXT", "old");
      int calls = 0;
      pc.dos.SetFaultHook([&](platform::DosOp op, std::string_view) {
        // The count advances only for the chosen operation, and just the nth such call fails;
        // later ones succeed again. When a copy makes fewer calls of that kind, nothing fails and
        // it has to complete.
        return op == kind && ++calls == nth ? platform::dos_error::kAccessDenied : 0;
      });
      const int result = engine::CopyFile(state, "SRC.TXT", "OLD.TXT", buffer, 100);
      // The hook refers to `calls` and `nth`, which end with the round, and it must not interfere
      // with the FindFirst below.
      pc.dos.SetFaultHook(nullptr);
      const std::string now = c.Read("OLD.TXT");
      EXPECT_TRUE(now == "old" || (now == copy && result == engine::kCopyDone)) << now.size();
      if (result != engine::kCopyDone) {
        EXPECT_EQ(now, "old");
      }
      platform::DosFindRecord r;
      // A nonzero result means that nothing was found.
      EXPECT_NE(engine::FindFirst(state, "COPY.$$$", 0x27, r), 0);
    }
  }
  // A leftover COPY.$$$, even a link to a file elsewhere, is removed as a name.
  c.Write("ELSEWHERE.TXT", "else");
  // The link target is relative, so it names the file beside it on C:. Writing through the link
  // would change ELSEWHERE.TXT, which the check below rules out.
  ASSERT_EQ(symlink("ELSEWHERE.TXT", (c.path() + "/COPY.$$$").c_str()), 0);
  EXPECT_EQ(engine::CopyFile(state, "SRC.TXT", "OLD.TXT", buffer, 100), engine::kCopyDone);
  EXPECT_EQ(c.Read("OLD.TXT"), copy);
  EXPECT_EQ(c.Read("ELSEWHERE.TXT"), "else");
  EXPECT_EQ(engine::FreeBlock(state, buffer), 0);
}

TEST_F(ServicesTest, MemoryBlocks) {
  // 8208 bytes are exactly the 513 paragraphs of 16 bytes that a request for 8192 takes, one more
  // than the 512 its size needs. Nothing is left for even a single byte.
  pc.memory.SetAvailable(8192 + 16);
  uint16_t a = engine::AllocBlock(state, 8192);  // 513 paragraphs
  ASSERT_NE(a, 0);
  EXPECT_EQ(pc.memory.Size(a), 513u * 16);
  EXPECT_EQ(engine::AllocBlock(state, 1), 0);
  EXPECT_EQ(state.LastError, 7);
  EXPECT_EQ(engine::FreeBlock(state, a), 0);
  EXPECT_EQ(state.LastError, 0);
  // Freeing a block twice is reported with -1.
  EXPECT_EQ(engine::FreeBlock(state, a), -1);
  uint16_t held = engine::AllocBlock(state, 8000);
  EXPECT_NE(held, 0);

  // Freed blocks make room again, even while another one is held for the whole run.
  pc.memory.SetAvailable(600 * 1024);
  // Without reuse, 300 blocks of 8208 bytes would need about 2.4 MB of the 600 KB, and the loop
  // would stop by its 75th round.
  for (int i = 0; i < 300; ++i) {
    uint16_t copy_buffer = engine::AllocBlock(state, 8192);
    ASSERT_NE(copy_buffer, 0) << i;
    ASSERT_EQ(engine::FreeBlock(state, copy_buffer), 0);
  }
}

// Names must match in case and in full, so "comspec" and "COMSPE" find nothing. An unset variable
// and an empty one both read as "".
TEST_F(ServicesTest, EnvironmentIsOursAndSwappable) {
  EXPECT_EQ(engine::GetEnv(state, "COMSPEC"), "C:\\COMMAND.COM");
  EXPECT_EQ(engine::GetEnv(state, "PATH"), "C:\\");
  EXPECT_EQ(engine::GetEnv(state, "comspec"), "");
  EXPECT_EQ(engine::GetEnv(state, "HOME"), "");  // host variables never come in
  EXPECT_EQ(engine::GetEnv(state, "COMSPE"), "");
  pc.env.Set("COMSPEC", "A:\\COMMAND.COM");
  EXPECT_EQ(engine::GetEnv(state, "COMSPEC"), "A:\\COMMAND.COM");
  pc.env.Set("PATH", "");
  EXPECT_EQ(engine::GetEnv(state, "PATH"), "");

  // An environment block is a run of NAME=VALUE strings, each closed by a zero, with one more zero
  // at the end. Swapping replaces the whole environment, and swapping in null brings back the
  // earlier one with its changes.
  std::vector<uint8_t> tool_block = {'C', 'R', 'C', '=', '1', '2', 0, 0};
  pc.env.Swap(&tool_block);
  EXPECT_EQ(engine::GetEnv(state, "CRC"), "12");
  EXPECT_EQ(engine::GetEnv(state, "COMSPEC"), "");
  pc.env.Swap(nullptr);
  EXPECT_EQ(engine::GetEnv(state, "CRC"), "");
  EXPECT_EQ(engine::GetEnv(state, "COMSPEC"), "A:\\COMMAND.COM");
}

TEST_F(ServicesTest, TextFileLines) {
  // A CR ends a line and takes a directly following LF with it. An LF alone and a Ctrl-Z are
  // ordinary characters, and two CRs in a row enclose an empty line.
  c.Write("IN.TXT", "one\r\ntwo\rthree\nstill\r\r\x1Alast");
  engine::OpenTextFile(state, "IN.TXT", 'I', 3);
  ASSERT_EQ(state.LastError, 0);
  std::vector<std::string> lines;
  while (!engine::AtEndOfFile(state, 3)) lines.push_back(engine::ReadLine(state, 3));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three\nstill", "", "\x1Alast"}));
  // Number 3 is still in use, so opening it again is refused with 55.
  engine::OpenTextFile(state, "IN.TXT", 'I', 3);
  EXPECT_EQ(state.LastError, 55);
  engine::CloseTextFile(state, 3);
  EXPECT_EQ(state.LastError, 0);

  // A file ending in CR LF has no extra empty line; a Ctrl-Z after it is one more line.
  c.Write("END.TXT", "a\r\n");
  c.Write("EOF.TXT", "a\r\n\x1A");
  for (auto [name, count] : {std::pair{"END.TXT", 1}, std::pair{"EOF.TXT", 2}}) {
    engine::OpenTextFile(state, name, 'I', 1);
    int n = 0;
    while (!engine::AtEndOfFile(state, 1)) {
      engine::ReadLine(state, 1);
      ++n;
    }
    engine::CloseTextFile(state, 1);
    EXPECT_EQ(n, count) << name;
  }

  // Lines longer than the read-ahead block come back whole.
  std::string long_line(10000, 'x');
  c.Write("LONG.TXT", long_line + "\r\nend");
  engine::OpenTextFile(state, "LONG.TXT", 'I', 15);
  EXPECT_EQ(engine::ReadLine(state, 15), long_line);
  EXPECT_EQ(engine::ReadLine(state, 15), "end");
  EXPECT_TRUE(engine::AtEndOfFile(state, 15));
  engine::CloseTextFile(state, 15);
  // A CR that ends one read-ahead block keeps the LF that starts the next.
  std::string edge(4095, 'y');
  // 4095 characters and the CR fill a block of 4096 exactly. If the LF were not taken with the CR,
  // the second line would begin with it.
  c.Write("EDGE.TXT", edge + "\r\nnext");
  engine::OpenTextFile(state, "EDGE.TXT", 'I', 15);
  EXPECT_EQ(engine::ReadLine(state, 15), edge);
  EXPECT_EQ(engine::ReadLine(state, 15), "next");
  engine::CloseTextFile(state, 15);

  engine::OpenTextFile(state, "MISSING.TXT", 'I', 2);
  EXPECT_EQ(engine::ErrorCode(state), 53);
}

// NextLine, the reader of every line loop: each line with its end, then kEnd; a line over the
// bound is kTooLong; and a failing read is kFailed wherever it happens, also in the read-ahead
// that only looks for the end of the file.
TEST_F(ServicesTest, NextLineTellsLinesEndsAndFailures) {
  // What NextLine should give for one call; the two strings are compared only for kLine.
  struct Read {
    engine::LineRead result;
    std::string line, line_end;
  };
  using enum engine::LineRead;
  struct Case {
    const char* name;
    std::string bytes;
    size_t max_bytes;
    int failing_read;  // 0: none
    std::vector<Read> reads;
  };
  const std::string block_line(4094, 'b');  // with its CR LF, exactly one read-ahead block
  // The bound counts the line without its end: "abcd" just fits into 4. In the last case the first
  // read delivers a complete line, which is still returned with LastError 0; the failure of the
  // second read shows at the next call.
  const Case cases[] = {
      {"line ends",
       "a\r\nb\rc",
       std::string::npos,
       0,
       {{kLine, "a", "\r\n"}, {kLine, "b", "\r"}, {kLine, "c", ""}, {kEnd, "", ""}}},
      {"empty file", "", std::string::npos, 0, {{kEnd, "", ""}}},
      {"bound", "abcd\r\nabcde\r\n", 4, 0, {{kLine, "abcd", "\r\n"}, {kTooLong, "", ""}}},
      {"first read fails", "a\r\n", std::string::npos, 1, {{kFailed, "", ""}}},
      {"read-ahead fails",
       block_line + "\r\nz\r\n",
       std::string::npos,
       2,
       {{kLine, block_line, "\r\n"}, {kFailed, "", ""}}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    c.Write("LINES.TXT", each.bytes);
    engine::OpenTextFile(state, "LINES.TXT", 'I', 4);
    ASSERT_EQ(state.LastError, 0);
    int reads = 0;
    // The hook is set after the file is opened, so the count starts with the reads NextLine
    // causes. It reaches 1 at the first read, so a failing_read of 0 never matches.
    pc.dos.SetFaultHook([&](platform::DosOp op, std::string_view) {
      return op == platform::DosOp::kRead && ++reads == each.failing_read
                 ? platform::dos_error::kAccessDenied
                 : 0;
    });
    for (const Read& expected : each.reads) {
      std::string line, line_end;
      EXPECT_EQ(engine::NextLine(state, 4, line, line_end, each.max_bytes), expected.result);
      if (expected.result == kLine) {
        EXPECT_EQ(line, expected.line);
        EXPECT_EQ(line_end, expected.line_end);
      }
      // A line that is too long leaves LastError at 0, so callers have to look at the result to
      // notice it.
      EXPECT_EQ(state.LastError,
                expected.result == kFailed ? platform::dos_error::kAccessDenied : 0);
    }
    pc.dos.SetFaultHook(nullptr);
    engine::CloseTextFile(state, 4);
  }
}

TEST_F(ServicesTest, TextFileOutputAndFullDisk) {
  // The lower-case name arrives on the host as OUT.TXT, and WriteLine adds the CR LF itself.
  engine::OpenTextFile(state, "out.txt", 'O', 1);
  ASSERT_EQ(state.LastError, 0);
  engine::WriteLine(state, 1, "first");
  engine::WriteLine(state, 1, "");
  engine::CloseTextFile(state, 1);
  EXPECT_EQ(c.Read("OUT.TXT"), "first\r\n\r\n");

  // The 10 bytes and the 9 freed by truncating make room for 19. The first line takes 12 with its
  // CR LF, and the second no longer fits into the remaining 7.
  pc.dos.SetCapacity('C', 10);
  engine::OpenTextFile(state, "OUT.TXT", 'O', 1);  // truncating frees its 9 bytes
  engine::WriteLine(state, 1, "0123456789");
  EXPECT_EQ(state.LastError, 0);
  engine::WriteLine(state, 1, "0123456789");
  EXPECT_EQ(state.LastError, 39);  // a short line is never taken for a complete one
  engine::CloseTextFile(state, 1);
}

// "No such file" is FileExists' answer, not a failure: SET.PATH and SET.FILES create the file
// when ErrorCode stays 0 after it, and give up only when the place cannot be searched.
TEST_F(ServicesTest, FileExistsRecordsOnlyWhatStopsTheSearch) {
  c.Write("OUT.TXT", "x");
  c.Write("DIR/X", "x");
  c.Write("RO.FIL", "x");
  c.ReadOnly("RO.FIL");
  struct Case {
    const char* name;
    bool exists;
    int last_error;
  } cases[] = {
      {"OUT.*", true, 0},         {"RO.FIL", true, 0},
      {"DIR", false, 0},  // directories do not count
      {"MISSING.TXT", false, 0},  {"C:\\DIR\\*.EXE", false, 0},
      {"C:\\NODIR\\X", false, 3}, {"Q:\\AUTOEXEC.BAT", false, 3},
  };
  for (const auto& cs : cases) {
    // A value no case expects shows that FileExists sets LastError itself, also to 0 when it
    // merely finds nothing.
    state.LastError = 99;
    EXPECT_EQ(engine::FileExists(state, cs.name), cs.exists) << cs.name;
    EXPECT_EQ(state.LastError, cs.last_error) << cs.name;
  }
}

}  // namespace
