// A whole run of a small script on a virtual PC over a temporary directory: what the run
// printed, how it ended and the state it left. The tests of every folder from the engine up
// run scripts with it, each with the commands of the folders it may reach.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/commands.h"
#include "engine/interpreter.h"
#include "engine/startup.h"
#include "engine/state.h"
#include "platform/dos.h"
#include "platform/headless.h"
#include "platform/host_drive_posix.h"
#include "unit/common/temp_dir.h"

namespace engine {

class ScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    pc_.dos.MapDisketteDrive('A', platform::MakeHostDrives({dir_.string()}), 0);
    pc_.dos.SelectDrive(0);
    pc_.standard_output = [this](std::string_view bytes) { output_.append(bytes); };
    pc_.display = std::make_unique<platform::NullDisplay>(nullptr);
    pc_.clock = std::make_unique<platform::VirtualClock>();
    pc_.keyboard = std::make_unique<platform::ScriptedKeyboard>(std::vector<int16_t>{});
    state_.pc = &pc_;
  }
  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // Lines joined with CR LF.
  static std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }
  // Runs INSTALL.FIL; returns what was printed on standard output.
  std::string Run(const std::string& script) {
    WriteFile("INSTALL.FIL", script);
    exit_code_ = RunInstaller(state_, handlers_, "A:\\INSTALL.EXE");
    return output_;
  }
  static std::string Fatal(const std::string& message) { return "\r\n" + message + "\r\n"; }

  test_common::TempDir temp_;
  std::filesystem::path dir_{temp_.path()};
  platform::VirtualPc pc_;
  State state_;
  std::string output_;
  int exit_code_ = -1;
  // The engine's own commands; a test of a higher folder binds its own lists as well.
  CommandHandlers handlers_ = BindHandlers({kCommandHandlers});
};

}  // namespace engine
