// Whole runs of scripts whose commands come from the folders up to this one: the engine's line
// reader under PRINT and FILE, and the checker against the runs of screen and installation
// commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../engine/script_run.h"
#include "actions/commands.h"
#include "engine/core.h"
#include "engine/script_check.h"
#include "ui/commands.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

class InstallerRun : public ScriptRun {
 protected:
  InstallerRun() {
    handlers_ = BindHandlers({kCommandHandlers, ui::kCommandHandlers, actions::kCommandHandlers});
  }
};

// A read that fails in the read-ahead that looks for the end of the file (at the first block,
// or at a block that ends right after a line) is a failed command, never the end of the file:
// PRINT sends only what it read, and FILE leaves the old file as it was.
TEST_F(InstallerRun, ReadAheadFailureIsAReadError) {
  // The first line fills the first read block exactly, so the second read is a read-ahead.
  const std::string old_text = std::string(4094, 'x') + "\r\n" + "TAIL\r\n";
  struct Case {
    std::string command;
    int failing_read;     // counted from the open of OLD.TXT
    std::string printed;  // what reached the printer (PRINT only)
  };
  const Case cases[] = {
      {"PRINT A:\\OLD.TXT", 1, ""},
      {"PRINT A:\\OLD.TXT", 2, std::string(4094, 'x') + "\r\n"},
      {"FILE A:\\OLD.TXT", 1, ""},
      {"FILE A:\\OLD.TXT", 2, ""},
  };
  const fs::path printed = dir_ / "printed.out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " read " + std::to_string(c.failing_read));
    output_.clear();
    state_ = State{};
    state_.pc = &pc_;
    fs::remove(printed);
    pc_.printer = {platform::PrinterSetting::Kind::kFile, printed.string()};
    WriteFile("OLD.TXT", old_text);
    int reads = -1;  // not counting until OLD.TXT is opened
    pc_.dos.SetFaultHook([&reads, &c](platform::DosOp op, std::string_view path) {
      if (op == platform::DosOp::kOpen && path.find("OLD.TXT") != std::string_view::npos) {
        reads = 0;
      }
      if (op == platform::DosOp::kRead && reads >= 0 && ++reads == c.failing_read) {
        return platform::dos_error::kAccessDenied;
      }
      return 0;
    });
    const bool print = c.command.starts_with("PRINT");
    EXPECT_EQ(Run(print ? Lines({c.command}) : Lines({c.command, "\"new\""})), "");
    pc_.dos.SetFaultHook(nullptr);
    EXPECT_EQ(exit_code_, kExitFinished);
    EXPECT_EQ(state_.FailFlag, 1);
    std::ifstream old_file(dir_ / "OLD.TXT", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old_file), {}), old_text);
    EXPECT_FALSE(fs::exists(dir_ / "TEMP.$$$"));
    if (print) {
      std::ifstream out(printed, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), c.printed);
    }
  }
}

// A script that stops with a fatal message naming a line is reported on that line.
TEST_F(InstallerRun, CheckerFindsTheLineTheRunStopsAt) {
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"BACKGROUND 1", "frob"}, 2},
      {{"END 1"}, 1},
      {{"\"data\""}, 1},
      {{"JUMP there", ":here"}, 1},
      {{"CALL sub", ":", ":sub"}, 2},
      {{"RETURN"}, 1},
      {{"BORDER 3"}, 1},
      {{"SHADOW yes"}, 1},
      {{"LANGUAGE KLINGON"}, 1},
      {{"VIDEO SVGA"}, 1},
      {{"CPU 86"}, 1},
      {{"DRIVE CD"}, 1},
      {{"FILE.DATE X 1-1-1990"}, 1},
      {{"WINOPEN 0 0 7", "END"}, 1},
      {{"WINOPEN 0 0 7", "\"" + std::string(75, 'x') + "\""}, 1},
      {{"WINOPEN 0 0 7", "\"x\"", "INPUT 1 5 +2 +1 7"}, 3},
  };
  for (const auto& [lines, line] : cases) {
    output_.clear();
    state_ = State{};
    state_.pc = &pc_;
    const std::string bytes = Lines(lines);
    const std::string printed = Run(bytes);
    EXPECT_NE(printed.find("on line " + std::to_string(line) + "\r\n"), std::string::npos)
        << printed;
    std::vector<ScriptProblem> problems =
        CheckScriptText("A:\\INSTALL.FIL", bytes, "A:\\", nullptr);
    ASSERT_FALSE(problems.empty()) << lines[0];
    EXPECT_EQ(problems[0].line, line) << problems[0].message;
  }
}

}  // namespace
}  // namespace engine
