// Host programs started with an argument vector: lookup on PATH, exit statuses, programs that
// cannot start, the time limit, and programs fed through their standard input.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "fixture.h"

namespace {

using platform::ChildCommand;
using platform::ChildResult;
using platform::PosixChildRunner;
using platform_test::TempDir;

// A name without a slash is looked up in each directory of the list and must be a regular file
// with execute permission. One with a slash skips the search.
TEST(ChildProcess, FindsProgramsOnThePath) {
  TempDir bin, other;
  bin.Write("tool", "#!/bin/sh\n");
  chmod((bin / "tool").c_str(), 0755);
  bin.Write("data", "not a program");
  chmod((bin / "data").c_str(), 0644);
  bin.MakeDir("dir");
  // The doubled colon leaves an empty element, and the program is in the last directory, so the
  // search must get past an entry with no text and a directory with no match.
  const std::string path = other.path() + "::" + bin.path();
  struct Case {
    std::string program;
    std::optional<std::string> found;
  } cases[] = {
      {"tool", bin / "tool"},       {"data", std::nullopt},  // not executable
      {"dir", std::nullopt},                                 // a directory
      {"missing", std::nullopt},    {"", std::nullopt},
      {bin / "tool", bin / "tool"},  // a path is taken as it is
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::FindProgram(c.program, path), c.found) << c.program;
}

// A program that ran and failed differs from one that never ran: false gives started with status
// 1, while an unknown name or an empty vector gives not started, status -1 and an error text.
TEST(ChildProcess, ExitStatusesAndFailuresToStart) {
  PosixChildRunner runner;
  struct Case {
    std::vector<std::string> argv;
    bool started;
    int status;
  } cases[] = {
      {{"true"}, true, 0},
      {{"false"}, true, 1},
      {{"no-such-program-anywhere"}, false, -1},
      {{}, false, -1},
  };
  for (const Case& c : cases) {
    ChildCommand command;
    command.argv = c.argv;
    const ChildResult result = runner.Run(command);
    EXPECT_EQ(result.started, c.started) << (c.argv.empty() ? "" : c.argv[0]);
    EXPECT_EQ(result.exit_status, c.status) << (c.argv.empty() ? "" : c.argv[0]);
    if (!c.started) {
      EXPECT_FALSE(result.error.empty());
    }
  }
}

// In sh -c, the word after the script becomes $0, so the second "sh" fills that place, the literal
// text arrives as $1 and the output path as $2.
TEST(ChildProcess, ArgumentsReachTheProgramUnexpandedWithTheExtraEnvironment) {
  TempDir out;
  PosixChildRunner runner;
  ChildCommand command;
  // The argument holds what a shell would expand; it must arrive as written.
  command.argv = {"sh", "-c",      "printf '%s|%s' \"$1\" \"$FILRUN_TEST_VALUE\" > \"$2\"",
                  "sh", "$HOME;*", out / "args"};
  command.env = {{"FILRUN_TEST_VALUE", "given"}};
  const ChildResult result = runner.Run(command);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(out.Read("args"), "$HOME;*|given");
}

// Without the limit this would hold the test run for ten minutes. The status follows the shell's
// convention for a signal: 128 + 9 = 137 for SIGKILL.
TEST(ChildProcess, ATimeLimitEndsAProgramThatWaits) {
  PosixChildRunner runner;
  ChildCommand command;
  command.argv = {"sleep", "600"};
  command.time_limit_ms = 100;
  const ChildResult result = runner.Run(command);
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_status, 128 + 9);
}

TEST(ChildProcess, AFedProgramReadsItsInputAndAReaderThatGoesIsAFailedWrite) {
  TempDir out;
  PosixChildRunner runner;
  std::string error;
  ChildCommand copying;
  // cat ends when its input reaches end of file, so Finish has to close the pipe before it waits.
  // The odd status 4 shows that the shell's own exit code comes back.
  copying.argv = {"sh", "-c", "cat > \"$1\"; exit 4", "sh", out / "fed"};
  std::unique_ptr<platform::ChildInput> child = runner.Start(copying, error);
  ASSERT_NE(child, nullptr) << error;
  EXPECT_EQ(child->Write("one\r\n"), platform::PipeWrite::kDone);
  EXPECT_EQ(child->Write("two\r\n"), platform::PipeWrite::kDone);
  ChildResult result = child->Finish();
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exit_status, 4);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(out.Read("fed"), "one\r\ntwo\r\n");

  ChildCommand leaving;
  // dd takes one byte and leaves. With exec it replaces the shell, so no other process keeps the
  // reading end of the pipe open.
  leaving.argv = {"sh", "-c", "exec dd bs=1 count=1 status=none of=/dev/null"};
  child = runner.Start(leaving, error);
  ASSERT_NE(child, nullptr) << error;
  const std::string block(1 << 16, 'x');
  platform::PipeWrite written = platform::PipeWrite::kDone;
  // The first blocks may still fit into the pipe before dd is gone, so one write proves nothing.
  // Up to 64 blocks of 64 KiB, 4 MiB in all, are tried until the break shows.
  for (int i = 0; i < 64 && written == platform::PipeWrite::kDone; ++i) {
    written = child->Write(block);
  }
  // By default a write to a pipe without a reader raises SIGPIPE and would end the test program;
  // here it must come back as a result.
  EXPECT_EQ(written, platform::PipeWrite::kReaderGone);
  EXPECT_EQ(child->Finish().exit_status, 0);

  ChildCommand killed;
  // The shell kills itself, $$ being its own process number, so Finish must report both the signal
  // and 128 plus that signal.
  killed.argv = {"sh", "-c", "kill -9 $$"};
  child = runner.Start(killed, error);
  ASSERT_NE(child, nullptr) << error;
  result = child->Finish();
  EXPECT_EQ(result.signal, 9);
  EXPECT_EQ(result.exit_status, 128 + 9);

  ChildCommand missing;
  missing.argv = {"no-such-program-for-filrun"};
  EXPECT_EQ(runner.Start(missing, error), nullptr);
  EXPECT_EQ(error, "no-such-program-for-filrun is not installed");
}

}  // namespace
