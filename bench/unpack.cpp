// UNPACK of generated distributions (2,000 files of 100 KB in 20 directories; 20,000 files of
// 1 KB in 200 directories; word-like text), run headlessly by filrun, against `tar -x` of the
// same files (stored entries) and `filpack extract` of the same container (compressed
// entries), in the same run. The runs take turns, three times each, and the better time counts;
// every result is checked against the tree byte for byte, and filrun's peak memory is taken
// from the kernel. filrun runs as users run it, with its undo record, and without one
// (`--no-undo-record`), which shows what the record costs. Targets: stored <= 1.3 x tar,
// compressed <= 1.3 x filpack extract, peak memory < 32 MB.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tree_bench.h"

using namespace tree_bench;

namespace {

// One shape's rows; false when a run failed or its result differs.
bool Measure(const fs::path& work, const Shape& shape, long& peak_kb) {
  const fs::path tree = work / "tree";
  const fs::path installer = work / "a";
  fs::remove_all(work);
  fs::create_directories(installer);
  MakeTree(tree, shape);
  const std::string filpack = FILPACK_BINARY;
  if (!Run(filpack + " create -o " + installer.string() + " STORED.PAK " + tree.string()) ||
      !Run(filpack + " create -z --fast -o " + installer.string() + " PACKED.PAK " +
           tree.string()) ||
      !Run("tar -cf " + (work / "tree.tar").string() + " -C " + tree.string() + " .")) {
    std::fprintf(stderr, "could not build the distribution\n");
    return false;
  }
  std::ofstream(installer / "STORED.FIL", std::ios::binary)
      << "UNPACK STORED.PAK 0 0 31 0 0 31\r\nEND\r\n";
  std::ofstream(installer / "PACKED.FIL", std::ios::binary)
      << "UNPACK PACKED.PAK 0 0 31 0 0 31\r\nEND\r\n";
  Run("cat " + installer.string() + "/*.PAK " + (work / "tree.tar").string() + " > /dev/null");

  // The runs take turns in every round, so each meets the same machine.
  const fs::path c = work / "c";
  const fs::path x = work / "x";
  const fs::path e = work / "e";
  const std::string filrun = std::string(FILRUN_BINARY) + " --headless --drive C=" + c.string();
  const std::string quiet = " > /dev/null 2>&1";
  const std::string stored_fil = " " + (installer / "STORED.FIL").string() + quiet;
  const std::string packed_fil = " " + (installer / "PACKED.FIL").string() + quiet;
  const std::string no_record = " --no-undo-record";
  double tar = 1e9, stored = 1e9, extract = 1e9, packed = 1e9;
  double stored_bare = 1e9, packed_bare = 1e9;  // without the undo record
  for (int round = 0; round < kRounds; ++round) {
    if (!TimedRound("tar -x", "tar -xf " + (work / "tree.tar").string() + " -C " + x.string(), x, x,
                    tree, tar) ||
        !TimedRound("UNPACK of stored entries", filrun + stored_fil, c, c, tree, stored,
                    &peak_kb) ||
        !TimedRound(
            "filpack extract",
            filpack + " extract -q -d " + e.string() + " " + (installer / "PACKED.PAK").string(), e,
            e, tree, extract) ||
        !TimedRound("UNPACK of compressed entries", filrun + packed_fil, c, c, tree, packed,
                    &peak_kb) ||
        !TimedRound("UNPACK of stored entries, no undo record", filrun + no_record + stored_fil, c,
                    c, tree, stored_bare) ||
        !TimedRound("UNPACK of compressed entries, no undo record",
                    filrun + no_record + packed_fil, c, c, tree, packed_bare)) {
      return false;
    }
  }
  std::printf(
      "UNPACK stored, %s (%.0f MB): filrun %.3f s, without undo record %.3f s; tar -x %.3f s; "
      "ratio %.2f, without undo record %.2f (target <= 1.3)\n",
      shape.label, shape.Megabytes(), stored, stored_bare, tar, stored / tar, stored_bare / tar);
  std::printf(
      "UNPACK compressed, %s: filrun %.3f s, without undo record %.3f s; filpack extract %.3f s; "
      "ratio %.2f, without undo record %.2f (target <= 1.3)\n",
      shape.label, packed, packed_bare, extract, packed / extract, packed_bare / extract);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main() {
  const fs::path work =
      fs::temp_directory_path() / ("filrun-bench-unpack-" + std::to_string(getpid()));
  long peak_kb = 0;
  bool ok = true;
  for (const Shape& shape : kShapes) ok = ok && Measure(work, shape, peak_kb);
  fs::remove_all(work);
  if (!ok) return 1;
  std::printf("filrun peak memory %.1f MB (target < 32)\n", peak_kb / 1024.0);
  return 0;
}
