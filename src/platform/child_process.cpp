// posix_spawn with an argument vector and a merged environment; the wait polls, so that a
// time limit can end a program that waits for input nobody will give.
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/host_io_posix.h"

// Starts host programs with posix_spawn and reports how they ended. Both ways of starting turn
// argv[0] into a path first, then build null-terminated argument and environment arrays for the
// child. Run waits for the end itself, under an optional limit; Start returns at once with an
// object that holds the pid and the write end of the child's input pipe, and whose Finish collects
// the exit status. Either way the wait status is translated by the same helper, so results read
// alike.
extern char** environ;

namespace platform {

namespace {

// Copies the host's entries except those that `extra` names, then appends `extra`, so a name set
// by the caller does not also appear with its old value.
std::vector<std::string> MergedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> merged;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      // The size test keeps the index of the "=" in range, and the "=" test stops a mere prefix
      // from matching: with PATH in `extra`, "PATH=/bin" is dropped, while "PATHEXT=x" has "E" at
      // position 4 and stays.
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
          entry[name.size()] == '=') {
        replaced = true;
      }
    }
    if (!replaced) merged.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) merged.push_back(name + "=" + value);
  return merged;
}

// Follows the shell's convention: exit(3) gives 3, death by SIGKILL (9) gives 128 + 9 = 137. An
// exit status of 137 looks the same here, which is why SetEndOf records the signal separately.
int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

void SetEndOf(ChildResult& result, int wait_status) {
  result.exit_status = StatusOf(wait_status);
  result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
}

// argv and envp as posix_spawn takes them, pointing into `strings`.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  // The result borrows the strings' buffers, so `strings` must outlive it and must not be changed
  // or resized while it is in use. The closing null marks the end of the array for posix_spawn.
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

class PosixChildInput : public ChildInput {
 public:
  PosixChildInput(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  // Destroying the object blocks until the program has ended, unless Finish was called before.
  ~PosixChildInput() override { Finish(); }

  PipeWrite Write(std::string_view bytes) override {
    // After Finish the descriptor is -1, so a late write fails instead of reaching an unrelated
    // file that was given the same number.
    if (fd_ < 0) return PipeWrite::kFailed;
    return WriteToPipe(fd_, bytes);
  }

  ChildResult Finish() override {
    // The child can be reaped only once; later calls, the destructor's among them, get the stored
    // result.
    if (finished_) return result_;
    finished_ = true;
    // Must come before the wait: a program that reads to the end of its input ends only once the
    // write end is closed, and waiting first would leave both sides waiting for each other.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    result_.started = true;
    int status = 0;
    pid_t r;
    do {
      // A signal handled in this process can interrupt the wait, which says nothing about the
      // child, so it is tried again.
      r = waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) {
      result_.error = std::string("lost the program: ") + std::strerror(errno);
    } else {
      SetEndOf(result_, status);
    }
    return result_;
  }

 private:
  pid_t pid_;
  int fd_;
  bool finished_ = false;
  ChildResult result_;
};

}  // namespace

std::optional<std::string> FindProgram(std::string_view program, std::string_view path_list) {
  auto runnable = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    std::string path(program);
    if (runnable(path)) return path;
    return std::nullopt;
  }
  size_t start = 0;
  // The bound includes the size itself, so the last entry needs no colon after it. For "/a:/b" the
  // entries start at 0 and 3; the next start is 6, past the size of 5, and the loop ends.
  while (start <= path_list.size()) {
    size_t colon = path_list.find(':', start);
    if (colon == std::string_view::npos) colon = path_list.size();
    std::string dir(path_list.substr(start, colon - start));
    // An empty entry is the working directory, which we never search for a program.
    if (!dir.empty()) {
      std::string path = dir + "/" + std::string(program);
      if (runnable(path)) return path;
    }
    start = colon + 1;
  }
  return std::nullopt;
}

std::optional<std::string> PosixChildRunner::Find(std::string_view program) {
  const char* path = std::getenv("PATH");
  // The fallback serves only an unset PATH. One that is set but empty is searched as it is and
  // finds nothing.
  return FindProgram(program, path ? path : "/usr/local/bin:/usr/bin:/bin");
}

ChildResult PosixChildRunner::Run(const ChildCommand& command) {
  ChildResult result;
  if (command.argv.empty()) {
    result.error = "no program named";
    return result;
  }
  std::optional<std::string> program = Find(command.argv[0]);
  if (!program) {
    result.error = command.argv[0] + " is not installed";
    return result;
  }
  // posix_spawn wants pointers to non-const characters, so the const command's strings are copied.
  // The copies live until the function returns, well past the spawn.
  std::vector<std::string> args = command.argv;
  std::vector<char*> argv = Pointers(args);
  std::vector<std::string> env = MergedEnvironment(command.env);
  std::vector<char*> envp = Pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The program sees end of file at once when it reads its input, instead of taking keys from our
  // terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (command.quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Its own process group, so a time limit ends whatever the program started as well.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose number is the child's own pid; the kill below relies on that.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int rc =
      posix_spawn(&pid, program->c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns its error number and need not set errno, so the message is made from rc.
    result.error = std::string("cannot start ") + *program + ": " + std::strerror(rc);
    return result;
  }
  result.started = true;

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(command.time_limit_ms);
  int wait_status = 0;
  for (;;) {
    // Without a limit the call blocks until the child ends and the deadline is not consulted. With
    // one it returns 0 while the child runs, and the loop looks again about every 10 ms.
    const pid_t done = waitpid(pid, &wait_status, command.time_limit_ms > 0 ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      result.error = std::string("lost the program: ") + std::strerror(errno);
      return result;
    }
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        // The negative pid addresses the whole group. The child has not been reaped yet, so its
        // pid cannot have passed to another process.
        kill(-pid, SIGKILL);
        result.timed_out = true;
        // The killed child still has to be reaped. Its status is normally SIGKILL, giving 137, but
        // a program that ended just before the kill keeps its own status although timed_out is
        // set.
        while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  SetEndOf(result, wait_status);
  return result;
}

// The default for runners that only run programs to their end; they need not override it, and
// their callers get a reason with the nullptr.
std::unique_ptr<ChildInput> ChildRunner::Start(const ChildCommand& command, std::string& error) {
  error = "cannot start " + (command.argv.empty() ? std::string("a program") : command.argv[0]) +
          ": this runner feeds no program";
  return nullptr;
}

std::unique_ptr<ChildInput> PosixChildRunner::Start(const ChildCommand& command,
                                                    std::string& error) {
  if (command.argv.empty()) {
    error = "no program named";
    return nullptr;
  }
  std::optional<std::string> program = Find(command.argv[0]);
  if (!program) {
    error = command.argv[0] + " is not installed";
    return nullptr;
  }
  int pipe_fds[2];
  // Close-on-exec keeps the write end out of the child, which would otherwise hold its own input
  // open and never see its end. The copy made on standard input by dup2 does not inherit the flag.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = std::string("no pipe: ") + std::strerror(errno);
    return nullptr;
  }
  std::vector<std::string> args = command.argv;
  std::vector<char*> argv = Pointers(args);
  std::vector<std::string> env = MergedEnvironment(command.env);
  std::vector<char*> envp = Pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  if (command.quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // With our copy of the read end closed, the child's side holds the last one, so a write after
  // the program has gone fails with EPIPE instead of filling a pipe nobody reads.
  close(pipe_fds[0]);
  if (rc != 0) {
    close(pipe_fds[1]);
    error = std::string("cannot start ") + *program + ": " + std::strerror(rc);
    return nullptr;
  }
  return std::make_unique<PosixChildInput>(pid, pipe_fds[1]);
}

PipeWrite WriteToPipe(int fd, std::string_view bytes) {
  sigset_t pipe_signal, old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // A write to a pipe without a reader raises SIGPIPE, whose default action ends the process.
  // Blocked in this thread, it stays pending and the write reports EPIPE.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  PipeWrite outcome = PipeWrite::kDone;
  if (!WriteAll(fd, bytes.data(), bytes.size()))
    outcome = errno == EPIPE ? PipeWrite::kReaderGone : PipeWrite::kFailed;
  // Held back for the write, a pending SIGPIPE of ours is taken away; one that was blocked
  // before is the caller's.
  if (outcome == PipeWrite::kReaderGone && !sigismember(&old_mask, SIGPIPE)) {
    const timespec no_wait{0, 0};
    // A zero timeout collects the pending signal without waiting. This has to happen before the
    // old mask returns, or the signal would be delivered at that moment.
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return outcome;
}

}  // namespace platform
