// COPY of generated trees (2,000 files of 100 KB in 20 directories; 20,000 files of 1 KB in 200
// directories), run headlessly by filrun from a script of MD and COPY lines, one COPY per
// directory, against `cp -r` of the same tree in the same run. The sides take turns, twice each
// after a warm-up read, and the better time counts; both copies are checked against the tree
// after every round. Prints the figures; the target ratio is <= 1.5.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tree_bench.h"

using namespace tree_bench;

namespace {

bool Measure(const fs::path& work, const Shape& shape) {
  const fs::path installer = work / "a";
  fs::remove_all(work);
  MakeTree(installer / "SRC", shape);
  // Into the drive's root, and no END: 200 directories take the script's 400 lines.
  std::string script;
  for (int d = 0; d < shape.directories; ++d) {
    const std::string dir = Name("D", d);
    script += "MD C:\\" + dir + "\r\nCOPY ~0\\SRC\\" + dir + " C:\\" + dir + " 0 0 31\r\n";
  }
  std::ofstream(installer / "INSTALL.FIL", std::ios::binary) << script;

  const std::string src = (installer / "SRC").string();
  Run("cat " + src + "/*/* > /dev/null");  // the same warm page cache for both sides

  double best_cp = 1e9, best_filrun = 1e9;
  const fs::path cp = work / "cp";
  const fs::path c = work / "c";
  const std::string filrun = std::string(FILRUN_BINARY) + " --headless --drive C=" + c.string() +
                             " " + (installer / "INSTALL.FIL").string() + " > /dev/null 2>&1";
  for (int round = 0; round < kRounds; ++round) {
    if (!TimedRound("cp -r", "cp -r " + src + "/. " + cp.string(), cp, cp, src, best_cp) ||
        !TimedRound("filrun", filrun, c, c, src, best_filrun)) {
      return false;
    }
  }
  std::printf("COPY, %s (%.0f MB): filrun %.3f s, cp -r %.3f s, ratio %.2f (target <= 1.5)\n",
              shape.label, shape.Megabytes(), best_filrun, best_cp, best_filrun / best_cp);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main() {
  const fs::path work =
      fs::temp_directory_path() / ("filrun-bench-copy-" + std::to_string(getpid()));
  bool ok = true;
  for (const Shape& shape : kShapes) ok = ok && Measure(work, shape);
  fs::remove_all(work);
  return ok ? 0 : 1;
}
