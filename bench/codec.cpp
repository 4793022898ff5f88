// Codec and CRC-32 throughput on a corpus of real files from this machine (text, source,
// programs, shared libraries, already-compressed files), each file its own stream, against
// zlib on the same files. zlib is used here only, as the yardstick.
// zlib's crc32 function would collide with our crc32 namespace: its declaration is renamed
// away, and the function is reached under another name bound to the same symbol.
#define crc32 zlib_crc32_declared_away
#include <zlib.h>
#undef crc32
extern "C" uLong ZlibCrc32(uLong crc, const Bytef* buf, uInt len) __asm__("crc32");

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "unpack/archive/implode.h"
#include "unpack/crc32/crc32.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

struct Source {
  const char* what;
  const char* dir;
  std::function<bool(const fs::path&)> wanted;
  size_t budget_bytes;
};

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Files in path order until the budget is spent; files over 2 MB are skipped so that no one
// file dominates.
void Collect(const Source& source, std::vector<Bytes>& files, size_t& total) {
  std::vector<fs::path> paths;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(
           source.dir, fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->is_regular_file(error) && !it->is_symlink(error) && source.wanted(it->path()))
      paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  size_t taken = 0;
  for (const auto& path : paths) {
    if (taken >= source.budget_bytes) break;
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty() || bytes.size() > 2 * 1024 * 1024) continue;
    taken += bytes.size();
    files.push_back(std::move(bytes));
  }
  std::printf("  %-28s %8.2f MB\n", source.what, taken / 1e6);
  total += taken;
}

double Seconds(const std::function<void()>& work, int repeats) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

Bytes Implode(const Bytes& input, archive::Level level) {
  Bytes stream;
  stream.reserve(input.size() + 64);
  size_t at = 0;
  int result = archive::Implode(
      [&](uint8_t* buffer, size_t count) -> long {
        size_t n = std::min(count, input.size() - at);
        std::memcpy(buffer, input.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      [&](const uint8_t* data, size_t count) {
        stream.insert(stream.end(), data, data + count);
        return true;
      },
      {archive::LiteralCoding::kBinary, 4096, level});
  if (result != archive::kOk) std::abort();
  return stream;
}

void Explode(const Bytes& stream, Bytes& output) {
  output.clear();
  size_t at = 0;
  int result = archive::Explode(
      [&](uint8_t* buffer, size_t count) -> long {
        size_t n = std::min(count, stream.size() - at);
        std::memcpy(buffer, stream.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      [&](const uint8_t* data, size_t count) {
        output.insert(output.end(), data, data + count);
        return true;
      });
  if (result != archive::kOk) std::abort();
}

Bytes Deflate(const Bytes& input, int level) {
  uLongf size = compressBound(input.size());
  Bytes out(size);
  if (compress2(out.data(), &size, input.data(), input.size(), level) != Z_OK) std::abort();
  out.resize(size);
  return out;
}

}  // namespace

int main() {
  std::printf("corpus:\n");
  std::vector<Bytes> files;
  size_t total = 0;
  const Source sources[] = {
      {"text (/usr/share/doc)", "/usr/share/doc",
       [](const fs::path& p) { return !EndsWith(p.string(), ".gz"); }, 5'000'000},
      {"source (/usr/include)", "/usr/include", [](const fs::path&) { return true; }, 6'000'000},
      {"programs (/usr/bin)", "/usr/bin", [](const fs::path&) { return true; }, 5'000'000},
      {"libraries (/usr/lib *.so)", "/usr/lib/x86_64-linux-gnu",
       [](const fs::path& p) { return p.string().find(".so") != std::string::npos; }, 4'000'000},
      {"compressed (*.gz)", "/usr/share",
       [](const fs::path& p) { return EndsWith(p.string(), ".gz"); }, 2'500'000},
  };
  for (const auto& source : sources) Collect(source, files, total);
  std::printf("  %-28s %8.2f MB in %zu files\n\n", "total", total / 1e6, files.size());
  const double mb = total / 1e6;

  std::vector<Bytes> fast(files.size()), best(files.size());
  double fast_s = Seconds(
      [&] {
        for (size_t i = 0; i < files.size(); ++i)
          fast[i] = Implode(files[i], archive::Level::kDefault);
      },
      2);
  double best_s = Seconds(
      [&] {
        for (size_t i = 0; i < files.size(); ++i)
          best[i] = Implode(files[i], archive::Level::kBest);
      },
      1);
  size_t fast_bytes = 0, best_bytes = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    fast_bytes += fast[i].size();
    best_bytes += best[i].size();
  }
  Bytes output;
  bool exact = true;
  double explode_s = Seconds(
      [&] {
        for (size_t i = 0; i < files.size(); ++i) {
          Explode(fast[i], output);
          exact = exact && output == files[i];
        }
      },
      3);
  double explode_best_s = Seconds(
      [&] {
        for (const auto& s : best) Explode(s, output);
      },
      3);

  std::vector<Bytes> z6(files.size()), z9(files.size());
  double z6_s = Seconds(
      [&] {
        for (size_t i = 0; i < files.size(); ++i) z6[i] = Deflate(files[i], 6);
      },
      2);
  double z9_s = Seconds(
      [&] {
        for (size_t i = 0; i < files.size(); ++i) z9[i] = Deflate(files[i], 9);
      },
      1);
  size_t z6_bytes = 0, z9_bytes = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    z6_bytes += z6[i].size();
    z9_bytes += z9[i].size();
  }
  Bytes inflated(2 * 1024 * 1024);
  double inflate_s = Seconds(
      [&] {
        for (size_t i = 0; i < files.size(); ++i) {
          uLongf size = inflated.size();
          if (uncompress(inflated.data(), &size, z6[i].data(), z6[i].size()) != Z_OK) std::abort();
        }
      },
      3);

  Bytes all;
  for (const auto& f : files) all.insert(all.end(), f.begin(), f.end());
  uint32_t ours = 0, theirs = 0;
  const int crc_rounds = 5;
  double crc_s = Seconds(
      [&] {
        for (int r = 0; r < crc_rounds; ++r) ours = crc32::Compute(all.data(), all.size());
      },
      3);
  double zcrc_s = Seconds(
      [&] {
        for (int r = 0; r < crc_rounds; ++r)
          theirs = static_cast<uint32_t>(ZlibCrc32(0, all.data(), static_cast<uInt>(all.size())));
      },
      3);
  if (ours != theirs) std::printf("CRC MISMATCH %08X %08X\n", ours, theirs);

  std::printf("%-34s %10s %14s\n", "", "MB/s", "output bytes");
  std::printf("%-34s %10.1f %14zu  (%.1f%%)\n", "implode fast (input MB/s)", mb / fast_s,
              fast_bytes, 100.0 * fast_bytes / total);
  std::printf("%-34s %10.1f %14zu  (%.1f%%)\n", "implode best (input MB/s)", mb / best_s,
              best_bytes, 100.0 * best_bytes / total);
  std::printf("%-34s %10.1f %14zu  (%.1f%%)\n", "zlib deflate -6 (input MB/s)", mb / z6_s, z6_bytes,
              100.0 * z6_bytes / total);
  std::printf("%-34s %10.1f %14zu  (%.1f%%)\n", "zlib deflate -9 (input MB/s)", mb / z9_s, z9_bytes,
              100.0 * z9_bytes / total);
  std::printf("%-34s %10.1f\n", "explode of fast (output MB/s)", mb / explode_s);
  std::printf("%-34s %10.1f\n", "explode of best (output MB/s)", mb / explode_best_s);
  std::printf("%-34s %10.1f\n", "zlib inflate (output MB/s)", mb / inflate_s);
  std::printf("%-34s %10.2f GB/s\n", "crc32 (ours)", crc_rounds * total / 1e9 / crc_s);
  std::printf("%-34s %10.2f GB/s\n", "crc32 (zlib)", crc_rounds * total / 1e9 / zcrc_s);
  std::printf("\nbest is %.2f%% smaller than fast; round trip %s\n",
              100.0 * (1.0 - static_cast<double>(best_bytes) / fast_bytes),
              exact ? "exact" : "WRONG");
  return exact ? 0 : 1;
}
