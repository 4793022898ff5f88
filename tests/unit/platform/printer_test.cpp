// The host printer: command-line words, a file printer, and command printers that fail in the
// ways a real one does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/printer.h"
#include "unit/common/temp_dir.h"

namespace {

using platform::PrinterJob;
using platform::PrinterSetting;

// Checks how command lines are split into words, and how a print job behaves from its first
// readiness check to its reported failure. The jobs follow one path: Ready, then Write, then
// Finish, and Failure gives the message once Finish has returned false. The earlier job tests use
// real files, a named pipe and real shell commands, so they see what the operating system does.
// The last one swaps the process for a PlayingRunner, whose settings decide each outcome and whose
// records show what was started and sent.
TEST(Printer, CommandLineWords) {
  struct WordsCase {
    std::string line;
    std::vector<std::string> words;
  };
  // The splitter only undoes quoting: an escaped space joins "a b" into one word, '' still counts
  // as an empty word, and "$HOME;rm" stays one word, neither expanded nor cut at the semicolon.
  const WordsCase cases[] = {
      {"lp", {"lp"}},
      {"  lp  -d\tdesk ", {"lp", "-d", "desk"}},
      {"lp -t 'two words' \"a \\\"b\\\"\"", {"lp", "-t", "two words", "a \"b\""}},
      {"a\\ b ''", {"a b", ""}},
      {"echo $HOME;rm", {"echo", "$HOME;rm"}},
      {"", {}},
  };
  for (const WordsCase& c : cases)
    EXPECT_EQ(platform::SplitCommandWords(c.line), c.words) << c.line;
}

// The directory is created on the first call and shared by the tests of this process, so each test
// picks its own file name.
std::string TempPath(const char* name) {
  static const test_common::TempDir dir;
  return dir / name;
}

// Binary mode keeps "\r\n" as written. A file that cannot be opened reads as "", just like an
// empty one.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Printer, FileAppendsAndNoneIsNeverReady) {
  const std::string path = TempPath("file");
  // Jobs append, so anything already at this path would end up in the expected text.
  std::remove(path.c_str());
  // The second job opens the file that the first one left behind; truncating instead of appending
  // would leave a single line.
  for (int job_number = 0; job_number < 2; ++job_number) {
    PrinterJob job({PrinterSetting::Kind::kFile, path});
    ASSERT_TRUE(job.Ready());
    EXPECT_TRUE(job.Write("line\r\n"));
    EXPECT_TRUE(job.Finish());
  }
  EXPECT_EQ(ReadAll(path), "line\r\nline\r\n");
  std::remove(path.c_str());

  PrinterJob none({});
  EXPECT_FALSE(none.Ready());
  EXPECT_FALSE(none.Write("x"));
  PrinterJob unopenable({PrinterSetting::Kind::kFile, "/nonexistent-dir/printer"});
  EXPECT_FALSE(unopenable.Ready());
}

TEST(Printer, NamedPipeWithoutReaderIsNotReadyInsteadOfHanging) {
  const std::string path = TempPath("fifo");
  std::remove(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  PrinterJob job({PrinterSetting::Kind::kFile, path});
  // A plain open of a FIFO for writing blocks until someone opens it for reading, and here nobody
  // does.
  EXPECT_FALSE(job.Ready());
  std::remove(path.c_str());
}

TEST(Printer, CommandReceivesTheJob) {
  const std::string path = TempPath("cmd");
  std::remove(path.c_str());
  // The single quotes inside the command keep the path one shell word even if it contains spaces.
  PrinterJob job({PrinterSetting::Kind::kCommand, "|dd status=none 'of=" + path + "'"});
  ASSERT_TRUE(job.Ready());
  EXPECT_TRUE(job.Write("ABCD\r\n"));
  EXPECT_TRUE(job.Finish());
  // The file is complete only because Finish has waited for dd to end.
  EXPECT_EQ(ReadAll(path), "ABCD\r\n");
  std::remove(path.c_str());
}

TEST(Printer, CommandFailuresAreNotReadyOrAFailedJob) {
  // The shell starts; the command it cannot find is its exit status 127.
  PrinterJob missing({PrinterSetting::Kind::kCommand, "no-such-printer-command-here"});
  // Called to start the command; its answer is left unchecked, since the failure is expected from
  // Finish.
  missing.Ready();
  EXPECT_FALSE(missing.Finish());
  EXPECT_EQ(missing.Failure(), "the printer command ended with exit status 127");

  PrinterJob failing({PrinterSetting::Kind::kCommand, "false"});
  ASSERT_TRUE(failing.Ready());
  EXPECT_FALSE(failing.Finish());
  EXPECT_EQ(failing.Failure(), "the printer command ended with exit status 1");

  // cat reads to the end of the input, so the write succeeds and the failure shows only in the
  // shell's exit status.
  PrinterJob exiting({PrinterSetting::Kind::kCommand, "|cat >/dev/null; exit 3"});
  ASSERT_TRUE(exiting.Ready());
  EXPECT_TRUE(exiting.Write("x\r\n"));
  EXPECT_FALSE(exiting.Finish());
  EXPECT_EQ(exiting.Failure(), "the printer command ended with exit status 3");

  // The shell replaces $$ with its own process number, so it kills itself and leaves a signal
  // instead of an exit status.
  PrinterJob killed({PrinterSetting::Kind::kCommand, "kill -9 $$"});
  ASSERT_TRUE(killed.Ready());
  EXPECT_FALSE(killed.Finish());
  EXPECT_EQ(killed.Failure(), "the printer command was ended by signal 9");

  // The reader goes away early: the writer gets a failed job, not SIGPIPE.
  PrinterJob closing({PrinterSetting::Kind::kCommand, "dd bs=1 count=1 status=none of=/dev/null"});
  ASSERT_TRUE(closing.Ready());
  // 64 KiB a block, up to 64 blocks: 4 MiB is far more than a pipe buffers by default, so a write
  // must fail once dd has taken its one byte and gone.
  const std::string block(1 << 16, 'x');
  bool all_taken = true;
  for (int i = 0; i < 64 && all_taken; ++i) all_taken = closing.Write(block);
  EXPECT_FALSE(all_taken);
  EXPECT_FALSE(closing.Ready());
  closing.Finish();
}

// What a printer command says (a spooler's job number, its complaints) must not land on the
// installer's screen or its standard output.
// The command is the user's own shell command line: pipes and redirections work.
TEST(Printer, CommandRunsThroughTheShell) {
  const std::string path = TempPath("shell");
  std::remove(path.c_str());
  // The first '|' marks a command, the second is the shell's own pipe. The shell passes \r on to
  // tr, which drops the carriage return.
  PrinterJob job({PrinterSetting::Kind::kCommand, "|tr a-z A-Z | tr -d '\\r' > '" + path + "'"});
  ASSERT_TRUE(job.Ready());
  EXPECT_TRUE(job.Write("hello, printer\r\n"));
  EXPECT_TRUE(job.Finish());
  EXPECT_EQ(job.Failure(), "");
  EXPECT_EQ(ReadAll(path), "HELLO, PRINTER\n");
  std::remove(path.c_str());
}

TEST(Printer, CommandOutputStaysOffTheInstallersOutput) {
  const std::string path = TempPath("said");
  const int capture = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(capture, 0);
  // Text still buffered in stdio would otherwise be flushed into the capture file later and spoil
  // the check for an empty one.
  fflush(stdout);
  fflush(stderr);
  const int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
  dup2(capture, STDOUT_FILENO);
  dup2(capture, STDERR_FILENO);
  PrinterJob talking({PrinterSetting::Kind::kCommand, "echo request id is 7"});
  // Results are kept in variables because a failed expectation reported now would itself be
  // printed into the capture file.
  const bool talking_ready = talking.Ready();
  const bool talking_done = talking.Finish();
  // ls complains on standard error and exits with a failure, so this covers the other stream.
  PrinterJob complaining({PrinterSetting::Kind::kCommand, "ls /no-such-dir-for-the-printer"});
  const bool complaining_ready = complaining.Ready();
  const bool complaining_done = complaining.Finish();
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  close(capture);
  EXPECT_TRUE(talking_ready);
  EXPECT_TRUE(talking_done);
  EXPECT_TRUE(complaining_ready);
  EXPECT_FALSE(complaining_done);
  EXPECT_EQ(ReadAll(path), "");
  std::remove(path.c_str());
}

// The printer's side of a command job against a runner that plays the command: what it is
// asked to start, and each way the command can fail, as the job reports it.
class PlayedCommand : public platform::ChildInput {
 public:
  // The runner owns the received string, so it must outlive the job; the test declares it first.
  PlayedCommand(std::string& received, platform::PipeWrite write, platform::ChildResult end)
      : received_(received), write_(write), end_(end) {}
  platform::PipeWrite Write(std::string_view bytes) override {
    if (write_ == platform::PipeWrite::kDone) received_ += bytes;
    return write_;
  }
  platform::ChildResult Finish() override { return end_; }

 private:
  std::string& received_;
  platform::PipeWrite write_;
  platform::ChildResult end_;
};

class PlayingRunner : public platform::ChildRunner {
 public:
  bool starts = true;
  platform::PipeWrite write = platform::PipeWrite::kDone;
  platform::ChildResult end{true, false, 0, 0, ""};
  std::vector<std::vector<std::string>> started;
  std::string received;
  platform::ChildResult Run(const platform::ChildCommand&) override { return {}; }
  std::optional<std::string> Find(std::string_view) override { return std::nullopt; }
  std::unique_ptr<platform::ChildInput> Start(const platform::ChildCommand& command,
                                              std::string& error) override {
    // Recorded before the refusal below, so a failed start counts too and a second attempt would
    // show up.
    started.push_back(command.argv);
    if (!starts) {
      error = "cannot start";
      return nullptr;
    }
    // The outcome is copied here, so a case must set it before the job starts its command.
    return std::make_unique<PlayedCommand>(received, write, end);
  }
};

TEST(Printer, CommandJobThroughTheRunner) {
  struct JobCase {
    const char* name;
    std::function<void(PlayingRunner&)> play;
    bool ready, written, finished;
    std::string failure;
  };
  const JobCase cases[] = {
      {"prints", [](PlayingRunner&) {}, true, true, true, ""},
      // Never ready: nothing was sent, so there is no job to fail at its end.
      {"cannot start", [](PlayingRunner& r) { r.starts = false; }, false, false, true,
       "the printer command could not be started"},
      {"stops reading", [](PlayingRunner& r) { r.write = platform::PipeWrite::kReaderGone; }, true,
       false, false, "the printer command stopped reading"},
      {"write fails", [](PlayingRunner& r) { r.write = platform::PipeWrite::kFailed; }, true, false,
       false, "the printer cannot be written"},
      {"exit status", [](PlayingRunner& r) { r.end.exit_status = 3; }, true, true, false,
       "the printer command ended with exit status 3"},
      {"signal",
       [](PlayingRunner& r) {
         // 128 + 15 = 143 is how a shell reports a signal as a status; the message must name
         // signal 15, not status 143.
         r.end.exit_status = 128 + 15;
         r.end.signal = 15;
       },
       true, true, false, "the printer command was ended by signal 15"},
      {"lost", [](PlayingRunner& r) { r.end.error = "lost the program"; }, true, true, false,
       "the printer command was lost"},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.name);
    PlayingRunner runner;
    c.play(runner);
    PrinterJob job({PrinterSetting::Kind::kCommand, "|lp -d 'front desk'"}, runner);
    EXPECT_EQ(job.Ready(), c.ready);
    // Write and Finish are called even when the job is not ready: the write must be refused, and
    // no second start may follow.
    EXPECT_EQ(job.Write("page\r\n"), c.written);
    EXPECT_EQ(job.Finish(), c.finished);
    EXPECT_EQ(job.Failure(), c.failure);
    // The user's command line goes to the shell whole, without its '|'; once per job.
    const std::vector<std::vector<std::string>> once = {{"/bin/sh", "-c", "lp -d 'front desk'"}};
    EXPECT_EQ(runner.started, once);
    EXPECT_EQ(runner.received, c.written ? "page\r\n" : "");
  }
  // A job that prints nothing starts nothing.
  PlayingRunner idle;
  { PrinterJob job({PrinterSetting::Kind::kCommand, "lp"}, idle); }
  // The inner braces end the job first, so its destructor is covered as well.
  EXPECT_TRUE(idle.started.empty());
}

}  // namespace
