// DOSBox as the command interpreter: one DOSBox run per block of commands, with the PC's
// drives mounted under their own letters (diskette drives as floppies, the diskette that is
// in the drive), the same current drive and directory, and a configuration written for the
// run into a private temporary directory that is removed afterwards. Nothing else of the
// host is mounted but a folder of that directory, where a block of commands writes the drive
// and directories it ended in, so that the PC goes on from there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/command_interpreter.h"
#include "platform/dos.h"

namespace platform {

inline constexpr char kDosboxProgram[] = "dosbox";

struct DosboxSettings {
  bool headless = false;      // no window (SDL's dummy video), and an EXIT after RUN's program
  int64_t time_limit_ms = 0;  // a run that takes longer is ended; 0: no limit
};

// The [autoexec] lines that mount the drives and go to the current drive and directory; false
// with `why` when a drive's host directory cannot be written into a DOSBox command.
bool DosboxMountLines(Dos& dos, std::vector<std::string>& lines, std::string& why);

class DosboxInterpreter : public CommandInterpreter {
 public:
  DosboxInterpreter(ChildRunner& runner, DosboxSettings settings)
      : runner_(runner), settings_(settings) {}

  bool RunCommands(Dos& dos, const std::vector<std::string>& commands, std::string& why) override;
  // What the DOS prompt does with a name typed at it: starts the program from the current
  // drive and directory. The interactive DOSBox stays at its prompt afterwards.
  bool StartProgram(Dos& dos, const std::string& program, std::string& why);

 private:
  // report_back: the run ends with an EXIT, and the drive and directories it ended in become
  // the PC's.
  bool RunWith(Dos& dos, const std::vector<std::string>& tail, bool report_back, std::string& why);

  ChildRunner& runner_;
  DosboxSettings settings_;
};

}  // namespace platform
