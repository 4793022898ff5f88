// What the whole-run benchmarks over a generated tree share: the tree's shape, a clock, names,
// running a command (with the peak memory of the program it becomes) and comparing two trees.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace tree_bench {

namespace fs = std::filesystem;

// The trees the whole-run benchmarks install: few big files, and many small ones in many
// directories (where the cost per file, not per byte, counts).
struct Shape {
  const char* label;
  int directories;
  int files_per_directory;
  size_t file_bytes;
  int Files() const { return directories * files_per_directory; }
  double Megabytes() const { return Files() * static_cast<double>(file_bytes) / 1e6; }
};
inline constexpr Shape kShapes[] = {{"2,000 x 100 KB in 20 directories", 20, 100, 100 * 1000},
                                    {"20,000 x 1 KB in 200 directories", 200, 100, 1000}};
inline constexpr int kRounds = 3;
// The first tree's shape, for the benchmarks that take only it.
inline constexpr int kDirectories = kShapes[0].directories;
inline constexpr int kFilesPerDirectory = kShapes[0].files_per_directory;
inline constexpr size_t kFileBytes = kShapes[0].file_bytes;

inline double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline std::string Name(const char* prefix, int number) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%04d", prefix, number);
  return buffer;
}

// Word-like text, different in every file, so that it compresses about as text does.
inline void WordText(uint32_t seed, size_t bytes, std::string& out) {
  static const char* const kWords[] = {"the ",   "level ", "of ",     "dungeon ", "door ",
                                       "key ",   "and ",   "map\r\n", "player ",  "score ",
                                       "sound ", "a ",     "to ",     "monster ", "gold "};
  out.clear();
  while (out.size() < bytes) {
    seed = seed * 1103515245u + 12345u;
    out += kWords[(seed >> 16) % 15];
  }
  out.resize(bytes);
}

// The shape's tree under `root`: directories D0000.., files F0000.DAT.. of word-like text.
inline void MakeTree(const fs::path& root, const Shape& shape) {
  std::string bytes;
  for (int d = 0; d < shape.directories; ++d) {
    fs::create_directories(root / Name("D", d));
    for (int f = 0; f < shape.files_per_directory; ++f) {
      WordText(static_cast<uint32_t>(d * shape.files_per_directory + f + 1), shape.file_bytes,
               bytes);
      std::FILE* out = std::fopen((root / Name("D", d) / (Name("F", f) + ".DAT")).c_str(), "wb");
      if (!out) continue;
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
  }
}

// Runs a shell command; true when it exits 0. `peak_kb` takes the larger of itself and the
// peak resident size of the program the shell becomes.
inline bool Run(const std::string& command, long* peak_kb = nullptr) {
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

inline bool SameTree(const fs::path& a, const fs::path& b) {
  return Run("diff -r " + a.string() + " " + b.string() + " > /dev/null");
}

// One timed run of `command` into the emptied directory `fresh` (holding a copy of `before`,
// untimed, when given), after which the tree `result` must equal `expected`; `best` keeps the
// best time of the rounds. False, with a message, when the command fails or its result differs.
inline bool TimedRound(const char* what, const std::string& command, const fs::path& fresh,
                       const fs::path& result, const fs::path& expected, double& best,
                       long* peak_kb = nullptr, const fs::path& before = {}) {
  fs::remove_all(fresh);
  fs::create_directories(fresh);
  if (!before.empty() && !Run("cp -a " + before.string() + "/. " + fresh.string())) {
    std::fprintf(stderr, "%s: cannot lay down %s\n", what, before.c_str());
    return false;
  }
  const double start = NowSeconds();
  if (!Run(command, peak_kb)) {
    std::fprintf(stderr, "%s failed: %s\n", what, command.c_str());
    return false;
  }
  best = std::min(best, NowSeconds() - start);
  if (!SameTree(expected, result)) {
    std::fprintf(stderr, "%s: the result differs from the tree\n", what);
    return false;
  }
  return true;
}

}  // namespace tree_bench
