// COPY of a generated tree of 2,000 files and 200 MB (20 directories of 100 files of 100,000
// bytes), run headlessly by filrun from a script of MD and COPY lines, against `cp -r` of the same
// tree in the same run. The sides take turns, twice each after a warm-up read, and the better
// time counts; both copies are checked against the tree after every round. Prints the figures; the
// target ratio is <= 1.5.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tree_bench.h"

using namespace tree_bench;

int main() {
  const fs::path work =
      fs::temp_directory_path() / ("filrun-bench-copy-" + std::to_string(getpid()));
  const fs::path installer = work / "a";
  fs::create_directories(installer / "SRC");

  // Contents differ per file, so a copy that mixes files up is caught.
  std::string script;
  std::string bytes(kFileBytes, '\0');
  for (int d = 0; d < kDirectories; ++d) {
    const std::string dir = Name("D", d);
    fs::create_directories(installer / "SRC" / dir);
    script += "MD C:\\T\\" + dir + "\r\nCOPY ~0\\SRC\\" + dir + " C:\\T\\" + dir + " 0 0 31\r\n";
    for (int f = 0; f < kFilesPerDirectory; ++f) {
      uint32_t seed = static_cast<uint32_t>(d * kFilesPerDirectory + f + 1);
      for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
      }
      std::ofstream(installer / "SRC" / dir / (Name("F", f) + ".DAT"), std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  std::ofstream(installer / "INSTALL.FIL", std::ios::binary) << "MD C:\\T\r\n"
                                                             << script << "END\r\n";

  const std::string src = (installer / "SRC").string();
  Run("cat " + src + "/*/* > /dev/null");  // the same warm page cache for both sides

  // Interleaved rounds, so both sides meet the same machine; both results are checked.
  double best_cp = 1e9, best_filrun = 1e9;
  const fs::path cp = work / "cp";
  const fs::path c = work / "c";
  const std::string filrun = std::string(FILRUN_BINARY) + " --headless --drive C=" + c.string() +
                             " " + (installer / "INSTALL.FIL").string() + " > /dev/null";
  for (int round = 0; round < kRounds; ++round) {
    if (!TimedRound("cp -r", "cp -r " + src + "/. " + cp.string(), cp, cp, src, best_cp) ||
        !TimedRound("filrun", filrun, c, c / "T", src, best_filrun)) {
      return 1;
    }
  }
  const int files = kDirectories * kFilesPerDirectory;
  fs::remove_all(work);

  const double mb = static_cast<double>(files) * kFileBytes / 1e6;
  std::printf(
      "COPY of %d files, %.0f MB: filrun %.3f s, cp -r %.3f s, ratio %.2f (target <= 1.5)\n", files,
      mb, best_filrun, best_cp, best_filrun / best_cp);
  return 0;
}
