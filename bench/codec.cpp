// Codec and CRC-32 speed and size on three corpora built from this machine (text, ELF programs
// and libraries, C headers; each file its own stream, as in a container), beside zlib and
// libdeflate on the same files. Each figure is the median of interleaved repeats, with the
// spread (slowest to fastest) around it. Every stream timed is decoded and compared with its
// input; a mismatch fails the run. The peers are found at build time and skipped when absent.
//
// BENCH_MB sets each corpus's size (default 20), BENCH_REPEATS the repeats (default 5).
#if FILRUN_HAVE_ZLIB
// zlib's crc32 function would collide with our crc32 namespace: its declaration is renamed
// away, and the function is reached under another name bound to the same symbol.
#define crc32 zlib_crc32_declared_away
#include <zlib.h>
#undef crc32
extern "C" uLong ZlibCrc32(uLong crc, const Bytef* buf, uInt len) __asm__("crc32");
#endif
#if FILRUN_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "unpack/archive/implode.h"
#include "unpack/crc32/crc32.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Collect applies this twice: to the size on disk before a file is read, and to the bytes `take`
// returns, since a small .gz can unpack to far more. Gunzip stops inflating once past it as well.
constexpr size_t kMaxFile = 2 * 1024 * 1024;  // so that no one file dominates

// Unset and empty variables both give the fallback. Text with no leading number parses as 0, which
// main turns into 1 for the repeats, because Median needs at least one sample.
size_t EnvNumber(const char* name, size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

bool EndsWith(const std::string& s, const char* tail) {
  // The size test comes first so that s.size() - n cannot wrap when the string is shorter than the
  // tail.
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// A file that cannot be opened gives no bytes, the same answer as an empty file, and Collect skips
// both.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A gzip member's contents, or nothing when it is not one (or without zlib).
Bytes Gunzip(const Bytes& packed) {
  Bytes out;
#if FILRUN_HAVE_ZLIB
  // The zeroed fields select zlib's default allocators and say that no input is given yet;
  // inflateInit2 reads them.
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so data in another
  // format ends in an error instead of being decoded.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return out;
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  uint8_t piece[1 << 16];
  int result;
  do {
    z.next_out = piece;
    z.avail_out = sizeof piece;
    result = inflate(&z, Z_NO_FLUSH);
    // The drop in avail_out is what this call produced: with 15,536 of the 65,536 bytes still
    // free, 50,000 are appended. This runs before the result is tested because the call that
    // returns Z_STREAM_END can still deliver output.
    out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
  } while (result == Z_OK && out.size() <= kMaxFile);
  inflateEnd(&z);
  // Cut-off or damaged data and a member abandoned for its size all leave the loop without
  // Z_STREAM_END. Their partial contents are dropped so that Collect sees an empty result and
  // skips the file.
  if (result != Z_STREAM_END) out.clear();
#else
  (void)packed;
#endif
  return out;
}

struct Corpus {
  const char* name;
  std::vector<Bytes> files;
  size_t total = 0;
};

// Regular files under the roots in path order, each made into its bytes by `take` (empty:
// skipped), until the budget is spent.
Corpus Collect(const char* name, const std::vector<const char*>& roots, size_t budget,
               const std::function<Bytes(const fs::path&)>& take) {
  Corpus corpus{name, {}, 0};
  for (const char* root : roots) {
    std::vector<fs::path> paths;
    // Errors go into a code instead of being thrown. A root that does not exist yields the end
    // iterator at once, so it adds no files and the next root is tried.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      // is_regular_file follows links, so links are excluded separately; otherwise a library
      // reachable under several link names would be counted once per name.
      if (it->is_regular_file(error) && !it->is_symlink(error)) paths.push_back(it->path());
    }
    // Directory iteration has no specified order. Sorting makes the files that fit the budget the
    // same ones on every run over an unchanged tree.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      if (corpus.total >= budget) return corpus;
      std::error_code size_error;
      if (fs::file_size(path, size_error) > kMaxFile || size_error) continue;
      Bytes bytes = take(path);
      if (bytes.empty() || bytes.size() > kMaxFile) continue;
      // The last file is cut to fit: with a budget of 20,000,000 and 19,500,000 taken, a file of
      // 1,200,000 bytes gives its first 500,000. The subtraction cannot wrap, since the loop
      // returns as soon as the total reaches the budget.
      bytes.resize(std::min(bytes.size(), budget - corpus.total));
      corpus.total += bytes.size();
      corpus.files.push_back(std::move(bytes));
    }
  }
  return corpus;
}

std::vector<Corpus> Corpora(size_t budget) {
  std::vector<Corpus> corpora;
  corpora.push_back(Collect("text (changelogs, man pages)", {"/usr/share/doc", "/usr/share/man"},
                            budget, [](const fs::path& path) {
                              // Under the man root every file qualifies; under the doc root the
                              // file name must start with "changelog". Returning no bytes is how a
                              // `take` function turns a file down.
                              const std::string p = path.string();
                              const bool man = p.starts_with("/usr/share/man/");
                              const bool changelog =
                                  path.filename().string().starts_with("changelog");
                              if (!man && !changelog) return Bytes{};
                              Bytes bytes = ReadFile(path);
                              return EndsWith(p, ".gz") ? Gunzip(bytes) : bytes;
                            }));
  corpora.push_back(Collect("ELF programs and libraries", {"/usr/bin", "/usr/lib"}, budget,
                            [](const fs::path& path) {
                              Bytes bytes = ReadFile(path);
                              // The size is tested first so that memcmp has four bytes to read.
                              // The literal is in two parts because a hex escape takes every hex
                              // digit after it, and the E of ELF would otherwise join \x7F.
                              if (bytes.size() < 4 || std::memcmp(bytes.data(),
                                                                  "\x7F"
                                                                  "ELF",
                                                                  4) != 0)
                                bytes.clear();
                              return bytes;
                            }));
  corpora.push_back(
      Collect("C headers (/usr/include)", {"/usr/include"}, budget, [](const fs::path& path) {
        return EndsWith(path.string(), ".h") ? ReadFile(path) : Bytes{};
      }));
  return corpora;
}

// Set by Check and not reset, so one failure anywhere in the run decides main's exit code.
bool g_mismatch = false;

// The run goes on after a mismatch, but only the first is printed. Callers that test a whole
// corpus or a whole input at once pass 0 as the file number.
void Check(bool same, const char* what, size_t file) {
  if (same) return;
  if (!g_mismatch) std::printf("MISMATCH: %s, file %zu does not round-trip\n", what, file);
  g_mismatch = true;
}

// threads 0: Implode with `state` (or fresh tables without one); else ImplodePieces.
Bytes OurImplode(const Bytes& input, archive::Level level, archive::ImplodeState* state = nullptr,
                 int threads = 0) {
  Bytes stream;
  // Half the input is a starting guess that saves reallocations inside the timed call; a stream
  // that outgrows it still fits, because insert extends the vector.
  stream.reserve(input.size() / 2 + 64);
  size_t at = 0;
  // Hands out the input from `at` onwards, at most `count` bytes at a time, and returns 0 once it
  // is used up.
  archive::ReadCallback read = [&](uint8_t* buffer, size_t count) -> long {
    size_t n = std::min(count, input.size() - at);
    std::memcpy(buffer, input.data() + at, n);
    at += n;
    return static_cast<long>(n);
  };
  archive::WriteCallback write = [&](const uint8_t* data, size_t count) {
    stream.insert(stream.end(), data, data + count);
    return true;
  };
  const archive::ImplodeOptions options{archive::LiteralCoding::kBinary, 4096, level};
  // A positive thread count takes precedence, and `state` is then ignored.
  const int result = threads > 0 ? archive::ImplodePieces(read, write, options, threads)
                     : state     ? archive::Implode(read, write, options, *state)
                                 : archive::Implode(read, write, options);
  // A failed call may already have written part of a stream; emptying it keeps that part out of
  // the sizes and comparisons.
  if (result != archive::kOk) stream.clear();
  return stream;
}

// `output` must already have the length of the original, since its size is both the room given to
// the decoder and the length demanded of it. Decoding without error to fewer bytes counts as
// failure. Callers still compare the contents.
bool OurExplode(const Bytes& stream, Bytes& output) {
  size_t written = 0;
  int result =
      archive::ExplodeBuffer(stream.data(), stream.size(), output.data(), output.size(), written);
  return result == archive::kOk && written == output.size();
}

// One row of the table: what it runs per file, timed over the whole corpus.
struct Row {
  std::string name;
  // The kind tells which of the three functions is set. The other two stay empty, and calling an
  // empty std::function throws, so RunCorpus picks its branch by kind.
  enum Kind { kCompress, kDecompress, kChecksum } kind;
  // Compress: file -> stream. Decompress: (stream, output sized as the file) -> ok.
  std::function<Bytes(const Bytes&)> compress;
  std::function<bool(const Bytes&, Bytes&)> decompress;
  // This is an index into the same vector of rows. The compress row must stand before the row that
  // decodes it, so that its streams of the current round exist by then.
  size_t streams_of = 0;  // decompress: which compress row's streams
  std::function<uint32_t(const Bytes&)> checksum;
  // One timing is added per round, while `streams` and `bytes` are replaced each round and hold
  // the latest round's result.
  std::vector<double> seconds;
  std::vector<Bytes> streams;
  size_t bytes = 0;
};

// Takes a copy because sorting would disturb the caller's round order. An even count averages the
// middle two: 4, 1, 3, 2 gives 2.5. The vector must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <typename Work>
double Time(Work&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Called once per corpus, so timings start empty each time. The codec states inside the lambdas
// are static and outlive the call: the returned functions can use them safely after this function
// ends, and later corpora reuse them without paying for setup again.
std::vector<Row> Rows() {
  std::vector<Row> rows;
  auto add_compress = [&](std::string name, std::function<Bytes(const Bytes&)> f) {
    Row row;
    row.name = std::move(name);
    row.kind = Row::kCompress;
    row.compress = std::move(f);
    rows.push_back(std::move(row));
    // An index stays valid when a later push_back moves the rows to new storage, which a pointer
    // or reference would not.
    return rows.size() - 1;
  };
  auto add_decompress = [&](std::string name, size_t of,
                            std::function<bool(const Bytes&, Bytes&)> f) {
    Row row;
    row.name = std::move(name);
    row.kind = Row::kDecompress;
    row.decompress = std::move(f);
    row.streams_of = of;
    rows.push_back(std::move(row));
  };
  auto add_checksum = [&](std::string name, std::function<uint32_t(const Bytes&)> f) {
    Row row;
    row.name = std::move(name);
    row.kind = Row::kChecksum;
    row.checksum = std::move(f);
    rows.push_back(std::move(row));
  };

  // One state for every file, as filpack create keeps one per thread.
  static archive::ImplodeState state;
  add_compress("implode fast",
               [](const Bytes& in) { return OurImplode(in, archive::Level::kFast, &state); });
  size_t ours = add_compress("implode default", [](const Bytes& in) {
    return OurImplode(in, archive::Level::kDefault, &state);
  });
  add_compress("implode best",
               [](const Bytes& in) { return OurImplode(in, archive::Level::kBest, &state); });
  add_decompress("explode (default's streams)", ours, OurExplode);
  add_checksum("crc32 (ours)",
               [](const Bytes& in) { return crc32::Compute(in.data(), in.size()); });
#if FILRUN_HAVE_ZLIB
  for (int level : {1, 6, 9}) {
    add_compress("zlib raw deflate -" + std::to_string(level), [level](const Bytes& in) {
      // The three closures made by this loop share one function body and therefore one set of
      // statics, so the arrays are indexed by level to keep the settings apart. Setup is paid on a
      // level's first file; later files pay for a reset.
      static z_stream z[10];
      static bool ready[10];
      if (!ready[level]) {
        // Negative window bits ask for raw deflate with a 32 KB window and no header or checksum,
        // which is also what libdeflate's deflate calls produce.
        deflateInit2(&z[level], level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        ready[level] = true;
      }
      deflateReset(&z[level]);
      // With room for deflateBound bytes, one Z_FINISH call can complete the stream, so any result
      // but Z_STREAM_END is treated as failure.
      Bytes out(deflateBound(&z[level], in.size()));
      z[level].next_in = const_cast<Bytef*>(in.data());
      z[level].avail_in = static_cast<uInt>(in.size());
      z[level].next_out = out.data();
      z[level].avail_out = static_cast<uInt>(out.size());
      if (deflate(&z[level], Z_FINISH) != Z_STREAM_END) return Bytes{};
      out.resize(out.size() - z[level].avail_out);
      return out;
    });
  }
  // The -6 row is found by position, second from the end after levels 1, 6 and 9: eight rows exist
  // here, and 8 - 2 = 6 is its index. Changing the levels or adding a row in between means
  // changing this offset.
  add_decompress("zlib inflate (of -6)", rows.size() - 2, [](const Bytes& stream, Bytes& out) {
    static z_stream z;
    static bool ready = false;
    if (!ready) {
      inflateInit2(&z, -15);
      ready = true;
    }
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // The stream must end and also fill the output exactly, the same demand OurExplode makes.
    return inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_out == 0;
  });
  add_checksum("crc32 (zlib)", [](const Bytes& in) {
    return static_cast<uint32_t>(ZlibCrc32(0, in.data(), static_cast<uInt>(in.size())));
  });
#endif
#if FILRUN_HAVE_LIBDEFLATE
  for (int level : {1, 6}) {
    add_compress("libdeflate -" + std::to_string(level), [level](const Bytes& in) {
      static libdeflate_compressor* c[10];
      if (!c[level]) c[level] = libdeflate_alloc_compressor(level);
      Bytes out(libdeflate_deflate_compress_bound(c[level], in.size()));
      out.resize(
          libdeflate_deflate_compress(c[level], in.data(), in.size(), out.data(), out.size()));
      return out;
    });
  }
  // Level 6 was added last, so it is the final row at this point; the offset depends on the order
  // of the levels above.
  add_decompress(
      "libdeflate decompress (of -6)", rows.size() - 1, [](const Bytes& stream, Bytes& out) {
        static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        size_t actual = 0;
        // Passing &actual lets libdeflate succeed with fewer bytes than the buffer holds, so the
        // length has to be compared separately.
        return libdeflate_deflate_decompress(d, stream.data(), stream.size(), out.data(),
                                             out.size(), &actual) == LIBDEFLATE_SUCCESS &&
               actual == out.size();
      });
  add_checksum("crc32 (libdeflate)", [](const Bytes& in) {
    return static_cast<uint32_t>(libdeflate_crc32(0, in.data(), in.size()));
  });
#endif
  return rows;
}

void RunCorpus(const Corpus& corpus, size_t repeats) {
  std::printf("\n%s: %.2f MB in %zu files\n", corpus.name, corpus.total / 1e6, corpus.files.size());
  std::vector<Row> rows = Rows();
  // The buffers are sized once, outside the timings, and shared by all decoders, so no decompress
  // row is charged for allocating its output.
  std::vector<Bytes> outputs(corpus.files.size());
  for (size_t i = 0; i < corpus.files.size(); ++i) outputs[i].resize(corpus.files[i].size());
  // The files' checksums are combined by XOR into one value, computed with our own CRC. The peers'
  // checksum rows must arrive at the same value, which checks the implementations against each
  // other.
  const uint32_t expected_crc = [&] {
    uint32_t x = 0;
    for (const auto& f : corpus.files) x ^= crc32::Compute(f.data(), f.size());
    return x;
  }();
  // Round r runs every row once, so that a slow moment of the machine hits all rows alike.
  for (size_t r = 0; r < repeats; ++r) {
    for (auto& row : rows) {
      const auto& files = corpus.files;
      if (row.kind == Row::kCompress) {
        // Last round's streams are released before the clock starts, so freeing them is not part
        // of the timing.
        row.streams.assign(files.size(), {});
        row.seconds.push_back(Time([&] {
          for (size_t i = 0; i < files.size(); ++i) row.streams[i] = row.compress(files[i]);
        }));
        row.bytes = 0;
        for (const auto& s : row.streams) row.bytes += s.size();
      } else if (row.kind == Row::kDecompress) {
        const auto& streams = rows[row.streams_of].streams;
        bool all_ok = true;
        // Without this fill, a decoder that wrote nothing could pass on the correct bytes left by
        // the row or round before it.
        for (auto& out : outputs) std::fill(out.begin(), out.end(), 0xA5);
        row.seconds.push_back(Time([&] {
          // The decode call stands before `&& all_ok` so that it still runs after a failure; the
          // other way round, the remaining files would be skipped and the time would be too short.
          for (size_t i = 0; i < files.size(); ++i)
            all_ok = row.decompress(streams[i], outputs[i]) && all_ok;
        }));
        Check(all_ok, row.name.c_str(), 0);
        for (size_t i = 0; i < files.size(); ++i)
          Check(outputs[i] == files[i], row.name.c_str(), i);
      } else {
        uint32_t x = 0;
        row.seconds.push_back(Time([&] {
          for (const auto& f : files) x ^= row.checksum(f);
        }));
        Check(x == expected_crc, row.name.c_str(), 0);
      }
    }
    // Our streams are decoded by our decoder: every one, every round (the peers' streams by
    // their own decoder rows above, or here when that row is absent).
    for (auto& row : rows) {
      // Our rows are recognised by their name, so a new compress row of ours must start with
      // "implode" to be checked here.
      if (row.kind != Row::kCompress || !row.name.starts_with("implode")) continue;
      for (size_t i = 0; i < corpus.files.size(); ++i)
        Check(OurExplode(row.streams[i], outputs[i]) && outputs[i] == corpus.files[i],
              row.name.c_str(), i);
    }
  }
  std::printf("  %-32s %12s %8s %10s %9s\n", "", "bytes", "ratio", "MB/s", "spread");
  for (const auto& row : rows) {
    const double median = Median(row.seconds);
    // The rate counts uncompressed bytes for every kind of row, so compressing and decoding
    // figures compare directly: 20 MB in 0.5 s is 40 MB/s.
    const double mbps = corpus.total / 1e6 / median;
    const auto [lo, hi] = std::minmax_element(row.seconds.begin(), row.seconds.end());
    // With a median of 0.50 s, a fastest round of 0.48 s and a slowest of 0.54 s, the spread is
    // 12%.
    const double spread = 100.0 * (*hi - *lo) / median;
    if (row.kind == Row::kCompress) {
      std::printf("  %-32s %12zu %7.2f%% %10.1f %8.1f%%\n", row.name.c_str(), row.bytes,
                  100.0 * row.bytes / corpus.total, mbps, spread);
    } else {
      std::printf("  %-32s %12s %8s %10.1f %8.1f%%\n", row.name.c_str(), "", "", mbps, spread);
    }
  }
}

// The corpus as one input, as `filpack compress` sees a large file: the default level as one
// serial stream, and in pieces on 1, 2, 4 and 8 threads, beside libdeflate -6 on one thread.
// Every stream is decoded and compared with the input; the pieces' streams must be the same
// bytes for every thread count.
void RunPieces(const Corpus& corpus, size_t repeats) {
  Bytes whole;
  for (const auto& f : corpus.files) whole.insert(whole.end(), f.begin(), f.end());
  struct Entry {
    std::string name;
    int threads;  // 0: serial Implode; -1: libdeflate -6
    std::vector<double> seconds;
    Bytes stream;
  };
  // Positions matter below: entry 0 is the size all others are compared with, entry 1 is the
  // reference for identical pieces, and the libdeflate entry, when built, must be last to serve as
  // the yardstick.
  std::vector<Entry> entries = {{"implode default, one serial stream", 0, {}, {}}};
  for (int threads : {1, 2, 4, 8})
    entries.push_back(
        {"pieces on " + std::to_string(threads) + " thread" + (threads > 1 ? "s" : ""),
         threads,
         {},
         {}});
#if FILRUN_HAVE_LIBDEFLATE
  entries.push_back({"libdeflate -6, one thread", -1, {}, {}});
#endif
  Bytes output(whole.size());
  for (size_t r = 0; r < repeats; ++r) {
    for (auto& entry : entries) {
      entry.seconds.push_back(Time([&] {
        if (entry.threads >= 0) {
          entry.stream = OurImplode(whole, archive::Level::kDefault, nullptr, entry.threads);
        }
#if FILRUN_HAVE_LIBDEFLATE
        if (entry.threads < 0) {
          libdeflate_compressor* c = libdeflate_alloc_compressor(6);
          entry.stream.resize(libdeflate_deflate_compress_bound(c, whole.size()));
          entry.stream.resize(libdeflate_deflate_compress(
              c, whole.data(), whole.size(), entry.stream.data(), entry.stream.size()));
          libdeflate_free_compressor(c);
        }
#endif
      }));
      if (entry.threads >= 0) {
        Check(OurExplode(entry.stream, output) && output == whole, entry.name.c_str(), 0);
        // Entry 1 has already run in this round, so its stream is up to date when the entries with
        // more threads are compared with it.
        if (entry.threads > 1)
          Check(entry.stream == entries[1].stream, (entry.name + " (same bytes)").c_str(), 0);
      }
#if FILRUN_HAVE_LIBDEFLATE
      if (entry.threads < 0) {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        size_t actual = 0;
        Check(libdeflate_deflate_decompress(d, entry.stream.data(), entry.stream.size(),
                                            output.data(), output.size(),
                                            &actual) == LIBDEFLATE_SUCCESS &&
                  actual == whole.size() && output == whole,
              entry.name.c_str(), 0);
        libdeflate_free_decompressor(d);
      }
#endif
    }
  }
  // Each file its own stream, several at once, as filpack create -z does: every stream must be
  // the one a single thread makes and decode to its file.
  std::vector<Bytes> one_thread_streams;
  struct FileRow {
    std::string name;
    std::vector<double> seconds;
    size_t bytes;
  };
  std::vector<FileRow> file_rows;
  // One thread has to come first, because its streams are the reference for eight.
  for (int threads : {1, 8}) {
    std::vector<double> seconds;
    for (size_t r = 0; r < repeats; ++r) {
      std::vector<Bytes> streams;
      seconds.push_back(Time([&] {
        // Declared inside the timed work so that every round starts again from the first file.
        size_t given = 0;
        archive::ImplodeEach each(
            [&](Bytes& input) {
              if (given == corpus.files.size()) return false;
              input = corpus.files[given++];
              return true;
            },
            {archive::LiteralCoding::kBinary, 4096, archive::Level::kDefault}, threads);
        Bytes input, stream;
        int result = archive::kOk;
        // Streams are matched to files by position afterwards, so they must arrive in the order
        // the files were given. A failed file contributes an empty stream and thus keeps its
        // place.
        while (each.Take(input, stream, result))
          streams.push_back(result == archive::kOk ? std::move(stream) : Bytes{});
      }));
      Check(streams.size() == corpus.files.size(), "files at once", 0);
      // Bounded by both counts, so that a wrong number of streams is reported by the check above
      // and does not lead to reading past either vector.
      for (size_t i = 0; i < streams.size() && i < corpus.files.size(); ++i) {
        Bytes file_output(corpus.files[i].size());
        Check(OurExplode(streams[i], file_output) && file_output == corpus.files[i],
              "files at once", i);
      }
      if (threads == 1) one_thread_streams = streams;
      Check(streams == one_thread_streams, "files at once (same streams)", 0);
    }
    size_t bytes = 0;
    // Both thread counts report the size of the one-thread streams, which stands for both because
    // the streams are required to be equal.
    for (const Bytes& stream : one_thread_streams) bytes += stream.size();
    file_rows.push_back(
        {"each file its stream, " + std::to_string(threads) + " thread" + (threads > 1 ? "s" : ""),
         seconds, bytes});
  }
  double loadavg = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &loadavg) != 1) loadavg = 0;
    std::fclose(f);
  }
  std::printf("\n%s as one input (%.2f MB; %u cores, load %.1f)\n", corpus.name, whole.size() / 1e6,
              std::thread::hardware_concurrency(), loadavg);
  const double serial_bytes = static_cast<double>(entries[0].stream.size());
  // Without libdeflate the last entry has a positive thread count; the yardstick is then 0 and the
  // speed column prints 0.00.
  const double yardstick = entries.back().threads < 0 ? Median(entries.back().seconds) : 0;
  std::printf("  %-36s %12s %9s %8s %10s %9s\n", "", "bytes", "vs serial", "MB/s", "speed/ld6",
              "spread");
  // Sizes are shown as the change from the serial stream: 1,010 bytes against 1,000 is +1.000%.
  // Speed is the yardstick's time over this row's, so 0.2 s against libdeflate's 0.4 s prints
  // 2.00, and above 1 means faster.
  auto print = [&](const std::string& name, const std::vector<double>& seconds, size_t bytes) {
    const double median = Median(seconds);
    const auto [lo, hi] = std::minmax_element(seconds.begin(), seconds.end());
    std::printf("  %-36s %12zu %+8.3f%% %8.1f %10.2f %8.1f%%\n", name.c_str(), bytes,
                100.0 * (bytes / serial_bytes - 1), whole.size() / 1e6 / median,
                yardstick > 0 ? yardstick / median : 0.0, 100.0 * (*hi - *lo) / median);
  };
  for (const auto& entry : entries) print(entry.name, entry.seconds, entry.stream.size());
  for (const auto& row : file_rows) print(row.name, row.seconds, row.bytes);
}

// The fixed cost of one call: a 100-byte input compressed over and over.
void FixedCost(size_t repeats) {
  Bytes input(100);
  // The phrase has 13 characters, so the index i % 13 repeats it without reaching the terminating
  // zero.
  for (size_t i = 0; i < input.size(); ++i)
    input[i] = static_cast<uint8_t>("setup copies "[i % 13]);
  constexpr int kCalls = 20000;
  struct Entry {
    const char* name;
    std::function<void()> call;
  };
  archive::ImplodeState state;
  bool all_ok = true;
  Bytes last;  // our entries' last stream, checked after each timing
  // The first four entries are the ones that set `last`. An entry of ours added later must go
  // before the peers and raise this count, or its stream will not be checked.
  constexpr size_t kOurs = 4;
  auto implode = [&](archive::Level level, archive::ImplodeState* kept) {
    last = OurImplode(input, level, kept);
  };
  std::vector<Entry> entries = {
    {"implode fast, state kept", [&] { implode(archive::Level::kFast, &state); }},
    {"implode default, state kept", [&] { implode(archive::Level::kDefault, &state); }},
    {"implode best, state kept", [&] { implode(archive::Level::kBest, &state); }},
    {"implode default, fresh state", [&] { implode(archive::Level::kDefault, nullptr); }},
#if FILRUN_HAVE_ZLIB
    {"zlib compress2 -6",
     [&] {
       Bytes out(compressBound(input.size()));
       uLongf size = out.size();
       compress2(out.data(), &size, input.data(), input.size(), 6);
     }},
#endif
#if FILRUN_HAVE_LIBDEFLATE
    {"libdeflate -6 (with its allocation)",
     [&] {
       libdeflate_compressor* c = libdeflate_alloc_compressor(6);
       Bytes out(libdeflate_deflate_compress_bound(c, input.size()));
       libdeflate_deflate_compress(c, input.data(), input.size(), out.data(), out.size());
       libdeflate_free_compressor(c);
     }},
#endif
  };
  std::vector<std::vector<double>> seconds(entries.size());
  for (size_t r = 0; r < repeats; ++r)
    for (size_t e = 0; e < entries.size(); ++e) {
      seconds[e].push_back(Time([&] {
        for (int k = 0; k < kCalls; ++k) entries[e].call();
      }));
      if (e < kOurs) {
        Bytes output(input.size());
        all_ok = OurExplode(last, output) && output == input && all_ok;
        // Emptied so that the next entry cannot pass on a stream this one made.
        last.clear();
      }
    }
  Check(all_ok, "fixed cost", 0);
  std::printf("\nfixed cost per call (100-byte input; our streams decoded and checked)\n");
  for (size_t e = 0; e < entries.size(); ++e) {
    const auto [lo, hi] = std::minmax_element(seconds[e].begin(), seconds[e].end());
    const double median = Median(seconds[e]);
    // The median covers kCalls calls: 0.1 s over 20,000 calls is 5 us each.
    std::printf("  %-36s %8.2f us %8.1f%%\n", entries[e].name, 1e6 * median / kCalls,
                100.0 * (*hi - *lo) / median);
  }
}

}  // namespace

int main() {
  const size_t budget = EnvNumber("BENCH_MB", 20) * 1'000'000;
  const size_t repeats = std::max<size_t>(1, EnvNumber("BENCH_REPEATS", 5));
  std::printf("codec: %zu MB per corpus, median of %zu interleaved rounds", budget / 1'000'000,
              repeats);
#if !FILRUN_HAVE_ZLIB
  std::printf("; zlib not found, its rows skipped");
#endif
#if !FILRUN_HAVE_LIBDEFLATE
  std::printf("; libdeflate not found, its rows skipped");
#endif
  std::printf("\n");
  for (const auto& corpus : Corpora(budget)) {
    RunCorpus(corpus, repeats);
    RunPieces(corpus, repeats);
    // Output to a pipe or file is buffered, so flushing here makes each corpus's tables appear as
    // soon as they are ready.
    std::fflush(stdout);
  }
  FixedCost(repeats);
  if (g_mismatch) std::printf("\nFAILED: a stream did not round-trip\n");
  return g_mismatch ? 1 : 0;
}
