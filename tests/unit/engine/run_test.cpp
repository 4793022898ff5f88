// Whole runs of small scripts on a virtual PC over a temporary directory: what the run printed,
// how it ended and the state it left. A fatal message names the line the run reached, so many
// cases end in a deliberate error (RETURN without CALL) to show where control went.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/interpreter.h"
#include "engine/script_check.h"
#include "engine/startup.h"
#include "engine/text_files.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "platform/host_drive_posix.h"
#include "script_run.h"
#include "unit/common/temp_dir.h"

using namespace std::string_literals;

namespace engine {
namespace {

namespace fs = std::filesystem;

TEST_F(ScriptRun, EndsClearedWithCursorShownAndExitZero) {
  EXPECT_EQ(Run(Lines({"LANGUAGE FRENCH"})), "");
  EXPECT_EQ(exit_code_, 0);
  EXPECT_EQ(state_.LanguageId, 1);
  EXPECT_FALSE(pc_.screen.CursorHidden());
  EXPECT_EQ(pc_.screen.Char(1, 1), ' ');
  EXPECT_EQ(pc_.screen.Attr(80, 25), 0x07);
  EXPECT_EQ(state_.ProgramDir, "A:\\");
  EXPECT_EQ(state_.ScriptPath, "A:\\INSTALL.FIL");
  EXPECT_EQ(state_.BootDrive, "C:\\");
}

TEST_F(ScriptRun, FatalMessagesNameTheirLine) {
  struct Case {
    std::vector<std::string> lines;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"", "END x"}, "Syntax error on line 2"},
      {{"JUMP.YES a b"}, "Syntax error on line 1"},
      {{"BEEP 1 2 3 4 5 6 7 8 9 10 11"}, "Syntax error on line 1"},
      {{"\t\t"}, "Syntax error on line 1"},
      {{"COPY\ta b c d e"}, "Syntax error on line 1"},
      {{"' comment", ":"}, "Syntax error on line 2"},
      {{":START HERE"}, "Syntax error on line 1"},
      {{"\"data line\""}, "Syntax error on line 1"},
      {{"NOSUCH"}, "Syntax error on line 1"},
      {{"language german", "LANGUAGE DEUTSCH"}, "Invalid language on line 2"},
      {{"LANGUAGE GERMAN FRENCH"}, "Syntax error on line 1"},
      {{"JUMP :START", ":START"}, "Label not found on line 1"},
      {{"CALL nowhere"}, "Label not found on line 1"},
      {{"RETURN"}, "RETURN without CALL on line 1"},
      // A malformed label before the target is reported on its own line.
      {{"JUMP target", ":", ":target"}, "Syntax error on line 2"},
      {{"JUMP target", ":target", "RETURN", ":"}, "RETURN without CALL on line 3"},
  };
  for (const Case& c : cases) {
    output_.clear();
    state_ = State{};
    state_.pc = &pc_;
    EXPECT_EQ(Run(Lines(c.lines)), Fatal(c.message)) << c.lines.back();
    EXPECT_EQ(exit_code_, kExitFatalError);
    EXPECT_FALSE(pc_.screen.CursorHidden());
  }
}

TEST_F(ScriptRun, JumpsFollowTheFlagsAndTheFirstLabel) {
  // Labels compare without regard to case; the first of two equal labels wins.
  EXPECT_EQ(Run(Lines({"jump START", "RETURN", ":start", "RETURN", ":START", "RETURN"})),
            Fatal("RETURN without CALL on line 4"));
}

TEST_F(ScriptRun, ConditionalJumpsWithoutAFlagFallThroughAndNeverSearch) {
  EXPECT_EQ(Run(Lines({"JUMP.YES missing", "JUMP.NO missing", "JUMP.FAIL missing", "RETURN"})),
            Fatal("RETURN without CALL on line 4"));
}

TEST_F(ScriptRun, ConditionalJumpsTestTheirFlag) {
  struct Case {
    int16_t answer;
    int16_t fail;
    std::string jump;
    bool taken;
  };
  const std::vector<Case> cases = {
      {1, -1, "JUMP.YES", true}, {0, -1, "JUMP.YES", false}, {0, -1, "JUMP.NO", true},
      {1, -1, "JUMP.NO", false}, {-1, 1, "JUMP.FAIL", true}, {-1, 0, "JUMP.FAIL", false},
  };
  for (const Case& c : cases) {
    output_.clear();
    state_ = State{};
    state_.pc = &pc_;
    WriteFile("INSTALL.FIL", Lines({c.jump + " there", "RETURN", ":there", "RETURN"}));
    // The flags are set the way a command sets them: before the line runs.
    InstallSystemHandlers(state_);
    state_.ScriptPath = "A:\\INSTALL.FIL";
    LoadScript(state_);
    state_.AnswerFlag = c.answer;
    state_.FailFlag = c.fail;
    try {
      RunInterpreter(state_, handlers_);
    } catch (const ProgramEnded&) {
    }
    EXPECT_EQ(output_,
              Fatal(c.taken ? "RETURN without CALL on line 4" : "RETURN without CALL on line 2"))
        << c.jump << " answer " << c.answer << " fail " << c.fail;
  }
}

TEST_F(ScriptRun, CallsNestAndReturnInReverseOrder) {
  EXPECT_EQ(Run(Lines({
                "CALL one",    // 1
                "RETURN",      // 2: the fourth RETURN
                ":one",        // 3
                "CALL two",    // 4
                "RETURN",      // 5
                ":two",        // 6
                "CALL three",  // 7
                "RETURN",      // 8
                ":three",      // 9
                "RETURN",      // 10
            })),
            Fatal("RETURN without CALL on line 2"));
}

TEST_F(ScriptRun, CallStackHasABound) {
  EXPECT_EQ(Run(Lines({":again", "CALL again"})), Fatal("Call stack overflow on line 2"));
  EXPECT_EQ(state_.CallStack.size(), kCallStackLimit);
}

TEST_F(ScriptRun, AJumpToTheLastLineEndsTheRun) {
  EXPECT_EQ(Run(Lines({"JUMP last", "RETURN", ":last"})), "");
  EXPECT_EQ(exit_code_, 0);
}

TEST_F(ScriptRun, ScriptStartsTheNewFileWithAnEmptyCallStack) {
  WriteFile("SECOND.FIL", Lines({"JUMP mine", ":first", ":mine", "RETURN"}));
  EXPECT_EQ(Run(Lines({"LANGUAGE DANISH", "CALL go", ":go", "SCRIPT ~0\\SECOND.FIL", ":first"})),
            Fatal("RETURN without CALL on line 4"));
  EXPECT_EQ(state_.ScriptPath, "A:\\SECOND.FIL");
  EXPECT_EQ(state_.LanguageId, 4);  // survives SCRIPT
}

TEST_F(ScriptRun, ScriptOfAMissingFile) {
  EXPECT_EQ(Run(Lines({"SCRIPT ~0\\NONE.FIL"})), Fatal("The configuration file cannot be found."));
}

TEST_F(ScriptRun, LoaderLimitsAndLineNumbers) {
  struct Case {
    std::string text;
    std::string output;
  };
  std::string four_hundred;
  for (int i = 0; i < 399; ++i) four_hundred += "\r\n";
  const std::vector<Case> cases = {
      {four_hundred + "RETURN", Fatal("RETURN without CALL on line 400")},
      {four_hundred + "RETURN\r\n", Fatal("RETURN without CALL on line 400")},
      {four_hundred + "RETURN\r\n\r\n", Fatal("The configuration file is too large.")},
      // A Ctrl-Z after the last line end is one more (empty) line.
      {four_hundred + "RETURN\r\n\x1A", Fatal("The configuration file is too large.")},
      {"\x1A\r\nRETURN\x1A", Fatal("RETURN without CALL on line 2")},
      // An LF alone is a character of the line: here part of a keyword.
      {"END\nRETURN", Fatal("Syntax error on line 1")},
      {"\r\n' comment\r\n   \r\nRETURN ' why", Fatal("RETURN without CALL on line 4")},
  };
  for (const Case& c : cases) {
    output_.clear();
    state_ = State{};
    state_.pc = &pc_;
    EXPECT_EQ(Run(c.text), c.output) << c.output;
  }
}

// The size is judged before a byte is read (a failing read would say "cannot be read"), so
// neither a huge file nor one long line without CR is ever held in memory.
TEST_F(ScriptRun, ScriptsLargerThanSixteenMebibytesAreRefusedUnread) {
  struct Case {
    off_t size;
    std::string output;
  };
  const off_t limit = off_t{16} << 20;
  const std::vector<Case> cases = {
      {limit + 1, Fatal("The configuration file is too large.")},
      {off_t{8} << 30, Fatal("The configuration file is too large.")},
      {off_t{4} << 30, Fatal("The configuration file is too large.")},
  };
  for (const Case& c : cases) {
    output_.clear();
    state_ = State{};
    state_.pc = &pc_;
    pc_.dos.SetFaultHook([](platform::DosOp op, std::string_view) {
      return op == platform::DosOp::kRead ? platform::dos_error::kAccessDenied : 0;
    });
    WriteFile("INSTALL.FIL", "RETURN\r\n");
    ASSERT_EQ(::truncate((dir_ / "INSTALL.FIL").c_str(), c.size), 0);
    exit_code_ = RunInstaller(state_, handlers_, "A:\\INSTALL.EXE");
    EXPECT_EQ(output_, c.output) << c.size;
    EXPECT_EQ(exit_code_, engine::kExitFatalError);
  }
  pc_.dos.SetFaultHook(nullptr);
  // Exactly the limit loads: the NULs after the first line make one blank line.
  output_.clear();
  state_ = State{};
  state_.pc = &pc_;
  WriteFile("INSTALL.FIL", "RETURN\r\n");
  ASSERT_EQ(::truncate((dir_ / "INSTALL.FIL").c_str(), limit), 0);
  exit_code_ = RunInstaller(state_, handlers_, "A:\\INSTALL.EXE");
  EXPECT_EQ(output_, Fatal("RETURN without CALL on line 1"));
}

TEST_F(ScriptRun, ReadOnlyAndHiddenScriptsLoad) {
  WriteFile("INSTALL.FIL", Lines({"RETURN"}));
  ASSERT_EQ(
      pc_.dos.SetAttributes("A:\\INSTALL.FIL", platform::attr::kReadOnly | platform::attr::kHidden),
      0);
  exit_code_ = RunInstaller(state_, handlers_, "A:\\INSTALL.EXE");
  EXPECT_EQ(output_, Fatal("RETURN without CALL on line 1"));
}

// An unreadable script (the open fails, or a read fails halfway) is refused, never run in part.
TEST_F(ScriptRun, UnreadableScriptIsRefused) {
  for (platform::DosOp failing : {platform::DosOp::kOpen, platform::DosOp::kRead}) {
    output_.clear();
    state_ = State{};
    state_.pc = &pc_;
    pc_.dos.SetFaultHook([failing](platform::DosOp op, std::string_view) {
      return op == failing ? platform::dos_error::kAccessDenied : 0;
    });
    EXPECT_EQ(Run(Lines({"RETURN"})), Fatal("The configuration file cannot be read."))
        << static_cast<int>(failing);
    EXPECT_EQ(exit_code_, kExitFatalError);
  }
  pc_.dos.SetFaultHook(nullptr);
}

TEST_F(ScriptRun, MissingScriptAndMissingOwnPath) {
  exit_code_ = RunInstaller(state_, handlers_, "A:\\SETUP.EXE");
  EXPECT_EQ(output_, Fatal("The configuration file cannot be found."));
  EXPECT_EQ(exit_code_, kExitFatalError);
  EXPECT_EQ(pc_.screen.cursor_row, 1);

  output_.clear();
  state_ = State{};
  state_.pc = &pc_;
  exit_code_ = RunInstaller(state_, handlers_, "");
  EXPECT_EQ(state_.ScriptPath, ".FIL");
  EXPECT_EQ(output_, Fatal("The configuration file cannot be found."));
}

TEST_F(ScriptRun, BootDriveFollowsComspec) {
  pc_.env.Set("COMSPEC", "");
  pc_.env.Set("comspec", "D:\\COMMAND.COM");  // names are case-sensitive
  Run(Lines({"END"}));
  EXPECT_EQ(state_.BootDrive, "\\");
}

TEST_F(ScriptRun, MeasurementsComeFromTheMachine) {
  pc_.machine = {.adapter_class = 1,
                 .cpu_type = 286,
                 .dos_version = 330,
                 .memory_kb = 512,
                 .mouse_present = true,
                 .mouse_version = 820};
  Run(Lines({"END"}));
  EXPECT_EQ(state_.AdapterClass, 1);
  EXPECT_EQ(state_.CpuType, 286);
  EXPECT_EQ(state_.DosVersion, 330);
  EXPECT_EQ(state_.MemorySize, 512);
  EXPECT_TRUE(state_.MousePresent);
  EXPECT_EQ(state_.MouseVersion, 820);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// The checker splits and cleans lines itself; it must store what the loader stores.
TEST_F(ScriptRun, CheckerReadsLinesAsTheLoaderStoresThem) {
  const std::vector<std::string> files = {
      "",
      "END",
      "A\r\nB\r\n",
      "A\rB\r\r\n\r\n",
      "  COPY a b 1 1 7 ' note\r\n\"it's\"\r\n",
      "X\x1A\x1AY\r\n\x1A",
      "\t\tTAB \0\r\n"s,
      "one\ntwo\r\nthree\n",
  };
  for (const std::string& bytes : files) {
    WriteFile("INSTALL.FIL", bytes);
    state_.ScriptPath = "A:\\INSTALL.FIL";
    LoadScript(state_);
    std::vector<std::string> checked;
    for (const std::string& line : SplitScriptLines(bytes)) {
      checked.push_back(CleanLine(RemoveCtrlZ(line)));
    }
    EXPECT_EQ(state_.InstallScript, checked) << bytes;
  }
}

}  // namespace
}  // namespace engine
