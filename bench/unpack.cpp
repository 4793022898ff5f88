// UNPACK of a generated distribution of 2,000 files and 200 MB (20 directories of 100 files of
// 100,000 bytes of word-like text), run headlessly by filrun, against `tar -x` of the same
// files (stored entries) and `filpack extract` of the same container (compressed entries), in
// the same run. Each side runs twice and the better time counts; the installed trees are
// checked byte for byte, and filrun's peak memory is taken from the kernel. Targets: stored
// <= 1.5 x tar, compressed <= 1.3 x filpack extract, peak memory < 32 MB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kDirectories = 20;
constexpr int kFilesPerDirectory = 100;
constexpr size_t kFileBytes = 100 * 1000;
constexpr int kRounds = 2;

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Name(const char* prefix, int number) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%04d", prefix, number);
  return buffer;
}

// Runs a shell command; its peak resident size in KB (of the program the shell becomes).
bool Run(const std::string& command, long* peak_kb = nullptr) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  if (peak_kb) *peak_kb = std::max(*peak_kb, usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Timed(const std::string& command, const fs::path& fresh, long* peak_kb = nullptr) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all(fresh);
    fs::create_directories(fresh);
    const double start = NowSeconds();
    if (!Run(command, peak_kb)) {
      std::fprintf(stderr, "failed: %s\n", command.c_str());
      std::exit(1);
    }
    best = std::min(best, NowSeconds() - start);
  }
  return best;
}

bool SameTree(const fs::path& a, const fs::path& b) {
  return Run("diff -r " + a.string() + " " + b.string() + " > /dev/null");
}

}  // namespace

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

  long peak_kb = 0;
  const fs::path c = work / "c";
  const std::string filrun =
      std::string(FILRUN_BINARY) + " --headless --drive C=" + c.string() + " ";
  const double tar =
      Timed("tar -xf " + (work / "tree.tar").string() + " -C " + (work / "x").string(), work / "x");
  const double stored =
      Timed(filrun + (installer / "STORED.FIL").string() + " > /dev/null", c, &peak_kb);
  if (!SameTree(tree, c)) {
    std::fprintf(stderr, "UNPACK of stored entries differs\n");
    return 1;
  }
  const double extract = Timed(filpack + " extract -q -d " + (work / "e").string() + " " +
                                   (installer / "PACKED.PAK").string(),
                               work / "e");
  const double packed =
      Timed(filrun + (installer / "PACKED.FIL").string() + " > /dev/null", c, &peak_kb);
  if (!SameTree(tree, c) || !SameTree(tree, work / "e")) {
    std::fprintf(stderr, "UNPACK or filpack extract of compressed entries differs\n");
    return 1;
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
