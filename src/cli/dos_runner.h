// --dos-runner: which command interpreter the virtual PC gets, and what filrun does in its
// place once the installer has ended: start RUN's program (or say what would be started) and
// report REBOOT's restart, which a host process cannot carry out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/filrun_options.h"
#include "platform/child_process.h"
#include "platform/dosbox.h"
#include "platform/virtual_pc.h"

namespace cli {

class DosRunnerSetup {
 public:
  // Installs the PC's command interpreter.
  DosRunnerSetup(DosRunner runner, bool headless, platform::VirtualPc& pc);
  // The interpreter refers to this object's child runner.
  ~DosRunnerSetup() { pc_.command_interpreter.reset(); }
  DosRunnerSetup(const DosRunnerSetup&) = delete;
  DosRunnerSetup& operator=(const DosRunnerSetup&) = delete;

  // What goes to standard output after the run: REBOOT's message, or under none the program
  // that RUN left for the command interpreter and where it would start.
  std::string AfterRunOutput();
  // Starts RUN's program under DOSBox; called once the terminal is given back.
  void StartQueuedProgram();
  // One-line notices for standard error, each said once (also in the log).
  const std::vector<std::string>& notices() const { return notices_; }

 private:
  void Notice(const std::string& text);
  std::string QueuedProgram() const;

  platform::VirtualPc& pc_;
  platform::PosixChildRunner child_runner_;
  platform::DosboxInterpreter* dosbox_ = nullptr;
  bool dosbox_installed_ = false;
  class NoInterpreter;
  NoInterpreter* none_ = nullptr;
  std::vector<std::string> notices_;
};

}  // namespace cli
