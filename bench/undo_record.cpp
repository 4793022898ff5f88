// What the undo record costs an installation: UNPACK of the benchmark tree (2,000 files,
// 200 MB, into an empty drive, stored and compressed entries) and of 20,000 files of 1 KB in 200
// directories (stored, where the record's cost per file shows) run headlessly by filrun with the
// record and with --no-undo-record, in the same run. The runs take turns (each first in every
// other round), seven rounds each, and the better time counts; every result is checked against the
// tree, and each record must hold no copy (there was nothing to lose) and a line for every place
// the run made, ended. Target: the record adds at most 10 % to the big files.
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

// The record of the last run with it: only its manifest, no copy, what the run made before it
// each in a line, and its end.
bool OnlyManifest(const fs::path& records, int places) {
  int records_seen = 0;
  for (const auto& record : fs::directory_iterator(records)) {
    ++records_seen;
    for (const auto& file : fs::directory_iterator(record.path())) {
      if (file.path().filename() != "manifest") {
        std::fprintf(stderr, "the record holds %s\n", file.path().c_str());
        return false;
      }
    }
    std::ifstream manifest(record.path() / "manifest");
    int absent = 0, finals = 0;
    bool ended = false;
    for (std::string line; std::getline(manifest, line);) {
      absent += line.rfind("prior ", 0) == 0 && line.size() > 7 &&
                line.compare(line.size() - 7, 7, " absent") == 0;
      finals += line.rfind("final ", 0) == 0;
      ended = line.rfind("ended ", 0) == 0;
    }
    if (absent != places || finals != places || !ended) {
      std::fprintf(stderr, "the record names %d of %d places made, %d left, %s\n", absent, places,
                   finals, ended ? "ended" : "not ended");
      return false;
    }
  }
  return records_seen > 0;
}

}  // namespace

int main() {
  const fs::path work =
      fs::temp_directory_path() / ("filrun-bench-undo-" + std::to_string(getpid()));
  const fs::path tree = work / "tree";
  const fs::path small_tree = work / "small";
  const fs::path installer = work / "a";
  const fs::path state = work / "state";
  fs::create_directories(installer);
  WriteTree(tree);
  const Shape& small = kShapes[1];
  MakeTree(small_tree, small);
  const std::string filpack = FILPACK_BINARY;
  if (!Run(filpack + " create -o " + installer.string() + " STORED.PAK " + tree.string()) ||
      !Run(filpack + " create -z --fast -o " + installer.string() + " PACKED.PAK " +
           tree.string()) ||
      !Run(filpack + " create -o " + installer.string() + " SMALL.PAK " + small_tree.string())) {
    std::fprintf(stderr, "could not build the distribution\n");
    return 1;
  }
  for (const char* name : {"STORED", "PACKED", "SMALL"}) {
    std::ofstream(installer / (std::string(name) + ".FIL"), std::ios::binary)
        << "UNPACK " << name << ".PAK 0 0 31 0 0 31\r\nEND\r\n";
  }

  const fs::path c = work / "c";
  const std::string filrun = "env XDG_STATE_HOME=" + state.string() + " " + FILRUN_BINARY +
                             " --headless --drive C=" + c.string() + " ";
  struct Case {
    const char* what;
    std::string script;
    fs::path tree;
    int directories, files;
    double without = 1e9, with = 1e9;
  };
  const int files = kDirectories * kFilesPerDirectory;
  Case cases[] = {{"stored", (installer / "STORED.FIL").string(), tree, kDirectories, files},
                  {"compressed", (installer / "PACKED.FIL").string(), tree, kDirectories, files},
                  {"stored, 1 KB each", (installer / "SMALL.FIL").string(), small_tree,
                   small.directories, small.Files()}};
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
                                     filrun + k.script + " > /dev/null 2>&1", c, c, k.tree, k.with)
                        : TimedRound("UNPACK without the record",
                                     filrun + "--no-undo-record " + k.script + " > /dev/null 2>&1",
                                     c, c, k.tree, k.without);
        if (!ok) return 1;
      }
      if (!OnlyManifest(state / "filrun" / "undo", k.directories + k.files)) return 1;
    }
  }
  fs::remove_all(work);
  for (const Case& k : cases) {
    std::printf(
        "UNPACK of %d files, %s: without the record %.3f s, with it %.3f s, ratio %.3f, "
        "%.1f us a file%s\n",
        k.files, k.what, k.without, k.with, k.with / k.without,
        (k.with - k.without) * 1e6 / k.files, k.files == files ? " (target <= 1.10)" : "");
  }
  return 0;
}
