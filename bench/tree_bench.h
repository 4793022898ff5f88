// What the whole-run benchmarks over a generated tree share: the tree's shape, a clock, names,
// running a command (with the peak memory of the program it becomes) and comparing two trees.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace tree_bench {

namespace fs = std::filesystem;

// 2,000 files and 200 MB.
inline constexpr int kDirectories = 20;
inline constexpr int kFilesPerDirectory = 100;
inline constexpr size_t kFileBytes = 100 * 1000;
inline constexpr int kRounds = 2;

inline double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline std::string Name(const char* prefix, int number) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%04d", prefix, number);
  return buffer;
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

// One timed run of `command` into the emptied directory `fresh`, after which the tree `result`
// must equal `expected`; `best` keeps the best time of the rounds. False, with a message, when
// the command fails or its result differs.
inline bool TimedRound(const char* what, const std::string& command, const fs::path& fresh,
                       const fs::path& result, const fs::path& expected, double& best,
                       long* peak_kb = nullptr) {
  fs::remove_all(fresh);
  fs::create_directories(fresh);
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
