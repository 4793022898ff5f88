// SHELL, RUN and REBOOT over a machine with temporary drives and an interpreter that only
// records what it was handed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../platform/fixture.h"
#include "../ui/fixture.h"
#include "actions/commands.h"
#include "engine/core.h"
#include "platform/host_drive_posix.h"

namespace {

using platform_test::TempDir;

// Stands in for the command interpreter without executing anything. Each call to RunCommands adds
// one entry to both vectors, so index 0 in each describes the same call: the whole block of
// commands, and whether the system handlers were installed at that moment.
class RecordingInterpreter : public platform::CommandInterpreter {
 public:
  std::vector<std::vector<std::string>> blocks;
  std::vector<bool> handlers_installed;
  bool starts = true;
  // Not owned; ProgramsMachine points it at its own state. While it is null, handlers are recorded
  // as not installed, so a check for false would pass without proving anything.
  const engine::State* state = nullptr;
  bool RunCommands(platform::Dos&, const std::vector<std::string>& commands,
                   std::string& why) override {
    blocks.push_back(commands);
    handlers_installed.push_back(state && state->handlers_installed);
    // The call is already recorded when it refuses, so a failed start still counts as one run. The
    // text reappears in brackets in the log line that BlocksThatRunNothing looks for.
    if (!starts) why = "it cannot";
    return starts;
  }
};

struct ProgramsMachine : ui_test::Machine {
  TempDir c, d;
  // Not owned: pc.command_interpreter holds the object, so this is valid only until that is
  // replaced.
  RecordingInterpreter* interpreter = nullptr;
  std::vector<std::string> log;
  ProgramsMachine() {
    pc.dos.MapFixedDisk('C', platform::MakeHostDrive(c.path()));
    pc.dos.MapFixedDisk('D', platform::MakeHostDrive(d.path()));
    // Drives count from 0 for A:, so 2 is C:.
    pc.dos.SelectDrive(2);
    auto recording = std::make_unique<RecordingInterpreter>();
    // The raw pointer has to be taken before the move below, which leaves the unique_ptr empty.
    interpreter = recording.get();
    interpreter->state = &state;
    pc.command_interpreter = std::move(recording);
    // The callback holds this machine's address, so the machine must not be copied or moved after
    // construction. The view is copied into a string of its own.
    pc.log = [this](std::string_view line) { log.emplace_back(line); };
    engine::InstallSystemHandlers(state);
  }
  // Also runs after HandleReboot, when the handlers have already been restored.
  ~ProgramsMachine() { engine::RestoreSystemHandlers(state); }

  // Line numbers count from 1, so a current_line of 1 makes the first entry the running command
  // and its block starts at the second.
  void Script(std::vector<std::string> lines, int current_line) {
    state.InstallScript = std::move(lines);
    state.CurrentLine = static_cast<int16_t>(current_line);
  }
  bool LogHas(const std::string& text) const {
    for (const std::string& line : log) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST(Shell, RunsTheBlockInFileOrderAndBringsTheScreenBack) {
  ProgramsMachine m;
  m.state.TargetPath = "GAMES\\";
  m.Script({"SHELL", "\"ECHO one\"", "", "\"ECHO ~1~2\"", "\"\"", "WAIT 0 0"}, 1);
  m.pc.screen.cursor_start |= 0x20;  // hidden, as between commands
  const platform::TextScreen before = m.pc.screen;
  actions::HandleShell(m.state);
  ASSERT_EQ(m.interpreter->blocks.size(), 1u) << "one interpreter run per block";
  EXPECT_EQ(m.interpreter->blocks[0], (std::vector<std::string>{"ECHO one", "ECHO C:\\GAMES", ""}));
  EXPECT_FALSE(m.interpreter->handlers_installed[0]) << "the commands run with DOS's handlers";
  EXPECT_TRUE(m.state.handlers_installed);
  EXPECT_EQ(m.state.CurrentLine, 5) << "the interpreter goes on with line 6";
  EXPECT_TRUE(m.pc.screen.cells == before.cells);
  EXPECT_EQ(m.pc.screen.cursor_start & 0x20, 0x20) << "cursor hidden again";
}

TEST(Shell, BlocksThatRunNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> script;
    bool comspec;
    bool starts;
    size_t runs;
    // The last line the block used up. Without COMSPEC it is still 2, because the data lines are
    // consumed even though nothing runs them; otherwise they would be taken for commands.
    int line_after;
    const char* logged;
  } cases[] = {
      {"a command line right after", {"SHELL", "END"}, true, true, 0, 1, nullptr},
      {"the block reaches the end",
       {"SHELL", "\"ECHO a\"", ""},
       true,
       true,
       1,
       3,
       "handed to the command interpreter: ECHO a"},
      {"no COMSPEC", {"SHELL", "\"ECHO a\"", "END"}, false, true, 0, 2, "COMSPEC is not set"},
      {"the interpreter cannot start",
       {"SHELL", "\"ECHO a\"", "END"},
       true,
       false,
       1,
       2,
       "cannot be started (it cannot); skipped: ECHO a"},
  };
  for (const Case& c : cases) {
    ProgramsMachine m;
    if (!c.comspec) m.pc.env.Set("COMSPEC", "");
    m.interpreter->starts = c.starts;
    m.Script(c.script, 1);
    const platform::TextScreen before = m.pc.screen;
    actions::HandleShell(m.state);
    EXPECT_EQ(m.interpreter->blocks.size(), c.runs) << c.what;
    EXPECT_EQ(m.state.CurrentLine, c.line_after) << c.what;
    EXPECT_TRUE(m.pc.screen.cells == before.cells) << c.what;
    if (c.logged) {
      EXPECT_TRUE(m.LogHas(c.logged)) << c.what;
    }
    // Skipped commands are not reported to the script through FailFlag; the log is where they
    // show.
    EXPECT_EQ(m.state.FailFlag, -1) << c.what;
  }
}

TEST(Shell, CommandsLongerThanTheCommandTailAreSkipped) {
  ProgramsMachine m;
  const std::string fits = "ECHO " + std::string(117, 'x');  // 122 characters
  const std::string too_long = fits + "y";
  // The 123-character line comes first, which shows that skipping it does not end the block or
  // drop the command after it.
  m.Script({"SHELL", "\"" + too_long + "\"", "\"" + fits + "\""}, 1);
  actions::HandleShell(m.state);
  ASSERT_EQ(m.interpreter->blocks.size(), 1u);
  EXPECT_EQ(m.interpreter->blocks[0], std::vector<std::string>{fits});
  EXPECT_TRUE(m.LogHas("longer than 122 characters; skipped: " + too_long));
}

TEST(Run, DriveDirectoryAndKeystrokes) {
  // Each row starts on D: in SUB, with C: at its root. The last row's name has 20 characters; 14
  // of them, LONGERNAME.EXT, and the carriage return make up the 15 keystrokes.
  struct Case {
    const char* argument;
    const char* target_path;
    int drive_after;  // 0 = A
    const char* dir_after;
    const char* queued;
  } cases[] = {
      {"~1~2\\GAME.EXE", "GAMES\\", 2, "GAMES", "GAME.EXE\r"},
      {"GAME.EXE", "", 3, "SUB", "GAME.EXE\r"},               // bare name: nothing changes
      {"C:\\GAME.EXE", "", 2, "", "GAME.EXE\r"},              // a path in the root
      {"c:\\GAMES\\GAME.EXE", "", 3, "GAMES", "GAME.EXE\r"},  // small letter: drive stays
      {"C:\\GAMES", "", 2, "GAMES", "*.*\r"},                 // a directory
      {"C:NOPE\\X.EXE", "", 2, "", "X.EXE\r"},                // a missing directory is ignored
      {"D:\\LONGERNAME.EXTENSION", "", 3, "", "LONGERNAME.EXT\r"},  // cut to 15 keystrokes
  };
  for (const Case& c : cases) {
    ProgramsMachine m;
    m.c.MakeDir("GAMES");
    // GAMES exists on D: as well, so the small-letter row, which stays on D:, has a directory to
    // change to.
    m.d.MakeDir("GAMES");
    m.d.MakeDir("SUB");
    m.pc.dos.SelectDrive(3);
    ASSERT_EQ(m.pc.dos.ChangeDir("D:\\SUB"), 0);
    m.pc.dos.ChangeDir("C:\\");
    m.state.TargetPath = c.target_path;
    m.state.ArgList[0] = c.argument;
    m.state.ArgCount = 1;
    // HandleRun does not return: it ends the program by throwing, and the drive, directory and
    // queued keys are examined afterwards.
    EXPECT_THROW(actions::HandleRun(m.state), engine::ProgramEnded) << c.argument;
    EXPECT_EQ(m.pc.dos.CurrentDrive(), c.drive_after) << c.argument;
    std::string dir;
    // Drive 0 means the current drive here, unlike SelectDrive, where 0 is A:.
    m.pc.dos.CurrentDirectory(0, dir);
    EXPECT_EQ(dir, c.dir_after) << c.argument;
    EXPECT_EQ(m.pc.type_ahead.Characters(), c.queued) << c.argument;
    EXPECT_LE(m.pc.type_ahead.tail - m.pc.type_ahead.head, 15) << c.argument;
    // A slot keeps the character in its low byte and the scan code in its high byte.
    for (uint16_t slot : m.pc.type_ahead.slots) EXPECT_EQ(slot >> 8, 0) << "no scan codes";
    EXPECT_EQ(m.Text(1, 1, 80), std::string(80, ' ')) << "screen cleared";
  }
}

// Unlike RUN, which clears the screen, REBOOT must leave cells and cursor untouched. The restart
// itself is only a flag on the machine.
TEST(Reboot, EndsWithTheScreenAsItWas) {
  ProgramsMachine m;
  const platform::TextScreen before = m.pc.screen;
  EXPECT_THROW(actions::HandleReboot(m.state), engine::ProgramEnded);
  EXPECT_TRUE(m.pc.reboot_requested);
  EXPECT_TRUE(m.pc.screen.cells == before.cells);
  EXPECT_EQ(m.pc.screen.cursor_start, before.cursor_start);
  EXPECT_FALSE(m.state.handlers_installed) << "no handler outlives the run";
  EXPECT_TRUE(m.LogHas("restart of the computer"));
}

}  // namespace
