// Installing from a 1.44 MB diskette image against installing the same files from a folder:
// one container of 13 files (1.3 MB of word-like text, stored entries) UNPACKed by filrun
// headlessly, from DISK1/ and from DISK1.IMG (made by mkfs.fat, filled by mcopy), in the same
// run. The two take turns, twenty rounds each, and the best time of each counts; every result is
// checked against the tree byte for byte. Target: image <= 1.2 x folder.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tree_bench.h"

using namespace tree_bench;

int main() {
  const fs::path work =
      fs::temp_directory_path() / ("filrun-bench-images-" + std::to_string(getpid()));
  const fs::path tree = work / "tree";
  const fs::path folder = work / "DISK1";
  const fs::path image = work / "DISK1.IMG";
  fs::create_directories(tree / "GAME");
  fs::create_directories(folder);

  static const char* const kWords[] = {"the ", "level ", "of ",     "dungeon ", "door ",
                                       "key ", "and ",   "map\r\n", "player ",  "score "};
  std::string bytes;
  for (int f = 0; f < 13; ++f) {
    uint32_t seed = static_cast<uint32_t>(f + 1);
    bytes.clear();
    while (bytes.size() < 100000) {
      seed = seed * 1103515245u + 12345u;
      bytes += kWords[(seed >> 16) % 10];
    }
    bytes.resize(100000);
    std::ofstream(tree / "GAME" / (Name("F", f) + ".DAT"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::ofstream(folder / "INSTALL.FIL", std::ios::binary)
      << "UNPACK GAME.PAK 0 0 31 0 0 31\r\nEND\r\n";
  const std::string mtools = "env MTOOLS_SKIP_CHECK=1 ";
  if (!Run(std::string(FILPACK_BINARY) + " create -o " + folder.string() + " GAME.PAK " +
           tree.string() + " > /dev/null") ||
      !Run("mkfs.fat -C " + image.string() + " 1440 > /dev/null") ||
      !Run(mtools + "mcopy -i " + image.string() + " " + folder.string() + "/* ::")) {
    std::fprintf(stderr, "could not build the distribution (filpack, mkfs.fat, mcopy)\n");
    return 1;
  }

  const fs::path c = work / "c";
  const std::string filrun =
      std::string(FILRUN_BINARY) + " --headless --drive C=" + c.string() + " ";
  double from_folder = 1e9, from_image = 1e9;
  for (int round = 0; round < 20; ++round) {
    if (!TimedRound("install from the folder", filrun + folder.string() + " > /dev/null", c, c,
                    tree, from_folder) ||
        !TimedRound("install from the image", filrun + image.string() + " > /dev/null", c, c, tree,
                    from_image)) {
      return 1;
    }
  }
  fs::remove_all(work);
  std::printf(
      "install of 1.3 MB from a 1.44 MB image: %.4f s, from a folder: %.4f s, ratio %.2f "
      "(target <= 1.2)\n",
      from_image, from_folder, from_image / from_folder);
  return 0;
}
