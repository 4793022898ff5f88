// UNPACK of a generated distribution of 2,000 files and 200 MB (20 directories of 100 files of
// 100,000 bytes of word-like text), run headlessly by filrun, against `tar -x` of the same
// files (stored entries) and `filpack extract` of the same container (compressed entries), in
// the same run. The runs take turns, twice each, and the better time counts; every result is
// checked against the tree byte for byte, and filrun's peak memory is taken from the kernel.
// Targets: stored
// <= 1.5 x tar, compressed <= 1.3 x filpack extract, peak memory < 32 MB.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tree_bench.h"

using namespace tree_bench;

int main() {
  const fs::path work =
      fs::temp_directory_path() / ("filrun-bench-unpack-" + std::to_string(getpid()));
  const fs::path tree = work / "tree";
  const fs::path installer = work / "a";
  fs::create_directories(installer);

  // Word-like text, different in every file, so that it compresses about as text does.
  static const char* const kWords[] = {"the ",   "level ", "of ",     "dungeon ", "door ",
                                       "key ",   "and ",   "map\r\n", "player ",  "score ",
                                       "sound ", "a ",     "to ",     "monster ", "gold "};
  std::string bytes;
  for (int d = 0; d < kDirectories; ++d) {
    fs::create_directories(tree / Name("D", d));
    for (int f = 0; f < kFilesPerDirectory; ++f) {
      uint32_t seed = static_cast<uint32_t>(d * kFilesPerDirectory + f + 1);
      bytes.clear();
      while (bytes.size() < kFileBytes) {
        seed = seed * 1103515245u + 12345u;
        bytes += kWords[(seed >> 16) % 15];
      }
      bytes.resize(kFileBytes);
      std::ofstream(tree / Name("D", d) / (Name("F", f) + ".DAT"), std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  const std::string filpack = FILPACK_BINARY;
  if (!Run(filpack + " create -o " + installer.string() + " STORED.PAK " + tree.string()) ||
      !Run(filpack + " create -z --fast -o " + installer.string() + " PACKED.PAK " +
           tree.string()) ||
      !Run("tar -cf " + (work / "tree.tar").string() + " -C " + tree.string() + " .")) {
    std::fprintf(stderr, "could not build the distribution\n");
    return 1;
  }
  std::ofstream(installer / "STORED.FIL", std::ios::binary)
      << "UNPACK STORED.PAK 0 0 31 0 0 31\r\nEND\r\n";
  std::ofstream(installer / "PACKED.FIL", std::ios::binary)
      << "UNPACK PACKED.PAK 0 0 31 0 0 31\r\nEND\r\n";
  Run("cat " + installer.string() + "/*.PAK " + (work / "tree.tar").string() + " > /dev/null");

  // The four runs take turns in every round, so each meets the same machine; every result is
  // checked against the tree.
  long peak_kb = 0;
  const fs::path c = work / "c";
  const fs::path x = work / "x";
  const fs::path e = work / "e";
  const std::string filrun =
      std::string(FILRUN_BINARY) + " --headless --drive C=" + c.string() + " ";
  double tar = 1e9, stored = 1e9, extract = 1e9, packed = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    if (!TimedRound("tar -x", "tar -xf " + (work / "tree.tar").string() + " -C " + x.string(), x, x,
                    tree, tar) ||
        !TimedRound("UNPACK of stored entries",
                    filrun + (installer / "STORED.FIL").string() + " > /dev/null", c, c, tree,
                    stored, &peak_kb) ||
        !TimedRound(
            "filpack extract",
            filpack + " extract -q -d " + e.string() + " " + (installer / "PACKED.PAK").string(), e,
            e, tree, extract) ||
        !TimedRound("UNPACK of compressed entries",
                    filrun + (installer / "PACKED.FIL").string() + " > /dev/null", c, c, tree,
                    packed, &peak_kb)) {
      return 1;
    }
  }
  fs::remove_all(work);

  const double mb = kDirectories * kFilesPerDirectory * kFileBytes / 1e6;
  std::printf(
      "UNPACK of %d files, %.0f MB stored: filrun %.3f s, tar -x %.3f s, ratio %.2f "
      "(target <= 1.5)\n",
      kDirectories * kFilesPerDirectory, mb, stored, tar, stored / tar);
  std::printf(
      "UNPACK compressed: filrun %.3f s, filpack extract %.3f s, ratio %.2f "
      "(target <= 1.3)\n",
      packed, extract, packed / extract);
  std::printf("filrun peak memory %.1f MB (target < 32)\n", peak_kb / 1024.0);
  return 0;
}
