// The command interpreter that COMSPEC names on a DOS machine. A Linux host has none of its
// own: the launcher installs one that runs the commands elsewhere (DOSBox), or none at all,
// and then every command is one the interpreter could not be started for.
#pragma once

#include <string>
#include <vector>

#include "platform/dos.h"

namespace platform {

class CommandInterpreter {
 public:
  virtual ~CommandInterpreter() = default;
  // Runs the commands in file order, each as "COMMAND /C command" does, on the PC's drives
  // from its current drive and directory, and waits until the last has ended. False when the
  // interpreter cannot be started; then none ran and `why` says what stood in the way.
  virtual bool RunCommands(Dos& dos, const std::vector<std::string>& commands,
                           std::string& why) = 0;
};

}  // namespace platform
