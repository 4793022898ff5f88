// COPY of a generated tree of 2,000 files and 200 MB (20 directories of 100 files of 100,000 bytes),
// run headlessly by filrun from a script of MD and COPY lines, against `cp -r` of the same
// tree in the same run. Each side runs twice after a warm-up read and the better time counts;
// the copied tree is checked byte for byte. Prints the figures; the target ratio is <= 1.5.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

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

bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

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

  double best_cp = 1e9, best_filrun = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all(work / "cp");
    double start = NowSeconds();
    if (!Run("cp -r " + src + " " + (work / "cp").string())) return 1;
    best_cp = std::min(best_cp, NowSeconds() - start);

    fs::remove_all(work / "c");
    fs::create_directories(work / "c");
    start = NowSeconds();
    if (!Run(std::string(FILRUN_BINARY) + " --headless --drive C=" + (work / "c").string() + " " +
             (installer / "INSTALL.FIL").string() + " > /dev/null")) {
      std::fprintf(stderr, "filrun failed\n");
      return 1;
    }
    best_filrun = std::min(best_filrun, NowSeconds() - start);
  }

  int files = 0;
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < kFilesPerDirectory; ++f) {
      const std::string rel = Name("D", d) + "/" + Name("F", f) + ".DAT";
      if (ReadAll(work / "c" / "T" / rel) != ReadAll(installer / "SRC" / rel)) {
        std::fprintf(stderr, "copied tree differs at %s\n", rel.c_str());
        return 1;
      }
      ++files;
    }
  }
  fs::remove_all(work);

  const double mb = static_cast<double>(files) * kFileBytes / 1e6;
  std::printf(
      "COPY of %d files, %.0f MB: filrun %.3f s, cp -r %.3f s, ratio %.2f (target <= 1.5)\n", files,
      mb, best_filrun, best_cp, best_filrun / best_cp);
  return 0;
}
