// Running programs and restart. SHELL hands its block of commands to the PC's command
// interpreter and brings the screen back; RUN leaves a program name in the keyboard's
// type-ahead buffer for the interpreter that runs after the installer; REBOOT ends the run,
// as a host process cannot restart the machine.
#include <algorithm>
#include <string>
#include <vector>

#include "actions/commands.h"
#include "engine/core.h"
#include "engine/dos_services.h"
#include "engine/errors.h"
#include "ui/command_args.h"
#include "ui/screen.h"

namespace actions {

namespace {

// " /C " + the command + CR must fit the 127 bytes of a DOS command tail.
constexpr size_t kMaxCommandChars = 122;
constexpr char kCr = '\r';

void SkipAll(State& state, const std::vector<std::string>& commands, const std::string& why) {
  for (const std::string& command : commands) {
    state.pc->Log("SHELL: " + why + "; skipped: " + command);
  }
}

}  // namespace

void HandleShell(State& state) {
  ui::RectBuffer saved;
  ui::SaveRect(state, 1, 1, 80, 25, saved);
  engine::RestoreSystemHandlers(state);
  state.pc->screen.ClearScreen();
  state.pc->screen.ShowCursor();
  state.pc->Present();

  const ui::DataBlock block = ui::ReadDataBlock(state);
  std::vector<std::string> commands;
  for (const std::string& command : block.texts) {
    if (command.size() > kMaxCommandChars) {
      state.pc->Log("SHELL: longer than 122 characters; skipped: " + command);
    } else {
      commands.push_back(command);
    }
  }
  if (!commands.empty()) {
    bool comspec_set = false;
    state.pc->env.Lookup("COMSPEC", &comspec_set);
    std::string why;
    if (!comspec_set) {
      SkipAll(state, commands, "COMSPEC is not set");
    } else if (!state.pc->command_interpreter) {
      SkipAll(state, commands, "the command interpreter cannot be started");
    } else if (!state.pc->command_interpreter->RunCommands(state.pc->dos, commands, why)) {
      SkipAll(state, commands, "the command interpreter cannot be started (" + why + ")");
    } else {
      for (const std::string& command : commands)
        state.pc->Log("SHELL: handed to the command interpreter: " + command);
      if (!why.empty()) state.pc->Log("SHELL: " + why);
    }
  }

  engine::InstallSystemHandlers(state);
  state.pc->screen.ClearScreen();
  state.pc->screen.HideCursor();
  ui::RestoreRect(state, 1, 1, 80, 25, saved);
  // The line that ended the block: empty lines after the last data line belong to it.
  int ended_at = block.last_line + 1;
  const int line_count = static_cast<int>(state.InstallScript.size());
  while (ended_at <= line_count && state.InstallScript[ended_at - 1].empty()) ++ended_at;
  state.CurrentLine = static_cast<int16_t>(ended_at - 1);
}

void HandleRun(State& state) {
  std::string p = state.ArgList[0];
  SubstitutePlaceholders(state, p);
  engine::MakeSearchPattern(state, p);
  const int k = std::max(engine::DirPartLength(p), 0);
  const size_t colon = p.find(':');
  const int c = colon == std::string::npos ? 0 : static_cast<int>(colon) + 1;
  // Not folded: a small letter gives a drive number out of range, and the drive stays.
  if (c != 0) engine::SelectDrive(state, static_cast<uint8_t>(p[0]) - 65);
  if (k > c) {
    std::string dir = p.substr(static_cast<size_t>(c), static_cast<size_t>(k - c - 1));
    if (dir.empty()) dir = "\\";
    engine::ChangeDir(state, dir);
  }

  std::string name = p.substr(static_cast<size_t>(k));
  // The buffer keeps one slot free, and the CR needs one of the 15 others.
  constexpr size_t kMaxName = platform::TypeAheadBuffer::kSlots - 2;
  if (name.size() > kMaxName) {
    state.pc->Log("RUN: " + name + " does not fit the type-ahead buffer; cut to " +
                  name.substr(0, kMaxName));
    name.resize(kMaxName);
  }
  const std::string keystrokes = name + kCr;
  platform::TypeAheadBuffer& queue = state.pc->type_ahead;
  queue.slots.fill(0);
  for (size_t i = 0; i < keystrokes.size(); ++i) {
    queue.slots[i] = static_cast<uint8_t>(keystrokes[i]);  // scan code 0
  }
  queue.head = 0;
  queue.tail = static_cast<int>(keystrokes.size());
  state.pc->Log("RUN: queued " + name + " for the command interpreter");
  state.pc->screen.ClearScreen();
  engine::QuitInstaller(state);
}

void HandleReboot(State& state) {
  // Nothing of the screen is cleared or restored: the run just stops, as the machine would.
  state.pc->Log("REBOOT: the installation asked for a restart of the computer");
  state.pc->reboot_requested = true;
  // The host process goes on: no installer handler may outlive the run.
  engine::RestoreSystemHandlers(state);
  throw engine::ProgramEnded{0};
}

}  // namespace actions
