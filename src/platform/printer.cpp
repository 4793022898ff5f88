// The printer on the host: a file opened for appending, or a shell command fed through a pipe.
// Writing into a pipe whose reader has gone would raise SIGPIPE and end the installer; the
// signal is held back for the write and a pending one is taken away, so the job just fails.
#include "platform/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

extern char** environ;

namespace platform {

std::vector<std::string> SplitCommandWords(std::string_view command_line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < command_line.size(); ++i) {
    const char c = command_line[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < command_line.size()) {
        word += command_line[++i];
      } else {
        word += c;
      }
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == '\\' && i + 1 < command_line.size()) {
      word += command_line[++i];
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

PrinterJob::PrinterJob(const PrinterSetting& setting) : setting_(setting) {}

PrinterJob::~PrinterJob() {
  Finish();
}

void PrinterJob::Start() {
  started_ = true;
  switch (setting_.kind) {
    case PrinterSetting::Kind::kNone:
      return;
    case PrinterSetting::Kind::kFile:
      // Non-blocking open: a named pipe without a reader is a printer that is not ready, not
      // a hang. Writes block again once it is open.
      fd_ = open(setting_.target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK,
                 0644);
      if (fd_ >= 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
      ready_ = fd_ >= 0;
      if (!ready_) failure_ = "the printer file cannot be opened";
      return;
    case PrinterSetting::Kind::kCommand:
      break;
  }
  std::string command_line = setting_.target;
  if (!command_line.empty() && command_line.front() == '|') command_line.erase(0, 1);
  if (command_line.find_first_not_of(" \t") == std::string::npos) return;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  // What the command says would scribble over the installer's screen or standard output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The user wrote the command on their own command line, so the shell reads it as they
  // meant it: pipes, redirections, quoting.
  std::string shell = "/bin/sh", dash_c = "-c";
  char* argv[] = {shell.data(), dash_c.data(), command_line.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[0]);
  if (rc != 0) {
    close(pipe_fds[1]);
    failure_ = "the printer command could not be started";
    return;
  }
  child_pid_ = pid;
  fd_ = pipe_fds[1];
  ready_ = true;
}

bool PrinterJob::Ready() {
  if (!started_) Start();
  return ready_ && !failed_;
}

bool PrinterJob::Write(std::string_view bytes) {
  if (!Ready()) return false;
  sigset_t pipe_signal, old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  bool broken_pipe = false;
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken_pipe = n < 0 && errno == EPIPE;
      failed_ = true;
      failure_ =
          broken_pipe ? "the printer command stopped reading" : "the printer cannot be written";
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (broken_pipe && !sigismember(&old_mask, SIGPIPE)) {
    const timespec no_wait{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return !failed_;
}

bool PrinterJob::Finish() {
  if (finished_) return !failed_;
  finished_ = true;
  if (fd_ >= 0) {
    if (close(fd_) != 0 && setting_.kind == PrinterSetting::Kind::kFile) failed_ = true;
    fd_ = -1;
  }
  if (child_pid_ > 0) {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(child_pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != child_pid_) {
      failed_ = true;
      failure_ = "the printer command was lost";
    } else if (WIFSIGNALED(status)) {
      failed_ = true;
      failure_ = "the printer command was ended by signal " + std::to_string(WTERMSIG(status));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      failed_ = true;
      failure_ = "the printer command ended with exit status " +
                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    child_pid_ = -1;
  }
  return !failed_;
}

}  // namespace platform
