// The drive as a sandbox: links judged before anything behind them is touched, FIFOs and
// devices never opened, exclusive creation, and the same answers while other threads rename
// and swap names under the layer. Every case runs with openat2 and with our own resolver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "platform/dos.h"
#include "platform/host_drive_posix.h"
#include "platform/host_fs_posix.h"

using platform_test::TempDir;
namespace de = platform::dos_error;
namespace fs = std::filesystem;

namespace {

// FILRUN_TEST_NO_OPENAT2 runs the whole program on our own resolver, as on a kernel without
// openat2 (tests/CMakeLists.txt runs the DOS layer's tests so once more).
const bool kOpenat2Chosen = [] {
  if (std::getenv("FILRUN_TEST_NO_OPENAT2")) platform::host_fs::SetOpenat2Enabled(false);
  return true;
}();

// The races below run this many rounds, or stop early after this long on a slow machine.
constexpr int kRaceRounds = 4000;
constexpr auto kRaceTimeCap = std::chrono::seconds(3);

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  bool operator==(const FileId&) const = default;
};

FileId IdOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  return FileId{st.st_dev, st.st_ino, st.st_size};
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// base/drive is drive C:, base/outside holds what the drive must never reach.
class SandboxTest : public ::testing::TestWithParam<bool> {
 protected:
  SandboxTest() : drive(base / "drive"), outside(base / "outside") {
    platform::host_fs::SetOpenat2Enabled(GetParam());
    base.MakeDir("drive");
    base.Write("outside/secret", "root:x:0:0\n");
    dos.MapFixedDisk('C', platform::MakeHostDrive(drive));
    dos.SelectDrive(2);
  }
  ~SandboxTest() override {
    platform::host_fs::SetOpenat2Enabled(!std::getenv("FILRUN_TEST_NO_OPENAT2"));
  }

  void Link(const std::string& target, const std::string& name) {
    fs::create_symlink(target, fs::path(drive) / name);
  }

  std::string ReadAll(const std::string& path) {
    int h = -1;
    if (int e = dos.Open(path, platform::open_mode::kRead, h)) return "<" + std::to_string(e) + ">";
    std::string out(256, '\0');
    uint32_t done = 0;
    dos.Read(h, out.data(), 256, done);
    dos.Close(h);
    out.resize(done);
    return out;
  }

  int CreateWith(const std::string& path, const std::string& bytes) {
    int h = -1;
    if (int e = dos.Create(path, 0, h)) return e;
    uint32_t done = 0;
    int e = dos.Write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), done);
    dos.Close(h);
    return e;
  }

  TempDir base;
  std::string drive, outside;
  platform::Dos dos;
};

std::string ResolverName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Openat2" : "OwnResolver";
}

TEST_P(SandboxTest, LinksAreFollowedOnlyWhileTheyStayOnTheDrive) {
  base.Write("drive/REAL/NEXT.FIL", "next");
  base.MakeDir("drive/PARTS");
  Link("../REAL/NEXT.FIL", "PARTS/NEXT.FIL");
  Link("REAL", "DIRLINK");
  Link(drive + "/REAL/NEXT.FIL", "ABSIN.FIL");
  Link(drive + "/REAL/../REAL/NEXT.FIL", "ABSDOTS.FIL");
  Link(drive, "ROOT");
  Link(drive + "/../outside/secret", "ABSDOTUP.FIL");
  Link(outside + "/secret", "ABSOUT.FIL");
  Link("../outside/secret", "RELOUT.FIL");
  Link("PARTS/../../outside/secret", "CLIMB.FIL");
  Link("LOOP2.FIL", "LOOP1.FIL");
  Link("LOOP1.FIL", "LOOP2.FIL");
  // A chain of 40 links is followed; one more is too many.
  for (int i = 1; i <= 41; ++i) {
    Link(i == 1 ? "REAL/NEXT.FIL" : "C" + std::to_string(i - 1), "C" + std::to_string(i));
  }
  struct Case {
    const char* path;
    std::string read;
  } cases[] = {
      {"PARTS\\NEXT.FIL", "next"},
      {"DIRLINK\\NEXT.FIL", "next"},
      {"ABSIN.FIL", "next"},
      {"ABSDOTS.FIL", "next"},
      {"ROOT\\REAL\\NEXT.FIL", "next"},
      {"C40", "next"},
      {"C41", "<5>"},
      {"ABSOUT.FIL", "<5>"},
      {"ABSDOTUP.FIL", "<5>"},
      {"RELOUT.FIL", "<5>"},
      {"CLIMB.FIL", "<5>"},
      {"LOOP1.FIL", "<5>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAll(c.path), c.read) << c.path;
    // Writing the same bytes keeps the cases independent; a leak would still show outside.
    bool allowed = c.read[0] != '<';
    EXPECT_EQ(CreateWith(c.path, "next") == 0, allowed) << c.path;
    EXPECT_EQ(ReadAll(c.path), c.read) << c.path;
  }
  EXPECT_EQ(base.Read("outside/secret"), "root:x:0:0\n");
  EXPECT_EQ(Listing(outside), std::vector<std::string>{"secret"});
}

TEST_P(SandboxTest, ResolverWalksHostPathsBeneathTheRoot) {
  base.Write("drive/SUB/F.TXT", "f");
  Link("SUB", "S");
  Link("F.TXT", "SUB/L.TXT");
  Link("../..", "SUB/UP");
  Link("/", "SUB/SLASH");
  platform::host_fs::Fd root(open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct Case {
    const char* path;
    bool follow_final;
    int result;
    const char* name;  // the final name; its directory is SUB when `in_sub`
    bool in_sub;
  } cases[] = {
      {"", true, 0, ".", false},
      {"SUB/..", true, 0, ".", false},
      {"S/F.TXT", true, 0, "F.TXT", true},
      {"S/L.TXT", true, 0, "F.TXT", true},
      {"S/L.TXT", false, 0, "L.TXT", true},
      {"S/NEW.TXT", true, 0, "NEW.TXT", true},
      {"..", true, -EXDEV, "", false},
      {"SUB/../../drive", true, -EXDEV, "", false},
      {"SUB/UP/drive/SUB", true, -EXDEV, "", false},
      {"SUB/SLASH", true, -EXDEV, "", false},
      {"S/F.TXT/X", true, -ENOTDIR, "", false},
      {"NONE/X", true, -ENOENT, "", false},
  };
  struct stat sub {};
  ASSERT_EQ(stat((drive + "/SUB").c_str(), &sub), 0);
  for (const auto& c : cases) {
    platform::host_fs::Fd parent;
    std::string name;
    EXPECT_EQ(platform::host_fs::ResolveBeneath(root.Get(), c.path, c.follow_final, parent, name),
              c.result)
        << c.path;
    if (c.result != 0) continue;
    EXPECT_EQ(name, c.name) << c.path;
    struct stat st {};
    ASSERT_EQ(fstat(parent.Get(), &st), 0);
    EXPECT_EQ(st.st_ino == sub.st_ino, c.in_sub) << c.path;
  }
}

TEST_P(SandboxTest, FifosSocketsAndDevicesAreAccessDenied) {
  ASSERT_EQ(mkfifo((drive + "/PIPE").c_str(), 0666), 0);
  ASSERT_EQ(mkfifo((outside + "/fifo").c_str(), 0666), 0);
  Link("PIPE", "TOPIPE");
  Link("/dev/null", "NULL");
  Link("/dev/zero", "ZERO");
  for (const char* name : {"PIPE", "TOPIPE"}) {
    for (int mode : {platform::open_mode::kRead, platform::open_mode::kWrite,
                     platform::open_mode::kReadWrite}) {
      int h = -1;
      EXPECT_NE(dos.Open(name, mode, h), 0) << name << " mode " << mode;
    }
    int h = -1;
    EXPECT_EQ(dos.Create(name, 0, h), de::kAccessDenied) << name;
    EXPECT_EQ(dos.CreateNew(name, 0, h), de::kFileExists) << name;
  }
  for (const char* name : {"NULL", "ZERO"}) EXPECT_EQ(ReadAll(name), "<5>") << name;
  // The host layer itself, asked directly. Both ends held open, so that a layer that opens
  // the FIFO fails here rather than waiting for a peer.
  platform::host_fs::Fd peer(open((drive + "/PIPE").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  platform::host_fs::Fd root(open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const char* name : {"PIPE", "TOPIPE"}) {
    for (int flags : {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR | O_TRUNC}) {
      int fd = platform::host_fs::OpenBeneath(root.Get(), name, flags);
      EXPECT_EQ(fd, -EACCES) << name << " flags " << flags;
      if (fd >= 0) close(fd);
    }
  }
  EXPECT_TRUE(fs::is_fifo(outside + "/fifo"));
}

TEST_P(SandboxTest, CreateNewNeverReplacesAndNeverCreatesThroughALink) {
  base.Write("drive/OLD.TXT", "old");
  Link("../outside/made", "DANGLE.TXT");
  Link("GONE.TXT", "INSIDE.TXT");
  int h = -1;
  ASSERT_EQ(dos.CreateNew("NEW.TXT", 0, h), 0);
  uint32_t done = 0;
  ASSERT_EQ(dos.Write(h, "n", 1, done), 0);
  ASSERT_EQ(dos.Close(h), 0);
  EXPECT_EQ(base.Read("drive/NEW.TXT"), "n");
  for (const char* name : {"NEW.TXT", "OLD.TXT", "DANGLE.TXT", "INSIDE.TXT"}) {
    EXPECT_EQ(dos.CreateNew(name, 0, h), de::kFileExists) << name;
  }
  EXPECT_EQ(base.Read("drive/OLD.TXT"), "old");
  EXPECT_EQ(base.Read("drive/NEW.TXT"), "n");
  EXPECT_FALSE(base.Exists("drive/GONE.TXT"));
  EXPECT_EQ(Listing(outside), std::vector<std::string>{"secret"});
  EXPECT_EQ(dos.CreateNew("NOPE\\X.TXT", 0, h), de::kPathNotFound);
  dos.SetWriteProtected('C', true);
  int critical = 0;
  dos.SetCriticalErrorHandler([&critical] { ++critical; });
  EXPECT_EQ(dos.CreateNew("RO.TXT", 0, h), de::kCriticalError);
  EXPECT_EQ(critical, 1);
  EXPECT_FALSE(base.Exists("drive/RO.TXT"));
}

// Swaps two names of the drive as fast as it can until stopped.
class Swapper {
 public:
  Swapper(const std::string& a, const std::string& b)
      : thread_([this, a, b] {
          while (!stop_.load(std::memory_order_relaxed)) {
            renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
          }
        }) {}
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Every way the layer writes, through a name that is now the file, now a link off the drive.
// Returns how many creates went through (recorded, not judged: it depends on the scheduler).
int HammerConfig(platform::Dos& dos, const char* name, const std::atomic<bool>* stop = nullptr) {
  int created = 0;
  auto until = std::chrono::steady_clock::now() + kRaceTimeCap;
  const std::string line = "FILES = 30\r\n";
  for (int round = 0; round < kRaceRounds; ++round) {
    if ((stop && *stop) || std::chrono::steady_clock::now() > until) break;
    int h = -1;
    uint32_t done = 0;
    if (dos.Create(name, 0, h) == 0) {
      ++created;
      dos.Write(h, line.data(), static_cast<uint32_t>(line.size()), done);
      dos.Close(h);
    }
    if (dos.Open(name, platform::open_mode::kReadWrite, h) == 0) {
      dos.Write(h, line.data(), static_cast<uint32_t>(line.size()), done);
      dos.Write(h, line.data(), 0, done);  // cuts the file here
      dos.Close(h);
    }
    if (dos.Open(name, platform::open_mode::kWrite, h) == 0) {
      dos.Write(h, "X", 1, done);
      dos.Close(h);
    }
    uint8_t attributes = 0;
    dos.GetAttributes(name, attributes);
    dos.SetAttributes(name, 0x20);
  }
  return created;
}

TEST_P(SandboxTest, SwappingALinkInNeverReachesTheFileOutside) {
  base.Write("drive/CONFIG.$$$", "FILES = 20\r\n");
  Link("../outside/secret", "LNK");
  FileId before = IdOf(outside + "/secret");
  {
    Swapper swapper(drive + "/CONFIG.$$$", drive + "/LNK");
    int created = HammerConfig(dos, "CONFIG.$$$") + HammerConfig(dos, "LNK");
    RecordProperty("creates", created);
  }
  EXPECT_EQ(base.Read("outside/secret"), "root:x:0:0\n");
  EXPECT_EQ(IdOf(outside + "/secret"), before);
  EXPECT_EQ(Listing(outside), std::vector<std::string>{"secret"});
}

TEST_P(SandboxTest, SwappingAFifoInNeverBlocks) {
  base.Write("drive/CONFIG.$$$", "FILES = 20\r\n");
  ASSERT_EQ(mkfifo((drive + "/PIPE").c_str(), 0666), 0);
  ASSERT_EQ(mkfifo((outside + "/fifo").c_str(), 0666), 0);
  Link("../outside/fifo", "LNK");
  std::atomic<bool> done{false}, blocked{false};
  // Should an open wait on a FIFO, this frees it (and the test fails) instead of hanging.
  std::thread watchdog([&] {
    auto until = std::chrono::steady_clock::now() + kRaceTimeCap * 3;
    while (!done && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done) return;
    blocked = true;
    for (int i = 0; i < 100 && !done; ++i) {
      for (const std::string& f : {drive + "/PIPE", drive + "/CONFIG.$$$", outside + "/fifo"}) {
        int fd = open(f.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  {
    Swapper pipe(drive + "/CONFIG.$$$", drive + "/PIPE");
    Swapper link(drive + "/PIPE", drive + "/LNK");
    HammerConfig(dos, "CONFIG.$$$", &blocked);
    HammerConfig(dos, "PIPE", &blocked);
  }
  done = true;
  watchdog.join();
  EXPECT_FALSE(blocked) << "an open waited on a FIFO";
  EXPECT_TRUE(fs::is_fifo(outside + "/fifo"));
  EXPECT_EQ(Listing(outside), (std::vector<std::string>{"fifo", "secret"}));
}

// Renames anywhere make openat2 answer EAGAIN while it resolves "..": opens through a link on
// the drive and directory searches must still succeed every time.
TEST_P(SandboxTest, RenamesElsewhereNeverFailOpensOrSearches) {
  base.Write("drive/REAL/NEXT.FIL", "next");
  base.MakeDir("drive/PARTS");
  Link("../REAL/NEXT.FIL", "PARTS/NEXT.FIL");
  base.Write("drive/CHURN/A", "a");
  base.Write("outside/churn", "c");
  std::atomic<bool> stop{false};
  std::thread renamer([&] {
    std::string a = drive + "/CHURN/A", b = drive + "/CHURN/B";
    std::string c = outside + "/churn", d = outside + "/churn2";
    while (!stop.load(std::memory_order_relaxed)) {
      std::rename(a.c_str(), b.c_str());
      std::rename(b.c_str(), a.c_str());
      std::rename(c.c_str(), d.c_str());
      std::rename(d.c_str(), c.c_str());
    }
  });
  auto until = std::chrono::steady_clock::now() + kRaceTimeCap;
  int failures = 0;
  for (int round = 0; round < kRaceRounds && std::chrono::steady_clock::now() < until; ++round) {
    if (ReadAll("PARTS\\NEXT.FIL") != "next") ++failures;
    platform::DosFindRecord r;
    if (dos.FindFirst("PARTS\\*.*", 0x27, r) != 0 || r.Name() != "NEXT.FIL") ++failures;
    uint8_t attributes = 0;
    if (dos.GetAttributes("PARTS\\NEXT.FIL", attributes) != 0) ++failures;
  }
  stop = true;
  renamer.join();
  EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(BothResolvers, SandboxTest, ::testing::Bool(), ResolverName);

}  // namespace
