// filpack: compresses, expands and checks single files in the installer's formats on host
// paths. Output goes to a temporary file beside the target and is renamed into place only when
// complete, so a failed run leaves an existing target as it was; a pipe or device is written
// directly.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/filpack_args.h"
#include "cli/filpack_container.h"
#include "cli/filpack_output.h"
#include "cli/filpack_threads.h"
#include "cli/suggest.h"
#include "platform/host_io_posix.h"
#include "unpack/archive/implode.h"
#include "unpack/crc32/crc32.h"

namespace {

using filpack::kExitBadInput;
using filpack::kExitOk;
using filpack::kExitUsage;
using filpack::kExitWriteFailed;

// A failure of an input (`status` kExitBadInput) or of the output (kExitWriteFailed).
int Fail(filpack::Console& console, const std::string& message, int status = kExitBadInput) {
  console.Error(message);
  return status;
}

std::string SystemError() {
  return std::strerror(errno);
}

// ---- The temporary file against signals ---------------------------------------------------
// A terminating signal removes our temporary file before the process ends; the handler can
// only unlink a name prepared beforehand.

constexpr int kCleanupSignals[] = {SIGTERM, SIGHUP, SIGINT};
char g_temp_path[PATH_MAX];
volatile sig_atomic_t g_temp_armed = 0;

void OnTerminatingSignal(int signal_number) {
  if (g_temp_armed) unlink(g_temp_path);
  filpack::EraseProgressOnSignal();
  _exit(128 + signal_number);
}

// Memory that runs out anywhere ends filpack the same way: one line, the temporary file gone.
// A handler rather than the exception, since throwing needs memory too and may find none.
void OnOutOfMemory() {
  if (g_temp_armed) unlink(g_temp_path);
  filpack::EraseProgressOnSignal();
  static constexpr char kMessage[] = "filpack: out of memory\n";
  [[maybe_unused]] ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(kExitBadInput);
}

void InstallCleanupHandlers() {
  std::set_new_handler(OnOutOfMemory);
  struct sigaction action {};
  action.sa_handler = OnTerminatingSignal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kCleanupSignals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kCleanupSignals) {
    struct sigaction old {};
    // A signal the caller ignores (nohup) stays ignored.
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

// Held while the temporary file and its armed name must change together: a signal between
// the two would leave the file, or remove a name that is not ours.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked() {
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal_number : kCleanupSignals) sigaddset(&mask, signal_number);
    sigprocmask(SIG_BLOCK, &mask, &old_);
  }
  ~CleanupSignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Creates the temporary file fresh (never one of the user's) with its name armed for the
// signal handler; -1 with errno set on failure.
int CreateTemporary(const std::string& path, mode_t mode) {
  if (path.size() >= sizeof g_temp_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  CleanupSignalsBlocked blocked;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) {
    std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
    g_temp_armed = 1;
  }
  return fd;
}

// The temporary file is gone or renamed: nothing for the handler to remove any more.
void DisarmTemporary() {
  g_temp_armed = 0;
}

// ---- Output targets ------------------------------------------------------------------------

// The descriptor that a name of the process's own descriptors stands for ("-", /dev/stdout,
// /dev/fd/N, /proc/self/fd/N); -1 for other names. Opening such a name anew would truncate
// what the descriptor writes to (a log opened for appending), so it is written as it is.
int OwnDescriptor(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view number = std::string_view(path).substr(prefix.size());
    if (number.empty() || number.size() > 9) return -1;
    int fd = 0;
    for (char digit : number) {
      if (digit < '0' || digit > '9') return -1;
      fd = fd * 10 + (digit - '0');
    }
    return fd;
  }
  return -1;
}

// Where a chain of links that ends in nothing leads: the file to create, so that the link
// keeps pointing at the result. Empty when path is no dangling link (or the chain loops).
std::string DanglingLinkTarget(const std::string& path) {
  std::filesystem::path current = path;
  for (int links = 0; links < 40; ++links) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0) return links > 0 ? current.string() : std::string();
    if (!S_ISLNK(info.st_mode)) return {};
    std::error_code error;
    std::filesystem::path next = std::filesystem::read_symlink(current, error);
    if (error) return {};
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return {};
}

// Runs one codec direction from `in_path` into a temporary beside `out_path`.
int Transform(filpack::Console& console, const std::string& in_path, const std::string& out_path,
              bool compress, const archive::ImplodeOptions& options, int threads) {
  const bool in_is_stdin = in_path == "-";
  std::FILE* in = in_is_stdin ? stdin : std::fopen(in_path.c_str(), "rb");
  if (!in) return Fail(console, "cannot open " + in_path + ": " + SystemError());
  auto close_in = [&] {
    if (!in_is_stdin) std::fclose(in);
  };
  // The target as the user set it up: a link is followed, so that it keeps pointing at the
  // result; what is not a regular file (a pipe, a terminal, /dev/null) is written in place,
  // as replacing it by a file would break it; a file keeps its mode, and a read-only one
  // (no owner write bit, whoever runs us) is not written.
  std::string target_path = out_path;
  bool in_place = false;
  std::optional<mode_t> kept_mode;
  struct stat target {};
  struct stat source {};
  if (stat(out_path.c_str(), &target) == 0 && fstat(fileno(in), &source) == 0 &&
      source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
    close_in();
    std::fprintf(stderr, "filpack: %s and %s are the same file\n", in_path.c_str(),
                 out_path.c_str());
    return kExitUsage;
  }
  const int own_fd = OwnDescriptor(out_path);
  if (own_fd >= 0) {
    in_place = true;
  } else if (std::string link_target = DanglingLinkTarget(out_path); !link_target.empty()) {
    target_path = link_target;
  } else if (stat(out_path.c_str(), &target) == 0) {
    const char* refusal = nullptr;
    if (S_ISDIR(target.st_mode)) {
      refusal = "Is a directory";
    } else if (!S_ISREG(target.st_mode)) {
      in_place = true;
    } else if (!(target.st_mode & S_IWUSR)) {
      refusal = "the file is read-only";
    } else {
      kept_mode = target.st_mode & 07777;
      std::error_code error;
      std::filesystem::path real = std::filesystem::canonical(out_path, error);
      if (!error) target_path = real.string();
    }
    if (refusal) {
      close_in();
      return Fail(console, "cannot write " + out_path + ": " + refusal, kExitWriteFailed);
    }
  }
  // Otherwise a fresh name (O_EXCL) so that no file of the user's is ever taken for our
  // temporary.
  std::string temp_path;
  std::FILE* out = nullptr;
  if (own_fd >= 0) {
    out = fdopen(dup(own_fd), "wb");
  } else if (in_place) {
    // No O_TRUNC, no O_CREAT: a device is written as it is.
    int fd = open(out_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) out = fdopen(fd, "wb");
    if (fd >= 0 && !out) close(fd);
  }
  for (int attempt = 0; attempt < 100 && !in_place && !out; ++attempt) {
    temp_path =
        target_path + ".filpack-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    int fd = CreateTemporary(temp_path, 0666);
    if (fd >= 0) {
      if (!kept_mode || fchmod(fd, *kept_mode) == 0) out = fdopen(fd, "wb");
      if (!out) {
        close(fd);
        unlink(temp_path.c_str());
        DisarmTemporary();
        break;
      }
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (!out) {
    std::string error = SystemError();
    close_in();
    return Fail(console, "cannot create " + out_path + ": " + error, kExitWriteFailed);
  }
  std::string io_error;
  int result = archive::kOutOfMemory;
  // The whole is known for a file only; output to the terminal itself gets no line across it.
  std::optional<filpack::ProgressLine> progress;
  if (!isatty(fileno(out))) {
    struct stat input {};
    const bool sized = fstat(fileno(in), &input) == 0 && S_ISREG(input.st_mode);
    progress.emplace(console, compress ? "compress" : "expand",
                     sized ? static_cast<uint64_t>(input.st_size) : 0);
  }
  // Out of memory (here or in the codec) is a failure like any other: the temporary goes.
  try {
    archive::ReadCallback read = [&](uint8_t* buffer, size_t count) -> long {
      size_t got = std::fread(buffer, 1, count, in);
      if (got == 0 && std::ferror(in)) {
        io_error = "cannot read " + in_path + ": " + SystemError();
        return -1;
      }
      if (progress) progress->Advance(got);
      return static_cast<long>(got);
    };
    archive::WriteCallback write = [&](const uint8_t* data, size_t count) {
      if (std::fwrite(data, 1, count, out) == count) return true;
      io_error = "cannot write " + out_path + ": " + SystemError();
      return false;
    };
    result = compress ? archive::ImplodePieces(read, write, options, threads)
                      : archive::Explode(read, write);
  } catch (const std::bad_alloc&) {
    io_error.clear();
  }
  close_in();
  progress.reset();
  // A file of the user's is replaced only by one known to be on the disk.
  const bool replacing = kept_mode.has_value() && !in_place;
  if (replacing && result == archive::kOk && (std::fflush(out) != 0 || fsync(fileno(out)) != 0)) {
    result = archive::kWriteFailed;
    io_error = "cannot write " + out_path + ": " + SystemError();
  }
  if (std::fclose(out) != 0 && result == archive::kOk) {
    result = archive::kWriteFailed;
    io_error = "cannot write " + out_path + ": " + SystemError();
  }
  std::error_code ignored;
  if (result != archive::kOk) {
    if (!in_place) {
      CleanupSignalsBlocked blocked;
      std::filesystem::remove(temp_path, ignored);
      DisarmTemporary();
    }
    if (!io_error.empty())
      return Fail(console, io_error,
                  result == archive::kWriteFailed ? kExitWriteFailed : kExitBadInput);
    return Fail(console, in_path + ": " + archive::ErrorText(result));
  }
  if (in_place) return kExitOk;
  std::error_code error;
  CleanupSignalsBlocked blocked;
  std::filesystem::rename(temp_path, target_path, error);
  if (error) std::filesystem::remove(temp_path, ignored);
  DisarmTemporary();
  if (error)
    return Fail(console, "cannot write " + out_path + ": " + error.message(), kExitWriteFailed);
  const std::string folder = std::filesystem::path(target_path).parent_path().string();
  if (replacing && !platform::SyncDirectory(folder.empty() ? "." : folder))
    return Fail(console, "cannot write " + out_path + ": " + SystemError(), kExitWriteFailed);
  return kExitOk;
}

int Crc(filpack::Console& console, const std::vector<std::string>& paths) {
  int status = kExitOk;
  std::vector<uint8_t> buffer(1 << 16);
  for (const auto& path : paths) {
    const bool is_stdin = path == "-";
    std::FILE* in = is_stdin ? stdin : std::fopen(path.c_str(), "rb");
    if (!in) {
      status = Fail(console, "cannot open " + path + ": " + SystemError());
      continue;
    }
    uint32_t crc_register = crc32::kPreset;
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
      crc_register = crc32::Update(crc_register, buffer.data(), got);
    bool failed = std::ferror(in) != 0;
    if (!is_stdin) std::fclose(in);
    if (failed) {
      status = Fail(console, "cannot read " + path + ": " + SystemError());
      continue;
    }
    std::printf("%08X  %s\n", ~crc_register, path.c_str());
  }
  // A result line that never arrived (a full disk, a closed pipe) is a failure too.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    status = Fail(console, "cannot write the results: " + SystemError(), kExitWriteFailed);
  return status;
}

// ---- The commands ----------------------------------------------------------------------

int RunCompress(filpack::Console& console, const filpack::Parsed& parsed);
int RunExpand(filpack::Console& console, const filpack::Parsed& parsed);
int RunCrc(filpack::Console& console, const filpack::Parsed& parsed);

const filpack::CommandSpec kCompress = {
    "compress",
    "IN OUT",
    "write IN as one implode stream to OUT (binary literals, a 4096-byte\n"
    "dictionary unless told otherwise: as the archive tool writes)",
    {
        {"", "--ascii", "", "code literals with the literal code (for text)"},
        {"", "--dict", "N", "dictionary size 1024, 2048 or 4096 (default)"},
        filpack::kFastOption,
        filpack::kBestOption,
        filpack::kThreadsOption,
    },
    RunCompress};
const filpack::CommandSpec kExpand = {
    "expand", "IN OUT", "decode the implode stream IN into OUT", {}, RunExpand};
const filpack::CommandSpec kCrc = {
    "crc", "FILE...", "print the CRC-32 of each FILE as eight hex digits and its name", {}, RunCrc};
const filpack::CommandSpec kHelpCommand = {
    "help", "[COMMAND]", "show this help, or a command's (as COMMAND --help does)", {}, nullptr};

std::vector<const filpack::CommandSpec*> Commands() {
  std::vector<const filpack::CommandSpec*> commands = {&kCompress, &kExpand, &kCrc};
  for (const filpack::CommandSpec* c : filpack::ContainerCommands()) commands.push_back(c);
  commands.push_back(&kHelpCommand);
  return commands;
}

std::string CommandNames() {
  std::string names;
  for (const filpack::CommandSpec* c : Commands()) {
    names += (names.empty() ? "" : ", ") + std::string(c->name);
  }
  return names;
}

// The command of that name, or nullptr with the usage error printed.
const filpack::CommandSpec* FindCommand(filpack::Console& console, const std::string& name) {
  std::vector<std::string_view> names;
  for (const filpack::CommandSpec* c : Commands()) {
    if (c->name == name) return c;
    names.push_back(c->name);
  }
  std::string message = "unknown command '" + name + "'";
  if (std::string near = cli::ClosestName(name, names); !near.empty())
    message += " (did you mean '" + near + "'?)";
  else
    message += " (the commands: " + CommandNames() + ")";
  filpack::UsageError(console, "", message);
  return nullptr;
}

int RunCompress(filpack::Console& console, const filpack::Parsed& parsed) {
  archive::ImplodeOptions options;
  int threads = filpack::AvailableCores();
  for (const auto& [name, value] : parsed.options) {
    if (name == "-j") {
      if (!filpack::ParseThreads(value, threads))
        return filpack::UsageError(console, "compress", filpack::BadThreads(value));
    } else if (name == "--ascii") {
      options.literals = archive::LiteralCoding::kAscii;
    } else if (name == "--best") {
      options.level = archive::Level::kBest;
    } else if (name == "--fast") {
      options.level = archive::Level::kFast;
    } else if (name == "--dict") {
      if (value != "1024" && value != "2048" && value != "4096")
        return filpack::UsageError(console, "compress",
                                   "invalid dictionary size '" + value + "' (1024, 2048 or 4096)");
      options.dictionary_bytes = std::stoi(value);
    }
  }
  if (parsed.Has("--fast") && parsed.Has("--best"))
    return filpack::UsageError(console, "compress", "--fast and --best exclude each other");
  if (parsed.operands.size() != 2)
    return filpack::UsageError(console, "compress",
                               "compress needs two file names, IN and OUT (got " +
                                   std::to_string(parsed.operands.size()) + ")");
  return Transform(console, parsed.operands[0], parsed.operands[1], true, options, threads);
}

int RunExpand(filpack::Console& console, const filpack::Parsed& parsed) {
  if (parsed.operands.size() != 2)
    return filpack::UsageError(console, "expand",
                               "expand needs two file names, IN and OUT (got " +
                                   std::to_string(parsed.operands.size()) + ")");
  return Transform(console, parsed.operands[0], parsed.operands[1], false, {}, 1);
}

int RunCrc(filpack::Console& console, const filpack::Parsed& parsed) {
  if (parsed.operands.empty())
    return filpack::UsageError(console, "crc", "crc needs at least one file name");
  return Crc(console, parsed.operands);
}

int Help(filpack::Console& console, const std::vector<std::string>& operands) {
  if (operands.size() > 1)
    return filpack::UsageError(console, "help", "help takes one command at most");
  if (operands.empty()) {
    std::fputs(filpack::WholeHelp(Commands()).c_str(), stdout);
    return kExitOk;
  }
  const filpack::CommandSpec* command = FindCommand(console, operands.front());
  if (!command) return kExitUsage;
  std::fputs(command == &kHelpCommand ? filpack::WholeHelp(Commands()).c_str()
                                      : filpack::CommandHelp(*command).c_str(),
             stdout);
  return kExitOk;
}

}  // namespace

int Main(int argc, char** argv) {
  filpack::Console console;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty())
    return filpack::UsageError(console, "", "missing command (" + CommandNames() + ")");
  const std::string& first = args.front();
  if (first == "--help" || first == "-h") return Help(console, {});
  if (first == "--version") {
    std::printf("filpack %s\n", FILRUN_VERSION);
    return kExitOk;
  }
  // Options may come before the command too: they are the command's.
  size_t at = 0;
  while (at < args.size() && args[at].size() > 1 && args[at][0] == '-' && args[at] != "--") ++at;
  if (at == args.size() || args[at] == "--") {
    std::string message = "unknown option '" + first + "'";
    if (std::string near = cli::ClosestName(first, {"--help", "--version"}); !near.empty())
      message += " (did you mean '" + near + "'?)";
    else
      message += "; a command comes first (" + CommandNames() + ")";
    return filpack::UsageError(console, "", message);
  }
  const filpack::CommandSpec* command = FindCommand(console, args[at]);
  if (!command) return kExitUsage;
  std::vector<std::string> rest(args.begin(), args.begin() + static_cast<long>(at));
  rest.insert(rest.end(), args.begin() + static_cast<long>(at) + 1, args.end());
  filpack::Parsed parsed;
  bool help = false;
  std::string error;
  if (!filpack::ParseArguments(*command, rest, parsed, help, error))
    return filpack::UsageError(console, command->name, error);
  if (command == &kHelpCommand) return Help(console, parsed.operands);
  if (help) {
    std::fputs(filpack::CommandHelp(*command).c_str(), stdout);
    return kExitOk;
  }
  return command->run(console, parsed);
}

int main(int argc, char** argv) {
  InstallCleanupHandlers();
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("filpack: out of memory\n", stderr);
    return kExitBadInput;
  }
}
