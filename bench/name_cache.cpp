// The cost per installed file as directories grow: UNPACK (stored entries, run headlessly by
// filrun) of N small files into one directory that UNPACK creates and into one that is there
// already, N = 1,000, 10,000 and 100,000; 1,000 files into a directory that holds 16,000; and
// 20,000 files in 200 directories. Each against `tar -x` of the same files into the same
// state, in the same run, taking turns, the better of two rounds; every result is checked
// against the expected tree. Prints files per second and the ratio to tar: the cost per file
// should stay flat as N grows.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tree_bench.h"

using namespace tree_bench;

namespace {

struct Case {
  std::string label;
  int files;            // installed
  bool existing;        // the directory is there before the run
  int already = 0;      // files it holds then
  int directories = 1;  // the files spread over this many
};

void WriteFiles(const fs::path& dir, const char* prefix, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%06d.DAT", prefix, i);
    std::ofstream(dir / name, std::ios::binary) << name << "\r\n";
  }
}

bool Measure(const fs::path& work, const Case& c) {
  fs::remove_all(work);
  const fs::path tree = work / "tree";      // what is packed
  const fs::path before = work / "before";  // the drive before the run
  const fs::path expected = work / "expected";
  const fs::path installer = work / "a";
  fs::create_directories(installer);
  const int per_directory = c.files / c.directories;
  for (int d = 0; d < c.directories; ++d) {
    const std::string dir = c.directories == 1 ? std::string("NEW") : Name("D", d);
    WriteFiles(tree / dir, "F", per_directory);
    if (c.existing) WriteFiles(before / dir, "E", c.already);
  }
  if (!c.existing) fs::create_directories(before);
  if (!Run("cp -a " + before.string() + "/. " + expected.string()) ||
      !Run("cp -a " + tree.string() + "/. " + expected.string())) {
    return false;
  }
  const std::string filpack = FILPACK_BINARY;
  if (!Run(filpack + " create -o " + installer.string() + " S.PAK " + tree.string() +
           " > /dev/null") ||
      !Run("tar -cf " + (work / "tree.tar").string() + " -C " + tree.string() + " .")) {
    std::fprintf(stderr, "could not build the distribution\n");
    return false;
  }
  std::ofstream(installer / "S.FIL", std::ios::binary) << "UNPACK S.PAK 0 0 31 0 0 31\r\nEND\r\n";

  const fs::path drive = work / "c";
  const std::string filrun = std::string(FILRUN_BINARY) +
                             " --headless --drive C=" + drive.string() + " " +
                             (installer / "S.FIL").string() + " > /dev/null 2>&1";
  const std::string tar = "tar -xf " + (work / "tree.tar").string() + " -C " + drive.string();
  double best_tar = 1e9, best_filrun = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    if (!TimedRound("tar -x", tar, drive, drive, expected, best_tar, nullptr, before) ||
        !TimedRound("UNPACK", filrun, drive, drive, expected, best_filrun, nullptr, before)) {
      return false;
    }
  }
  std::printf("%-44s filrun %8.0f files/s (%6.1f us/file), tar -x %8.0f files/s, ratio %.2f\n",
              c.label.c_str(), c.files / best_filrun, best_filrun * 1e6 / c.files,
              c.files / best_tar, best_filrun / best_tar);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main() {
  const fs::path work =
      fs::temp_directory_path() / ("filrun-bench-names-" + std::to_string(getpid()));
  const Case cases[] = {
      {"1,000 files into a new directory", 1000, false},
      {"10,000 files into a new directory", 10000, false},
      {"100,000 files into a new directory", 100000, false},
      {"1,000 files into an existing directory", 1000, true},
      {"10,000 files into an existing directory", 10000, true},
      {"100,000 files into an existing directory", 100000, true},
      {"1,000 files into a directory of 16,000", 1000, true, 16000},
      {"20,000 files in 200 new directories", 20000, false, 0, 200},
  };
  bool ok = true;
  for (const Case& c : cases) ok = ok && Measure(work, c);
  fs::remove_all(work);
  return ok ? 0 : 1;
}
