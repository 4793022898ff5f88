// The printer on the host: a file opened for appending, or a shell command fed through a pipe
// by the child-process runner. A reader that has gone makes the job fail, never SIGPIPE.
#include "platform/printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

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

PrinterJob::PrinterJob(const PrinterSetting& setting) : PrinterJob(setting, host_runner_) {}

PrinterJob::PrinterJob(const PrinterSetting& setting, ChildRunner& runner)
    : setting_(setting), runner_(runner) {}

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
  // The user wrote the command on their own command line, so the shell reads it as they
  // meant it: pipes, redirections, quoting. What it says would scribble over the installer's
  // screen or standard output, so it goes nowhere.
  ChildCommand command;
  command.argv = {"/bin/sh", "-c", command_line};
  command.quiet = true;
  std::string error;
  command_ = runner_.Start(command, error);
  if (!command_) {
    failure_ = "the printer command could not be started";
    return;
  }
  ready_ = true;
}

bool PrinterJob::Ready() {
  if (!started_) Start();
  return ready_ && !failed_;
}

bool PrinterJob::Write(std::string_view bytes) {
  if (!Ready()) return false;
  const PipeWrite written = command_ ? command_->Write(bytes) : WriteToPipe(fd_, bytes);
  if (written != PipeWrite::kDone) {
    failed_ = true;
    failure_ = written == PipeWrite::kReaderGone ? "the printer command stopped reading"
                                                 : "the printer cannot be written";
  }
  return !failed_;
}

bool PrinterJob::Finish() {
  if (finished_) return !failed_;
  finished_ = true;
  if (fd_ >= 0) {
    if (close(fd_) != 0) failed_ = true;
    fd_ = -1;
  }
  if (command_) {
    const ChildResult end = command_->Finish();
    command_.reset();
    if (!end.error.empty()) {
      failed_ = true;
      failure_ = "the printer command was lost";
    } else if (end.signal != 0) {
      failed_ = true;
      failure_ = "the printer command was ended by signal " + std::to_string(end.signal);
    } else if (end.exit_status != 0) {
      failed_ = true;
      failure_ = "the printer command ended with exit status " + std::to_string(end.exit_status);
    }
  }
  return !failed_;
}

}  // namespace platform
