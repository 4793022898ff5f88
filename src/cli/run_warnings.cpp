#include "cli/run_warnings.h"

#include <iostream>
#include <optional>

#include "cli/host_names.h"
#include "platform/cp437.h"

namespace cli {

void RunWarnings::Say(const std::string& line) {
  if (headless_) {
    std::cerr << line;
  } else {
    held_ += line;
  }
}

bool RunWarnings::HostText(const std::string& dos_path, const std::string& finding) {
  pc_.Log("warning: " + dos_path + " " + finding);
  if (!warned_.insert(dos_path + " " + finding).second) return false;
  // The DOS name is what the script says; the host name is the file to fix.
  std::string where = platform::Cp437TextToUtf8(dos_path);
  if (std::optional<std::string> host_file = HostFileOf(pc_.dos, dos_path)) {
    where += " (" + *host_file + ")";
  }
  Say("filrun: warning: " + where + " " + platform::Cp437TextToUtf8(finding) + "\n");
  return strict_;
}

int RunWarnings::UnusedKeys(size_t unused, int status) {
  if (unused == 0) return status;
  std::cerr << "filrun: " << unused << (unused == 1 ? " key was" : " keys were") << " not used\n";
  // A run that failed otherwise keeps the status that says how.
  return strict_ && status == 0 ? kExitStrictWarning : status;
}

std::string RunWarnings::Report(int status) const {
  std::string report = held_;
  if (strict_ && status == kExitStrictWarning) {
    report += "filrun: exit status " + std::to_string(kExitStrictWarning) +
              ": --strict takes a warning for a failure\n";
  }
  return report;
}

}  // namespace cli
