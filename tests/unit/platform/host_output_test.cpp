// A file written whole after a run: created or replaced through a fresh name, never through a
// link, nothing left behind when it fails.
#include "platform/host_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "unit/common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The iterator skips . and .., so an empty directory counts 0.
size_t Entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ReplacedHostFile, CreatesAndReplacesWholeLeavingNothingBeside) {
  test_common::TempDir dir;
  const std::string target = dir / "run.cast";
  // The first pass creates the file, the second replaces it; each uses a ReplacedHostFile of its
  // own.
  for (const std::string bytes : {"first", "the second, longer"}) {
    platform::ReplacedHostFile file;
    std::string error;
    ASSERT_TRUE(file.Prepare("cast file", target, error)) << error;
    // A held path is expected exactly where /proc/self/fd exists.
    EXPECT_EQ(file.HeldPath().empty(), !fs::exists("/proc/self/fd"));
    ASSERT_TRUE(file.Write(bytes, error)) << error;
    EXPECT_EQ(dir.Read("run.cast"), bytes);
    // A leftover temporary name would make this 2.
    EXPECT_EQ(Entries(dir.path()), 1u);
  }
}

TEST(ReplacedHostFile, RefusesWhatIsNoFile) {
  test_common::TempDir dir;
  dir.MakeDir("dir");
  // The link dangles, so writing through it would create "elsewhere"; the check after the loop
  // shows that nothing did.
  fs::create_symlink("elsewhere", dir / "link");
  mkfifo((dir / "fifo").c_str(), 0600);
  const struct {
    std::string name, error_part;
  } cases[] = {{"dir", "is a directory"},
               {"link", "is a symbolic link"},
               {"fifo", "is not a regular file"},
               {"missing/run.cast", "cannot write"},
               {"dir/..", "names a directory"}};
  for (const auto& c : cases) {
    platform::ReplacedHostFile file;
    std::string error;
    EXPECT_FALSE(file.Prepare("cast file", dir / c.name, error)) << c.name;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(ReplacedHostFile, ANameThatBecameALinkDuringTheRunIsLeftAlone) {
  test_common::TempDir dir;
  const std::string target = dir / "run.gif";
  platform::ReplacedHostFile file;
  std::string error;
  ASSERT_TRUE(file.Prepare("cast file", target, error)) << error;
  // The name was free when Prepare accepted it, so only a check made by Write itself can catch the
  // link.
  fs::create_symlink("victim", target);
  EXPECT_FALSE(file.Write("bytes", error));
  EXPECT_NE(error.find("is a symbolic link"), std::string::npos) << error;
  // is_symlink looks at the entry itself, while exists on "victim" would reveal a write that went
  // through it.
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_FALSE(fs::exists(dir / "victim"));
  // The one entry is the link, so the failed Write left no temporary file.
  EXPECT_EQ(Entries(dir.path()), 1u);
}

}  // namespace
