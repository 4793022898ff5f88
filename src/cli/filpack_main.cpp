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

#include "cli/filpack_container.h"
#include "cli/filpack_threads.h"
#include "unpack/archive/implode.h"
#include "unpack/crc32/crc32.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp =
    "Usage: filpack compress [--ascii] [--dict 1024|2048|4096] [--fast|--best] [-j N]\n"
    "                        IN OUT\n"
    "       filpack expand IN OUT\n"
    "       filpack crc FILE...\n"
    "       filpack create [-z|--compress] [--fast|--best] [-j N] [--volume-size SIZE]\n"
    "                      [-o DIR] [--mangle] [--images SIZE [--add FILE]...] NAME PATH...\n"
    "       filpack list [--json] [-q] [-s] [--include PAT] [--exclude PAT] VOLUME...\n"
    "       filpack test [-q] [-s] [--include PAT] [--exclude PAT] VOLUME...\n"
    "       filpack extract [-d DIR] [-q] [-s] [--include PAT] [--exclude PAT] VOLUME...\n"
    "\n"
    "  IN, OUT or FILE '-' is standard input or standard output.\n"
    "\n"
    "  compress   write IN as one implode stream to OUT (binary literals, 4096-byte\n"
    "             dictionary unless told otherwise: what the installer's archive tool writes)\n"
    "  expand     decode the implode stream IN into OUT\n"
    "  crc        print the CRC-32 of each FILE as eight hex digits and its name\n"
    "  create     pack files and directory trees into the packed file NAME for UNPACK\n"
    "             (in DIR, or DIR/DISK1/NAME, DIR/DISK2/NAME, ... with --volume-size)\n"
    "  list       show each entry: name, size, packed size, method, date, CRC\n"
    "             (a VOLUME IMAGE.IMG:NAME is NAME in a diskette image, and the same\n"
    "             NAME in DISK2.IMG... beside DISK1.IMG continues it; test and extract too)\n"
    "  test       expand every entry and check its CRC\n"
    "  extract    write the entries under DIR (default .), as UNPACK would\n"
    "\n"
    "  --ascii        code literals with the literal code (for text)\n"
    "  --dict N       dictionary size: 1024, 2048 or 4096 (default 4096)\n"
    "  --fast         search less: ten times faster, 15-20% larger\n"
    "  --best         search harder for the smallest stream (slower)\n"
    "  -j N           (compress, create) compress on N threads (default: every processor\n"
    "                 this process may use); the output is the same for any N\n"
    "  -z, --compress (create) compress the entries that get smaller\n"
    "  --volume-size SIZE  (create) volumes of at most SIZE bytes (suffix K or M)\n"
    "  -o DIR         (create) where the packed file or its DISKn folders go (default .)\n"
    "  --mangle       (create) give host names that are no 8.3 names short ones\n"
    "  --images SIZE  (create) write DIR/DISK1.IMG, DISK2.IMG ...: FAT12 diskette images of\n"
    "                 160K 180K 320K 360K 720K 1.2M 1.44M or 2.88M, volumes sized to fit\n"
    "  --add FILE     (create, --images) put FILE (the script, a read-me) on diskette 1\n"
    "  --json         (list) one JSON object per entry\n"
    "  -d DIR         (extract) the directory to write under (default .)\n"
    "  --include PAT, --exclude PAT  only the entries whose DOS path matches, in order\n"
    "  -q             report problems only\n"
    "  -s             one name per line, for scripts\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be read, written or decoded, 2 bad usage.\n"
    "create, list, test, extract: 0 all good, 1 bad usage, 2 damaged or unreadable input,\n"
    "  3 a failed write.\n";

int Usage(const std::string& message) {
  filpack::BeforeMessage();
  std::fprintf(stderr, "filpack: %s\nTry 'filpack --help'.\n", message.c_str());
  return kExitUsage;
}

int Fail(const std::string& message) {
  filpack::BeforeMessage();
  std::fprintf(stderr, "filpack: %s\n", message.c_str());
  return kExitFailed;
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
  _exit(kExitFailed);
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

// Device names are written where they are, never replaced by a file.
bool IsDevicePath(const std::string& path) {
  return path.starts_with("/dev/") || path.starts_with("/proc/");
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
int Transform(const std::string& in_path, const std::string& out_path, bool compress,
              const archive::ImplodeOptions& options, int threads) {
  const bool in_is_stdin = in_path == "-";
  std::FILE* in = in_is_stdin ? stdin : std::fopen(in_path.c_str(), "rb");
  if (!in) return Fail("cannot open " + in_path + ": " + SystemError());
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
  if (own_fd >= 0 || IsDevicePath(out_path)) {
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
      return Fail("cannot write " + out_path + ": " + refusal);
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
    return Fail("cannot create " + out_path + ": " + error);
  }
  std::string io_error;
  int result = archive::kOutOfMemory;
  // The whole is known for a file only; output to the terminal itself gets no line across it.
  std::optional<filpack::ProgressLine> progress;
  if (!isatty(fileno(out))) {
    struct stat input {};
    const bool sized = fstat(fileno(in), &input) == 0 && S_ISREG(input.st_mode);
    progress.emplace(compress ? "compress" : "expand",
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
    if (!io_error.empty()) return Fail(io_error);
    return Fail(in_path + ": " + archive::ErrorText(result));
  }
  if (in_place) return kExitOk;
  std::error_code error;
  CleanupSignalsBlocked blocked;
  std::filesystem::rename(temp_path, target_path, error);
  if (error) std::filesystem::remove(temp_path, ignored);
  DisarmTemporary();
  if (error) return Fail("cannot write " + out_path + ": " + error.message());
  return kExitOk;
}

int Crc(const std::vector<std::string>& paths) {
  int status = kExitOk;
  std::vector<uint8_t> buffer(1 << 16);
  for (const auto& path : paths) {
    const bool is_stdin = path == "-";
    std::FILE* in = is_stdin ? stdin : std::fopen(path.c_str(), "rb");
    if (!in) {
      status = Fail("cannot open " + path + ": " + SystemError());
      continue;
    }
    uint32_t crc_register = crc32::kPreset;
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
      crc_register = crc32::Update(crc_register, buffer.data(), got);
    bool failed = std::ferror(in) != 0;
    if (!is_stdin) std::fclose(in);
    if (failed) {
      status = Fail("cannot read " + path + ": " + SystemError());
      continue;
    }
    std::printf("%08X  %s\n", ~crc_register, path.c_str());
  }
  // A result line that never arrived (a full disk, a closed pipe) is a failure too.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    status = Fail("cannot write the results: " + SystemError());
  return status;
}

}  // namespace

int Main(int argc, char** argv);

int main(int argc, char** argv) {
  InstallCleanupHandlers();
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("filpack: out of memory\n", stderr);
    return kExitFailed;
  }
}

int Main(int argc, char** argv) {
  if (argc > 1 && filpack::IsContainerCommand(argv[1]))
    return filpack::RunContainerCommand(std::vector<std::string>(argv + 1, argv + argc));
  std::vector<std::string> operands;
  archive::ImplodeOptions options;
  bool ascii_given = false, dict_given = false, best_given = false, fast_given = false;
  int threads = filpack::AvailableCores();
  bool threads_given = false;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      operands.emplace_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    } else if (arg == "--version") {
      std::printf("filpack %s\n", FILRUN_VERSION);
      return kExitOk;
    } else if (arg.starts_with("-j")) {
      std::string value(arg.substr(2));
      if (arg == "-j") {
        if (i + 1 == argc) return Usage("option '-j' needs a number of threads");
        value = argv[++i];
      }
      if (!filpack::ParseThreads(value, threads))
        return Usage("invalid thread count '" + value + "' (1 to " +
                     std::to_string(filpack::kMaxThreads) + ")");
      threads_given = true;
    } else if (arg == "--ascii") {
      options.literals = archive::LiteralCoding::kAscii;
      ascii_given = true;
    } else if (arg == "--best") {
      options.level = archive::Level::kBest;
      best_given = true;
    } else if (arg == "--fast") {
      options.level = archive::Level::kFast;
      fast_given = true;
    } else if (arg == "--dict" || arg.starts_with("--dict=")) {
      std::string value;
      if (arg == "--dict") {
        if (i + 1 == argc) return Usage("option '--dict' needs a value (1024, 2048 or 4096)");
        value = argv[++i];
      } else {
        value = arg.substr(7);
      }
      if (value != "1024" && value != "2048" && value != "4096")
        return Usage("invalid dictionary size '" + value + "' (1024, 2048 or 4096)");
      options.dictionary_bytes = std::stoi(value);
      dict_given = true;
    } else {
      return Usage("unknown option '" + std::string(arg) + "'");
    }
  }
  if (operands.empty()) return Usage("missing command (compress, expand or crc)");
  const std::string command = operands.front();
  operands.erase(operands.begin());
  if (command != "compress" &&
      (ascii_given || dict_given || best_given || fast_given || threads_given))
    return Usage("--ascii, --dict, --fast, --best and -j apply to compress only");
  if (fast_given && best_given) return Usage("--fast and --best exclude each other");
  if (command == "compress" || command == "expand") {
    if (operands.size() != 2)
      return Usage(command + " needs two file names, IN and OUT (got " +
                   std::to_string(operands.size()) + ")");
    return Transform(operands[0], operands[1], command == "compress", options, threads);
  }
  if (command == "crc") {
    if (operands.empty()) return Usage("crc needs at least one file name");
    return Crc(operands);
  }
  return Usage("unknown command '" + command + "'");
}
