// filpack extract with every host call failing in turn. filpack works on host paths through
// the C library, not through a drive, so this program puts its own open, read, write, close,
// rename, unlink, mkdir, fsync and directory reads in front of the C library's; while a sweep
// runs they ask host_fs's fault hook, with its kinds and counting, as the drive does. Each run
// must end as documented: exit status 0 with everything extracted, or 3 (a failed write) or 1
// (an unreadable input); files that were there before, old or new and never cut; no .filpack-
// temporary left; nothing outside the output directory changed.
//
//   faults_filpack [--full] [GoogleTest options]
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli/filpack_args.h"
#include "cli/filpack_container.h"
#include "cli/filpack_output.h"
#include "faults/common.h"
#include "platform/host_fs_posix.h"
#include "unit/common/temp_dir.h"
#include "unpack/archive/implode.h"
#include "unpack/container.h"
#include "unpack/crc32/crc32.h"

namespace fs = std::filesystem;
namespace host_fs = platform::host_fs;
namespace pc = unpack::container;
using host_fs::HostCall;

namespace {

// Only while filpack runs do our calls ask the hook.
bool armed = false;
// A short write took half; the next write fails with this.
int pending_write_error = 0;

// Finds the definition that comes after this program's own in the lookup order, which is the C
// library's. A plain call to open inside our open would call itself without end.
template <typename F>
F Real(const char* name) {
  static_assert(sizeof(F) == sizeof(void*));
  void* symbol = dlsym(RTLD_NEXT, name);
  F f;
  // dlsym gives an object pointer; copying its bytes turns it into a function pointer without a
  // cast between the two kinds. The static_assert above keeps the sizes equal.
  std::memcpy(&f, &symbol, sizeof f);
  return f;
}

// The injected errno for a call of this kind, 0 when it goes ahead.
int Injected(HostCall call) {
  // Unarmed calls do not reach the hook at all, so they are not counted either. Setting up the
  // input and taking snapshots therefore cannot shift the positions of a sweep.
  return armed ? host_fs::InjectedFault(call) : 0;
}

// O_CREAT is tested first, so an open that may create counts as kCreate even when the file already
// exists.
HostCall OpenKind(int flags) {
  if (flags & O_CREAT) return HostCall::kCreate;
  if (flags & O_DIRECTORY) return HostCall::kOpenDirectory;
  return HostCall::kOpen;
}

}  // namespace

// The C library's calls, each asking first. Their declarations are the C library's own.
extern "C" {

int open(const char* path, int flags, ...) {
  // Looked up at the first call and kept; each wrapper below does the same.
  static auto real = Real<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (int err = Injected(OpenKind(flags))) {
    errno = err;
    return -1;
  }
  // The mode stays 0 when no creating flag was given, and the C library then ignores it.
  return real(path, flags, mode);
}

// Shares its kinds with open, so a position counts opens in the order they happen, whichever of
// the two made them.
int openat(int dir, const char* path, int flags, ...) {
  static auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (int err = Injected(OpenKind(flags))) {
    errno = err;
    return -1;
  }
  return real(dir, path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t count) {
  static auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  if (int err = Injected(HostCall::kRead)) {
    errno = err;
    return -1;
  }
  return real(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  // The second half of a short write. It comes before both questions to the hook, so this failing
  // call is not counted as a further write.
  if (armed && pending_write_error) {
    errno = pending_write_error;
    pending_write_error = 0;
    return -1;
  }
  // One write asks for kShortWrite and then for kWrite, so it normally counts once under each
  // kind. With a short write injected, a write of 4000 bytes puts 2000 in the file and returns
  // 2000; the caller's next write, for the rest, gets the error. A single byte cannot be halved
  // and goes on to the kWrite question.
  if (int err = Injected(HostCall::kShortWrite); err && count > 1) {
    pending_write_error = err;
    return real(fd, buffer, count / 2);
  }
  if (int err = Injected(HostCall::kWrite)) {
    errno = err;
    return -1;
  }
  return real(fd, buffer, count);
}

int close(int fd) {
  static auto real = Real<int (*)(int)>("close");
  // The hook is asked first but the descriptor is closed in either case, so an injected failure
  // leaks none. errno is set only after the real close, which could overwrite it.
  const int err = Injected(HostCall::kClose);
  const int result = real(fd);  // closed whatever it answers
  if (err) {
    errno = err;
    return -1;
  }
  return result;
}

int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  if (int err = Injected(HostCall::kSync)) {
    errno = err;
    return -1;
  }
  return real(fd);
}

// noexcept here and below matches the C library's own declarations. Counted together with rename.
int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  if (int err = Injected(HostCall::kRename)) {
    errno = err;
    return -1;
  }
  return real(from_dir, from, to_dir, to);
}

int rename(const char* from, const char* to) noexcept {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  if (int err = Injected(HostCall::kRename)) {
    errno = err;
    return -1;
  }
  return real(from, to);
}

int unlinkat(int dir, const char* path, int flags) noexcept {
  static auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  // One call serves for files and directories; AT_REMOVEDIR decides which kind it counts as.
  if (int err = Injected((flags & AT_REMOVEDIR) ? HostCall::kRmdir : HostCall::kUnlink)) {
    errno = err;
    return -1;
  }
  return real(dir, path, flags);
}

int unlink(const char* path) noexcept {
  static auto real = Real<int (*)(const char*)>("unlink");
  if (int err = Injected(HostCall::kUnlink)) {
    errno = err;
    return -1;
  }
  return real(path);
}

int mkdirat(int dir, const char* path, mode_t mode) noexcept {
  static auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
  if (int err = Injected(HostCall::kMkdir)) {
    errno = err;
    return -1;
  }
  return real(dir, path, mode);
}

int mkdir(const char* path, mode_t mode) noexcept {
  static auto real = Real<int (*)(const char*, mode_t)>("mkdir");
  if (int err = Injected(HostCall::kMkdir)) {
    errno = err;
    return -1;
  }
  return real(path, mode);
}

DIR* opendir(const char* path) {
  static auto real = Real<DIR* (*)(const char*)>("opendir");
  if (int err = Injected(HostCall::kOpenDirectory)) {
    errno = err;
    return nullptr;
  }
  return real(path);
}

struct dirent* readdir(DIR* dir) {
  static auto real = Real<struct dirent* (*)(DIR*)>("readdir");
  if (int err = Injected(HostCall::kReadDirectory)) {
    errno = err;
    // Null also means the end of the directory. Only errno tells the two apart, so it has to be
    // set before returning.
    return nullptr;
  }
  return real(dir);
}

}  // extern "C"

using faults::Implode;
using faults::kKindNames;
using faults::Snapshot;
using faults::Text;
using faults::Tree;

namespace {

// Set by --full in main. Otherwise only the first two and last two positions of each kind are run.
bool full_sweep = false;

// Records of a packed file's volume.
std::string Header(int volume) {
  // Both volumes are made with the same first two values and differ only in the volume number.
  const pc::Header header = pc::MakeHeader(20, 0x5EED0002, volume);
  return std::string(header.begin(), header.end());
}
std::string Directory(const std::string& path) {
  // A record byte, one byte of length, then the path, so the path must stay below 256 bytes.
  // "DATA\" is written with length 5.
  return std::string(1, static_cast<char>(pc::kDirectory)) + static_cast<char>(path.size()) + path;
}
std::string EntryHeader(const std::string& name, const std::string& content, bool compressed) {
  pc::EntryData entry;
  // Taken over the whole unpacked content, even when the data that follows is compressed or split
  // over two volumes.
  entry.crc = crc32::Compute(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  entry.date = (10 << 9) | (7 << 5) | 4;
  entry.method = compressed ? 1 : 0;
  uint8_t data[pc::kEntryDataBytes];
  pc::EncodeEntryData(entry, data);
  return std::string(1, static_cast<char>(pc::kEntryHeader)) + static_cast<char>(name.size()) +
         name + std::string(reinterpret_cast<const char*>(data), sizeof data);
}
std::string Data(const std::string& body) {
  const auto length = static_cast<uint32_t>(body.size());
  std::string record(1, static_cast<char>(pc::kDataBlock));
  // Four length bytes, lowest first: 4000 is 0x0FA0 and is written as A0 0F 00 00.
  for (int shift = 0; shift < 32; shift += 8) record += static_cast<char>(length >> shift);
  return record + body;
}
const std::string kEnd(1, static_cast<char>(pc::kEndOfEntry));
const std::string kEndOfVolume(1, static_cast<char>(pc::kEndOfVolume));

// filpack extract ARGS, as its command line runs it.
int Extract(const std::vector<std::string>& args) {
  // Goes through the command table and the argument parser, so the sweep covers the same path as
  // the command line. An unknown command or bad arguments end as kExitUsage.
  for (const filpack::CommandSpec* command : filpack::ContainerCommands()) {
    if (command->name != "extract") continue;
    filpack::Parsed parsed;
    bool help = false;
    std::string error;
    if (!filpack::ParseArguments(*command, args, parsed, help, error)) return filpack::kExitUsage;
    filpack::Console console;
    return command->run(console, parsed);
  }
  return filpack::kExitUsage;
}

// The tree around one run and its host calls by kind. A status of -1 means that the command has
// not run.
struct Outcome {
  Tree before, after;
  int status = -1;
  bool fired = false;
  std::array<int, host_fs::kHostCallKinds> calls{};
};

// in/DISK1 and in/DISK2 hold a packed file of two volumes: a stored entry across both, a
// compressed one, and one over a file already in the output that is a hard link to outside.
Outcome RunExtract(HostCall kind, int position, int err) {
  // A fresh tree for each run, so that the same position means the same call as in the run without
  // a fault.
  test_common::TempDir root;
  const std::string big = Text(9000, "big ");
  const std::string text = Text(7000, "text ");
  const std::string old = Text(3000, "replaced ");
  // Volume 1 carries the first 4000 of BIG.BIN's 9000 bytes and stops without kEnd. Volume 2 goes
  // on with the other 5000 without repeating the entry header, and only then ends the entry.
  root.Write("in/DISK1/GAME.PAK", Header(1) + Directory("DATA\\") +
                                      EntryHeader("BIG.BIN", big, false) +
                                      Data(big.substr(0, 4000)) + kEndOfVolume);
  root.Write("in/DISK2/GAME.PAK", Header(2) + Data(big.substr(4000)) + kEnd +
                                      EntryHeader("TEXT.TXT", text, true) + Data(Implode(text)) +
                                      kEnd + EntryHeader("OLD.TXT", old, false) + Data(old) + kEnd);
  root.Write("outside/OLD.TXT", "old\r\n");
  root.MakeDir("out/DATA");
  // Both names share one content: writing into the output file in place would change the outside
  // one too, while putting a new file in its place would not.
  fs::create_hard_link(fs::path(root.path()) / "outside/OLD.TXT",
                       fs::path(root.path()) / "out/DATA/OLD.TXT");
  Outcome outcome;
  outcome.before = Snapshot(root.path());
  host_fs::SetFaultInjection([&](HostCall call) {
    // Counting starts at 1, so position 0 never matches and nothing fails. Otherwise exactly one
    // call fails and later ones go ahead, which also exercises the clean-up after the failure.
    const int seen = ++outcome.calls[static_cast<size_t>(call)];
    if (call != kind || seen != position) return 0;
    outcome.fired = true;
    return err;
  });
  // Its messages would only clutter the test's output.
  std::fflush(stderr);
  const int saved_stderr = dup(STDERR_FILENO);
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(quiet, STDERR_FILENO);
  ::close(quiet);
  // Armed around the command alone; moving stderr away and back stays uncounted.
  armed = true;
  outcome.status = Extract({"-q", "-d", root / "out", root / "in/DISK1/GAME.PAK"});
  armed = false;
  // If the command gave up after a short write, its error is still waiting and would hit the first
  // armed write of the next run.
  pending_write_error = 0;
  dup2(saved_stderr, STDERR_FILENO);
  ::close(saved_stderr);
  // The hook refers to this function's locals and must be gone before it returns.
  host_fs::SetFaultInjection(nullptr);
  outcome.after = Snapshot(root.path());
  return outcome;
}

std::vector<std::string> Problems(const Outcome& clean, const Outcome& run) {
  std::vector<std::string> problems;
  // Either status counts as a reported failure, whichever kind of call failed.
  const bool failed =
      run.status == filpack::kExitBadInput || run.status == filpack::kExitWriteFailed;
  if (run.status != 0 && !failed) problems.push_back("exit status " + std::to_string(run.status));
  if (run.fired && !failed && run.after != clean.after) {
    problems.push_back("exit status 0 without the whole extraction");
  }
  // Paths from all three trees, so that a file that vanished or never appeared is looked at too.
  std::map<std::string, int> paths;
  for (const Tree* tree : {&run.before, &run.after, &clean.after}) {
    for (const auto& [path, entry] : *tree) paths[path] = 0;
  }
  auto at = [](const Tree& tree, const std::string& path) {
    auto it = tree.find(path);
    // Empty stands for absent. It cannot be mistaken for an empty file, whose entry is "f:".
    return it == tree.end() ? std::string() : it->second;
  };
  for (const auto& [path, unused] : paths) {
    const std::string before = at(run.before, path);
    const std::string after = at(run.after, path);
    if (!path.starts_with("out")) {
      if (after != before) problems.push_back(path + " changed");
      continue;
    }
    if (fs::path(path).filename().string().starts_with(".filpack-") && !after.empty()) {
      problems.push_back(path + " left behind");
      continue;
    }
    // Holds for failed runs as well: a new file is absent or complete, a replaced one old or new.
    if (after != before && after != at(clean.after, path)) {
      problems.push_back(path + " neither as it was nor as extracted (" +
                         std::to_string(after.size()) + " bytes)");
    }
  }
  return problems;
}

TEST(FilpackFaultSweep, ExtractWithEveryHostCallFailingInTurnEndsAsDocumented) {
  // Position 0 lets everything through. This run supplies the number of calls per kind and the
  // result the others are measured against.
  const Outcome clean = RunExtract(HostCall::kOpen, 0, 0);
  ASSERT_EQ(clean.status, 0);
  // Checked against the text itself, since the later runs are only compared with this one. It also
  // shows that the two volumes were joined properly.
  ASSERT_EQ(clean.after.at("out/DATA/BIG.BIN"), "f:" + Text(9000, "big "));
  int runs = 0, reported = 0;
  std::printf("filpack extract: runs (failed/absorbed) per kind\n");
  for (int kind = 0; kind < host_fs::kHostCallKinds; ++kind) {
    const int count = clean.calls[static_cast<size_t>(kind)];
    int kind_runs = 0, failed = 0, absorbed = 0;
    for (int position = 1; position <= count; ++position) {
      // With 10 calls, positions 1, 2, 9 and 10 run; with 4 or fewer, all do.
      if (!full_sweep && position > 2 && position <= count - 2) continue;
      for (int err : {ENOSPC, EIO}) {
        const Outcome run = RunExtract(static_cast<HostCall>(kind), position, err);
        ++runs;
        ++kind_runs;
        if (run.status != 0) ++failed;
        // The call failed and the command still reported success; Problems then demands the full
        // result.
        if (run.fired && run.status == 0) ++absorbed;
        for (const std::string& problem : Problems(clean, run)) {
          // Counting goes on past 30, so that the total left out can be given at the end.
          if (++reported <= 30) {
            ADD_FAILURE() << kKindNames[kind] << " #" << position << " failing with "
                          << (err == EIO ? "EIO" : "ENOSPC") << ": " << problem;
          }
        }
      }
    }
    if (kind_runs > 0) {
      std::printf("  %-12s %d (%d/%d)\n", kKindNames[kind], kind_runs, failed, absorbed);
    }
  }
  if (reported > 30) ADD_FAILURE() << reported - 30 << " more problems not shown";
  // Had no call been counted, the loops would do nothing and the test would pass without testing.
  EXPECT_GT(runs, 0);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GoogleTest has already taken its own options out of argv.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0) full_sweep = true;
  }
  return RUN_ALL_TESTS();
}
