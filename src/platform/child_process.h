// Host programs started by filrun, all from here: an argument vector handed to posix_spawn
// (never a shell of our choosing), the caller waiting for the end, the exit status; or a
// program fed through a pipe on its standard input while it runs. Behind an interface, so
// tests can stand in a runner that only records what it was asked to start.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct ChildCommand {
  std::vector<std::string> argv;  // argv[0] without a "/" is looked up on the host's PATH
  // Set on top of the host's environment (an empty value sets an empty variable).
  std::vector<std::pair<std::string, std::string>> env;
  // Standard output and error go to /dev/null, so the program cannot write over the screen.
  bool quiet = true;
  // The program is killed when it runs longer; 0 waits as long as it takes.
  int64_t time_limit_ms = 0;
};

struct ChildResult {
  bool started = false;
  bool timed_out = false;
  int exit_status = -1;  // 0..255; 128 + the signal that ended it
  int signal = 0;        // the signal that ended it; 0 when it exited
  std::string error;     // why it could not be started
};

enum class PipeWrite { kDone, kReaderGone, kFailed };

// A running program whose standard input we write.
class ChildInput {
 public:
  virtual ~ChildInput() = default;
  // Every byte or a failure; a reader that has gone is kReaderGone, never SIGPIPE.
  virtual PipeWrite Write(std::string_view bytes) = 0;
  // Closes its input and waits for its end (the result once; a lost program has an error).
  virtual ChildResult Finish() = 0;
};

class ChildRunner {
 public:
  virtual ~ChildRunner() = default;
  // Starts the program and waits until it has ended.
  virtual ChildResult Run(const ChildCommand& command) = 0;
  // The host path of the program, or nothing when it is not installed.
  virtual std::optional<std::string> Find(std::string_view program) = 0;
  // Starts the program with a pipe on its standard input and returns at once; nullptr, with
  // the reason in `error`, when it cannot start. No time limit: the caller ends its input.
  // It stays in our process group, so a key that interrupts us interrupts it too.
  virtual std::unique_ptr<ChildInput> Start(const ChildCommand& command, std::string& error);
};

class PosixChildRunner : public ChildRunner {
 public:
  ChildResult Run(const ChildCommand& command) override;
  std::optional<std::string> Find(std::string_view program) override;
  std::unique_ptr<ChildInput> Start(const ChildCommand& command, std::string& error) override;
};

// Writes all bytes to a pipe or file; a reader that has gone fails the write with kReaderGone
// and the SIGPIPE it raised is taken away, so it cannot end the installer.
PipeWrite WriteToPipe(int fd, std::string_view bytes);

// An executable regular file named `program` in one of the directories of `path_list`
// (colon-separated, as PATH); a name with a "/" is taken as it is.
std::optional<std::string> FindProgram(std::string_view program, std::string_view path_list);

}  // namespace platform
