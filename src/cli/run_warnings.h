// What filrun warns about in a run (a script or boot file written with host conventions, keys
// the key script had left over) and --strict, under which a warning ends the run with its own
// exit status so that a caller cannot take a run that misread its input for a clean one.
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "platform/virtual_pc.h"

namespace cli {

// The exit status of a run that --strict ended at a warning.
inline constexpr int kExitStrictWarning = 6;

class RunWarnings {
 public:
  RunWarnings(bool strict, bool headless, const platform::VirtualPc& pc)
      : strict_(strict), headless_(headless), pc_(pc) {}

  // The file at `dos_path` has host conventions (`finding`): said once per file and finding,
  // however often it is read. True when the run must end here (--strict).
  bool HostText(const std::string& dos_path, const std::string& finding);
  // `unused` keys of the key script were never read; the run's exit status after that.
  int UnusedKeys(size_t unused, int status);
  // What a terminal run held back until the screen is given back, and the line that says
  // --strict made the exit status `status`; empty when there is nothing to say.
  std::string Report(int status) const;

 private:
  void Say(const std::string& line);

  bool strict_;
  bool headless_;
  const platform::VirtualPc& pc_;
  std::set<std::string> warned_;
  std::string held_;
};

}  // namespace cli
