// What the undo record costs an installation: UNPACK of the benchmark tree (2,000 files,
// 200 MB, into an empty drive, stored and compressed entries) run headlessly by filrun with the
// record and with --no-undo-record, in the same run. The runs take turns (each first in every
// other round), seven rounds each, and the better time counts; every result is checked against the
// tree, and each record must hold no copy (there was nothing to lose). Target: the record adds at
// most 10 %.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tree_bench.h"

using namespace tree_bench;

namespace {

// Files of pseudo-random letters and line ends: each different, compressible as text is.
void WriteTree(const fs::path& tree) {
  std::string bytes(kFileBytes, ' ');
  uint32_t seed = 1;
  for (int d = 0; d < kDirectories; ++d) {
    fs::create_directories(tree / Name("D", d));
    for (int f = 0; f < kFilesPerDirectory; ++f) {
      for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t pick = (seed >> 16) % 28;
        c = pick == 26 ? ' ' : pick == 27 ? '\n' : static_cast<char>('a' + pick);
      }
      std::ofstream(tree / Name("D", d) / (Name("F", f) + ".DAT"), std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
}

// The record of the last run with it: only its manifest, no copy.
bool OnlyManifest(const fs::path& records) {
  int records_seen = 0;
  for (const auto& record : fs::directory_iterator(records)) {
    ++records_seen;
    for (const auto& file : fs::directory_iterator(record.path())) {
      if (file.path().filename() != "manifest") {
        std::fprintf(stderr, "the record holds %s\n", file.path().c_str());
        return false;
      }
    }
  }
  return records_seen > 0;
}

}  // namespace

int main() {
  const fs::path work =
      fs::temp_directory_path() / ("filrun-bench-undo-" + std::to_string(getpid()));
  const fs::path tree = work / "tree";
  const fs::path installer = work / "a";
  const fs::path state = work / "state";
  fs::create_directories(installer);
  WriteTree(tree);
  const std::string filpack = FILPACK_BINARY;
  if (!Run(filpack + " create -o " + installer.string() + " STORED.PAK " + tree.string()) ||
      !Run(filpack + " create -z --fast -o " + installer.string() + " PACKED.PAK " +
           tree.string())) {
    std::fprintf(stderr, "could not build the distribution\n");
    return 1;
  }
  std::ofstream(installer / "STORED.FIL", std::ios::binary)
      << "UNPACK STORED.PAK 0 0 31 0 0 31\r\nEND\r\n";
  std::ofstream(installer / "PACKED.FIL", std::ios::binary)
      << "UNPACK PACKED.PAK 0 0 31 0 0 31\r\nEND\r\n";

  const fs::path c = work / "c";
  const std::string filrun = "env XDG_STATE_HOME=" + state.string() + " " + FILRUN_BINARY +
                             " --headless --drive C=" + c.string() + " ";
  struct Case {
    const char* what;
    std::string script;
    double without = 1e9, with = 1e9;
  };
  Case cases[] = {{"stored", (installer / "STORED.FIL").string()},
                  {"compressed", (installer / "PACKED.FIL").string()}};
  constexpr int kUndoRounds = 7;
  for (int round = 0; round < kUndoRounds; ++round) {
    for (Case& k : cases) {
      fs::remove_all(state);
      // Each goes first in every other round, so that neither always meets what the other
      // left the file system to do.
      for (int turn = 0; turn < 2; ++turn) {
        const bool with_record = (turn + round) % 2 == 1;
        const bool ok =
            with_record ? TimedRound("UNPACK with the record",
                                     filrun + k.script + " > /dev/null 2>&1", c, c, tree, k.with)
                        : TimedRound("UNPACK without the record",
                                     filrun + "--no-undo-record " + k.script + " > /dev/null 2>&1",
                                     c, c, tree, k.without);
        if (!ok) return 1;
      }
      if (!OnlyManifest(state / "filrun" / "undo")) return 1;
    }
  }
  fs::remove_all(work);
  for (const Case& k : cases) {
    std::printf(
        "UNPACK of %d files, %s: without the record %.3f s, with it %.3f s, ratio %.3f "
        "(target <= 1.10)\n",
        kDirectories * kFilesPerDirectory, k.what, k.without, k.with, k.with / k.without);
  }
  return 0;
}
