// What a durable replacement costs: 2,000 files of 16 KiB each written as a temporary and
// renamed over an existing file (Dos::ReplaceFile, which syncs the new file and then the
// directory), against the same files written and renamed onto names that did not exist
// (nothing to lose, no sync), as an UNPACK over an earlier installation would against a first
// one. The two take turns, round by round, in the temporary directory or FILRUN_BENCH_DIR
// (a tmpfs has nothing to sync: point it at the disk you care about); every file is read back
// and checked.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host_drive_posix.h"

namespace {

constexpr int kFiles = 2000;
constexpr int kRounds = 5;
constexpr size_t kFileBytes = 16 * 1024;

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Name(int i, const char* ext) {
  char name[16];
  std::snprintf(name, sizeof name, "F%07d.%s", i, ext);
  return name;
}

// Writes every file as TEMP.$$$ and moves it to its name: over the old file (`replace`) or
// onto a fresh name. False when a step fails.
bool Install(platform::Dos& dos, const std::string& ext, const std::vector<char>& bytes) {
  for (int i = 0; i < kFiles; ++i) {
    int handle = -1;
    if (dos.CreateNew("C:\\TEMP.$$$", 0, handle) != 0) return false;
    uint32_t done = 0;
    int e = dos.Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), done);
    if (dos.Close(handle) != 0 || e != 0 || done != bytes.size()) return false;
    if (dos.ReplaceFile("C:\\TEMP.$$$", "C:\\" + Name(i, ext.c_str())) != 0) return false;
  }
  return true;
}

bool Check(const std::filesystem::path& dir, const std::string& ext,
           const std::vector<char>& bytes) {
  for (int i = 0; i < kFiles; ++i) {
    std::ifstream in(dir / Name(i, ext.c_str()), std::ios::binary);
    std::vector<char> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (got != bytes) return false;
  }
  return true;
}

}  // namespace

int main() {
  const char* base = std::getenv("FILRUN_BENCH_DIR");
  std::string tmpl =
      ((base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
       "filrun-bench-XXXXXX")
          .string();
  if (!mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path dir = tmpl;
  platform::Dos dos;
  dos.MapFixedDisk('C', platform::MakeHostDrive(dir));

  std::vector<char> bytes(kFileBytes);
  bool ok = true;
  double replace_best = 1e300, fresh_best = 1e300;
  for (int round = 0; round < kRounds && ok; ++round) {
    std::fill(bytes.begin(), bytes.end(), static_cast<char>('a' + round));
    // The files to be replaced exist from an earlier round; the fresh ones are removed first.
    const std::string fresh_ext = "N" + std::to_string(round);
    if (round == 0) ok = Install(dos, "OLD", bytes);
    double t0 = NowSeconds();
    ok = ok && Install(dos, "OLD", bytes);
    double t1 = NowSeconds();
    ok = ok && Install(dos, fresh_ext, bytes);
    double t2 = NowSeconds();
    ok = ok && Check(dir, "OLD", bytes) && Check(dir, fresh_ext, bytes);
    for (int i = 0; i < kFiles; ++i) std::filesystem::remove(dir / Name(i, fresh_ext.c_str()));
    replace_best = std::min(replace_best, t1 - t0);
    fresh_best = std::min(fresh_best, t2 - t1);
  }
  std::printf("%d files of %zu KiB, best of %d rounds\n", kFiles, kFileBytes / 1024, kRounds);
  std::printf("replacing existing files (synced):  %8.3f s  %7.1f us/file\n", replace_best,
              replace_best / kFiles * 1e6);
  std::printf("onto new names (no sync):           %8.3f s  %7.1f us/file\n", fresh_best,
              fresh_best / kFiles * 1e6);
  std::printf("ratio:                              %8.2f\n", replace_best / fresh_best);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!ok) std::fprintf(stderr, "a step failed or a file read back differs\n");
  return ok ? 0 : 1;
}
