// Directory search over 10,000 files: per-entry cost of FindFirst/FindNext against listing the
// same host directory with readdir in the same run, and with readdir + fstatat, the least a
// listing with sizes and dates must do (a search needs a stat per entry: 1.2 to 1.6 times
// readdir + fstatat is its floor). Every search timed is checked: all the names, in order,
// with their sizes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "platform/host_drive_posix.h"

namespace {

constexpr int kFiles = 10000;
constexpr int kRounds = 20;

double NowNs() {
  return std::chrono::duration<double, std::nano>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long ListReaddir(const std::string& dir, bool with_stat) {
  DIR* d = opendir(dir.c_str());
  long n = 0;
  struct stat st {};
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (with_stat) fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW);
    ++n;
  }
  closedir(d);
  return n;
}

std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%07d.DAT", i);
  return name;
}

// The entries found, or -1 when one is not the file expected at its place.
long ListDos(platform::Dos& dos) {
  platform::DosFindRecord record;
  long n = 0;
  for (int e = dos.FindFirst("C:\\*.*", 0x20, record); e == 0; e = dos.FindNext(record)) {
    if (record.Name() != FileName(static_cast<int>(n)) || record.Size() != n % 7) return -1;
    ++n;
  }
  return n;
}

template <typename F>
double BestPerEntryNs(F&& list) {
  double best = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    double start = NowNs();
    long n = list();
    if (n != kFiles) {
      std::fprintf(stderr, "a listing found %ld entries, or a wrong one, of %d\n", n, kFiles);
      std::exit(1);
    }
    double per_entry = (NowNs() - start) / static_cast<double>(n ? n : 1);
    if (per_entry < best) best = per_entry;
  }
  return best;
}

}  // namespace

int main() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "filrun-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const std::string dir = tmpl;
  for (int i = 0; i < kFiles; ++i) {
    int fd = open((dir + "/" + FileName(i)).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) {
      if (write(fd, "123456", static_cast<size_t>(i % 7)) != i % 7) return 1;
      close(fd);
    }
  }
  platform::Dos dos;
  dos.MapFixedDisk('C', platform::MakeHostDrive(dir));

  long found = ListDos(dos);
  double readdir_ns = BestPerEntryNs([&] { return ListReaddir(dir, false); });
  double readdir_stat_ns = BestPerEntryNs([&] { return ListReaddir(dir, true); });
  double dos_ns = BestPerEntryNs([&] { return ListDos(dos); });

  // FindFirst alone (listing, sorting) and the FindNext calls after it, so that the cost of
  // a FindNext is seen not to grow with the directory.
  double first_ns = 1e300, next_ns = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    platform::DosFindRecord record;
    double t0 = NowNs();
    int e = dos.FindFirst("C:\\*.*", 0x20, record);
    double t1 = NowNs();
    long n = 0;
    while (e == 0) {
      if (record.Name() != FileName(static_cast<int>(n))) return 1;
      e = dos.FindNext(record);
      ++n;
    }
    if (n != kFiles) return 1;
    double t2 = NowNs();
    first_ns = std::min(first_ns, t1 - t0);
    next_ns = std::min(next_ns, (t2 - t1) / static_cast<double>(n));
  }

  std::printf("entries found by FindFirst/FindNext: %ld of %d\n", found, kFiles);
  std::printf("FindFirst alone:        %8.1f us\n", first_ns / 1000);
  std::printf("FindNext:               %8.1f ns/call\n", next_ns);
  std::printf("readdir:                %8.1f ns/entry\n", readdir_ns);
  std::printf("readdir + fstatat:      %8.1f ns/entry\n", readdir_stat_ns);
  std::printf("FindFirst/FindNext:     %8.1f ns/entry\n", dos_ns);
  std::printf("ratio to readdir:             %.2f\n", dos_ns / readdir_ns);
  std::printf("ratio to readdir + fstatat:   %.2f (floor 1.2-1.6)\n", dos_ns / readdir_stat_ns);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return found == kFiles ? 0 : 1;
}
