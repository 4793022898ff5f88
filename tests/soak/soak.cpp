// The demo installation many times in one process, as a CI box or a packager's loop runs it:
// whatever one run leaves behind (a descriptor, memory, a temporary file) shows as growth
// between an early run and the last one.
//
//   filrun_soak DIST DRIVE_C KEYS RUNS
//
// DIST holds the demo's DISK1 and DISK2, DRIVE_C the boot files C: starts with, KEYS the key
// script of one installation. Exit status 0 when every run installed the demo and nothing grew.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/launcher.h"

namespace fs = std::filesystem;

namespace {

struct Footprint {
  long descriptors = 0;
  long resident_kb = 0;
  long temporary_files = 0;
};

long CountEntries(const fs::path& dir) {
  long count = 0;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

Footprint Measure(const fs::path& temp_root) {
  Footprint footprint;
  footprint.descriptors = CountEntries("/proc/self/fd");
  std::ifstream statm("/proc/self/statm");
  long size_pages = 0, resident_pages = 0;
  statm >> size_pages >> resident_pages;
  footprint.resident_kb = resident_pages * (sysconf(_SC_PAGESIZE) / 1024);
  footprint.temporary_files = CountEntries(temp_root);
  return footprint;
}

// One installation on fresh drives; true when it ended well and the demo's files are there.
bool InstallOnce(const fs::path& dist, const fs::path& drive_c, const fs::path& keys,
                 const fs::path& work) {
  fs::remove_all(work);
  fs::create_directories(work / "c");
  fs::copy(dist / "DISK1", work / "DISK1", fs::copy_options::recursive);
  fs::copy(dist / "DISK2", work / "DISK2", fs::copy_options::recursive);
  fs::copy(drive_c, work / "c", fs::copy_options::recursive);
  const std::vector<std::string> args = {"--headless",
                                         "--drive",
                                         "C=" + (work / "c").string(),
                                         "--keys",
                                         keys.string(),
                                         "--log",
                                         (work / "log").string(),
                                         (work / "DISK1" / "INSTALL.FIL").string()};
  const int status = cli::RunFilrun(args);
  bool installed = false;
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    const std::string name = entry.path().filename().string();
    if (name == "NIGHTSKY.BAT") installed = true;
    // The installer's own temporaries (INSTALL.$$$, TEMP.$$$, the boot files' new copies).
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "$$$") == 0) {
      std::fprintf(stderr, "soak: %s left behind\n", entry.path().c_str());
      return false;
    }
  }
  if (status != 0 || !installed) {
    std::fprintf(stderr, "soak: a run ended with %d%s\n", status,
                 installed ? "" : " and installed nothing");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: filrun_soak DIST DRIVE_C KEYS RUNS\n");
    return 2;
  }
  const fs::path dist = argv[1], drive_c = argv[2], keys = argv[3];
  const int runs = std::atoi(argv[4]);
  if (runs < 2) {
    std::fprintf(stderr, "filrun_soak: RUNS must be at least 2\n");
    return 2;
  }
  // A private temporary folder, so that a file left there is ours to count.
  const fs::path temp_root =
      fs::temp_directory_path() / ("filrun-soak-" + std::to_string(getpid()));
  fs::create_directories(temp_root);
  setenv("TMPDIR", temp_root.c_str(), 1);
  const fs::path work = temp_root.parent_path() / ("filrun-soak-work-" + std::to_string(getpid()));
  // Each run's undo record goes with its work folder, never to the user's state directory.
  setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);

  // The first runs fill the allocator's pools and the C library's caches; growth is measured
  // from there.
  const int warm_up = runs < 10 ? 1 : runs / 10;
  Footprint early;
  for (int run = 1; run <= runs; ++run) {
    if (!InstallOnce(dist, drive_c, keys, work)) return 1;
    if (run == warm_up) early = Measure(temp_root);
  }
  fs::remove_all(work);
  const Footprint late = Measure(temp_root);
  std::printf(
      "soak: %d runs; after run %d and at the end: descriptors %ld / %ld, resident %ld / "
      "%ld KB, temporary files %ld / %ld\n",
      runs, warm_up, early.descriptors, late.descriptors, early.resident_kb, late.resident_kb,
      early.temporary_files, late.temporary_files);
  // Resident memory may move by a few pages as the allocator shuffles; a leak per run of even a
  // hundred bytes over a thousand runs is far more. The address sanitizer holds freed memory
  // back on purpose (and finds leaks itself at exit), so its builds count only the rest.
#if defined(__SANITIZE_ADDRESS__)
  const bool memory_flat = true;
#else
  const bool memory_flat = late.resident_kb <= early.resident_kb + 512;
#endif
  const bool flat = late.descriptors <= early.descriptors &&
                    late.temporary_files <= early.temporary_files && memory_flat;
  fs::remove_all(temp_root);
  if (!flat) std::fprintf(stderr, "soak: the footprint grew\n");
  return flat ? 0 : 1;
}
