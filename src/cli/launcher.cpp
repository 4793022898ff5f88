// The launcher: host paths are resolved and checked here, once, and turned into drives of the
// virtual PC; after that the installer sees DOS paths only. Every ending of the run comes back
// here as a value or one of the two deliberate exceptions, and is turned into an exit status
// after the terminal is given back.
#include "cli/launcher.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/command_table.h"
#include "cli/diskette_images.h"
#include "cli/dos_runner.h"
#include "cli/filrun_options.h"
#include "cli/host_names.h"
#include "cli/run_warnings.h"
#include "cli/undo_command.h"
#include "cli/user_keys.h"
#include "engine/core.h"
#include "engine/script_check.h"
#include "engine/startup.h"
#include "engine/state.h"
#include "platform/change_record.h"
#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/fat_image_drive.h"
#include "platform/headless.h"
#include "platform/host_drive_posix.h"
#include "platform/host_fs_posix.h"
#include "platform/host_io_posix.h"
#include "platform/host_output.h"
#include "platform/key_script.h"
#include "platform/recording.h"
#include "platform/screenshot.h"
#include "platform/snapshot.h"
#include "platform/stop.h"
#include "platform/terminal.h"
#include "platform/undo_record.h"
#include "platform/virtual_pc.h"
#include "unpack/volume_set.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

constexpr int kExitBadUsage = 2;
constexpr int kExitInternal = 1;
constexpr int kExitKeysExhausted = 3;
constexpr int kExitStoppedFromKeyboard = 130;  // as an interrupt from the keyboard

int UsageError(const std::string& message) {
  std::cerr << "filrun: " << message << "\nTry 'filrun --help'.\n";
  return kExitBadUsage;
}

int HostError(const std::string& message) {
  std::cerr << "filrun: " << message << "\n";
  return kExitBadUsage;
}

struct InstallerLocation {
  std::string host_dir;     // becomes the root of the installer's first diskette
  std::string base_name;    // the DOS name (CP437, upper case) without its extension
  std::string script_path;  // the host file of the script
};

// The installer's drive shows a host file only under a DOS name, so a script whose host name
// is none (too long, a blank, a letter outside code page 437) could never be found there. A
// program name need not exist: it is taken as written, and the split rule of the own path
// applies to it (SET.UP.EXE looks for SET.FIL).
bool TakeDosBaseName(const fs::path& path, bool must_exist, InstallerLocation& location,
                     std::string& error) {
  // The drive follows a link only while it stays on the drive; a script elsewhere would be
  // "cannot be found" to the installer, though the user named it.
  std::error_code ec;
  if (must_exist && fs::is_symlink(path, ec)) {
    fs::path script = fs::canonical(path, ec);
    fs::path root = ec ? fs::path() : fs::canonical(location.host_dir, ec);
    auto [root_end, script_rest] =
        std::mismatch(root.begin(), root.end(), script.begin(), script.end());
    if (ec || root_end != root.end() || script_rest == script.end()) {
      error = path.string() +
              " is a link that leads out of its directory, which the installer's drive cannot "
              "follow";
      return false;
    }
  }
  std::optional<std::string> dos_name = platform::host_fs::DosSpelling(path.filename().string());
  if (!dos_name) {
    if (must_exist) {
      error = path.string() + " is not a DOS file name (8.3 characters of code page 437)";
      return false;
    }
    dos_name = path.filename().string();
  }
  location.base_name = platform::dos_names::FoldName(dos_name->substr(0, dos_name->rfind('.')));
  return true;
}

// NAME.FIL, NAME.EXE with NAME.FIL beside it, or a directory or diskette image with one .FIL
// (or INSTALL.FIL) in its root.
bool LocateInstaller(const std::string& installer, InstallerLocation& location,
                     std::string& error) {
  std::error_code ec;
  fs::path path(installer);
  if (IsDisketteImage(installer)) {
    std::string script;
    if (!FindImageScript(installer, script, error)) return false;
    location.host_dir = installer;
    location.script_path = installer;  // no output may overwrite the image either
    location.base_name = script.substr(0, script.rfind('.'));
    return true;
  }
  if (fs::is_directory(path, ec)) {
    std::vector<fs::path> scripts;
    for (const auto& entry : fs::directory_iterator(path, ec)) {
      if (entry.is_regular_file(ec) &&
          engine::FoldUpper(entry.path().extension().string()) == ".FIL") {
        scripts.push_back(entry.path());
      }
    }
    if (ec) {
      error = "cannot read directory " + installer;
      return false;
    }
    fs::path chosen;
    if (scripts.size() == 1) {
      chosen = scripts[0];
    } else {
      for (const fs::path& script : scripts) {
        if (engine::FoldUpper(script.filename().string()) == "INSTALL.FIL") chosen = script;
      }
    }
    if (chosen.empty()) {
      if (scripts.empty()) {
        error = installer + " holds no .FIL script";
        return false;
      }
      std::vector<std::string> names;
      for (const fs::path& script : scripts) names.push_back(script.filename().string());
      std::sort(names.begin(), names.end());
      error = installer + " holds several .FIL scripts and no INSTALL.FIL:";
      for (const std::string& name : names) error += " " + name;
      error += " (name one of them)";
      return false;
    }
    location.host_dir = path.string();
    location.script_path = chosen.string();
    return TakeDosBaseName(chosen, true, location, error);
  }
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::string extension = engine::FoldUpper(path.extension().string());
  if (extension == ".FIL") {
    if (!fs::exists(fs::symlink_status(path, ec))) {
      // The drive finds INSTALL.FIL for install.fil; so does the host lookup.
      std::optional<std::string> dos_name =
          platform::host_fs::DosSpelling(path.filename().string());
      std::vector<fs::path> found;
      if (dos_name && fs::is_directory(parent, ec)) {
        found = EntriesShownAs(parent, platform::dos_names::FoldName(*dos_name));
      }
      if (found.size() == 1) path = path.parent_path() / found[0].filename();
    }
    if (!fs::is_regular_file(path, ec)) {
      error = "installer script " + installer + " does not exist";
      return false;
    }
  } else if (extension == ".EXE") {
    if (!fs::is_directory(parent, ec)) {
      error = "directory " + parent.string() + " does not exist";
      return false;
    }
  } else {
    error = fs::exists(path, ec)
                ? installer + " is neither NAME.FIL, NAME.EXE, a diskette image nor a directory"
                : installer + " does not exist";
    return false;
  }
  location.host_dir = parent.string();
  location.script_path = path.string();
  if (!TakeDosBaseName(path, extension == ".FIL", location, error)) return false;
  if (extension == ".EXE") {
    // The program looks for its script beside it; without one the run could only end at once.
    // (The own path's name ends at its first dot: SET.UP.EXE looks for SET.FIL.)
    const std::string script = location.base_name.substr(0, location.base_name.find('.')) + ".FIL";
    std::vector<fs::path> found = EntriesShownAs(parent, script);
    if (found.empty()) {
      error = "installer script " + script + " (for " + installer + ") does not exist in " +
              parent.string();
      return false;
    }
    location.script_path = found[0].string();
  }
  return true;
}

std::string DefaultDriveC() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] != '\0') {
    return std::string(data_home) + "/filrun/drive_c";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    // No HOME (a bare service environment): the account's home, never the working directory.
    const passwd* account = getpwuid(getuid());
    home = account != nullptr ? account->pw_dir : "/";
  }
  return std::string(home) + "/.local/share/filrun/drive_c";
}

// All of an open descriptor; false with the reason (a directory, an I/O error).
bool ReadAll(int fd, std::string& text, std::string& why) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    why = std::strerror(EISDIR);
    return false;
  }
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    text.append(chunk, static_cast<size_t>(n));
  }
}

// A whole host file named on the command line: a regular file, or a pipe the caller feeds
// (`--keys <(...)`), which is waited for as the caller meant.
bool ReadHostFile(const std::string& host_path, std::string& text, std::string& why) {
  const int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  const bool read = ReadAll(fd, text, why);
  close(fd);
  return read;
}

bool ReadKeys(const std::string& keys_path, std::vector<int16_t>& keys, std::string& error) {
  std::string text;
  std::string why;
  const bool read =
      keys_path == "-" ? ReadAll(STDIN_FILENO, text, why) : ReadHostFile(keys_path, text, why);
  if (!read) {
    error = "cannot read key script " + keys_path + ": " + why;
    return false;
  }
  platform::KeyScript script = platform::ParseKeyScript(text);
  if (!script.error.empty()) {
    error = (keys_path == "-" ? std::string("<stdin>") : keys_path) + ":" + script.error;
    return false;
  }
  keys = std::move(script.keys);
  return true;
}

// A host path with links and ".." resolved as far as it exists; the rest is taken as written.
fs::path RealPath(const std::string& host_path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(host_path, ec);
  fs::path real = fs::weakly_canonical(absolute, ec);
  if (ec) real = absolute.lexically_normal();
  if (real.filename().empty() && real.has_parent_path() && real != real.root_path()) {
    real = real.parent_path();  // "dir/" names dir
  }
  return real;
}

bool IsWithin(const fs::path& path, const fs::path& root) {
  auto [root_end, rest] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

// A drive over the host's root or its kernel views would hand the installer the host itself
// (PRINT C:\PROC\SELF\ENVIRON prints filrun's environment). The device and inode catch the
// same directories bind-mounted elsewhere, the file system's type a view mounted anew.
std::optional<std::string> SystemDirectory(const fs::path& real) {
  if (real == real.root_path()) return real.string();
  for (const char* dir : {"/proc", "/sys", "/dev"}) {
    if (IsWithin(real, dir)) return std::string(dir);
  }
  struct stat host_root {};
  struct stat here {};
  if (stat("/", &host_root) == 0 && stat(real.c_str(), &here) == 0) {
    if (here.st_dev == host_root.st_dev && here.st_ino == host_root.st_ino) return "/";
    for (const char* dir : {"/proc", "/sys", "/dev"}) {
      struct stat view {};
      // Only where the view is a file system of its own: a /dev on the root file system
      // says nothing about other directories there.
      if (stat(dir, &view) == 0 && view.st_dev != host_root.st_dev && here.st_dev == view.st_dev) {
        return std::string(dir);
      }
    }
  }
  struct statfs info {};
  if (statfs(real.c_str(), &info) == 0) {
    constexpr long kProcMagic = 0x9fa0;
    constexpr long kSysfsMagic = 0x62656572;
    if (static_cast<long>(info.f_type) == kProcMagic) return std::string("/proc");
    if (static_cast<long>(info.f_type) == kSysfsMagic) return std::string("/sys");
  }
  return std::nullopt;
}

// A host directory that becomes (part of) a drive.
struct MappedDir {
  std::string what;  // "drive C:", for messages
  std::string host_dir;
  fs::path real;
};

bool CheckDirectory(const std::string& host_dir, const std::string& what,
                    std::vector<MappedDir>& mapped, std::string& error) {
  struct stat info {};
  if (stat(host_dir.c_str(), &info) != 0) {
    error = what + " " + host_dir +
            (errno == ENOENT ? std::string(" does not exist")
                             : std::string(" cannot be used: ") + std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = what + " " + host_dir + " is not a directory";
    return false;
  }
  fs::path real = RealPath(host_dir);
  if (std::optional<std::string> system = SystemDirectory(real)) {
    error = what + " " + host_dir + " is " +
            (*system == real.string() ? std::string("") : "within ") + *system +
            ", which would show the installer the host system itself; map a directory of files";
    return false;
  }
  mapped.push_back({what, host_dir, real});
  return true;
}

// A diskette is a directory or a diskette image; no output may be the image.
bool CheckDiskette(const std::string& host_path, const std::string& what,
                   std::vector<MappedDir>& mapped, std::string& error) {
  std::error_code ec;
  if (platform::IsImageName(fs::path(host_path).filename().string()) &&
      !fs::is_directory(host_path, ec) && !IsDisketteImage(host_path)) {
    // Images are opened only as regular files, never through a link.
    error = what + " " + host_path + " is no diskette image (a regular file, not a link)";
    return false;
  }
  if (!IsDisketteImage(host_path)) return CheckDirectory(host_path, what, mapped, error);
  mapped.push_back({what, host_path, RealPath(host_path)});
  return true;
}

// The script's identity, for outputs that would overwrite it under another name.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
};

FileId IdOf(const std::string& host_path) {
  struct stat info {};
  if (stat(host_path.c_str(), &info) != 0) return {};
  return {info.st_dev, info.st_ino, true};
}

// An output of filrun (the log, the snapshot directory, the printer file) may not be the
// script nor lie on a drive: the installer would edit it, or filrun would overwrite what the
// installer reads. Links and ".." are resolved first.
// `checked_path` is where it really is (the path itself, or an open descriptor's).
bool CheckOutsideDrives(const std::string& what, const std::string& host_path,
                        const std::vector<MappedDir>& mapped, const FileId& script,
                        std::string& error, const std::string& checked_path = "") {
  const std::string& checked = checked_path.empty() ? host_path : checked_path;
  FileId id = IdOf(checked);
  if (id.known && script.known && id.device == script.device && id.inode == script.inode) {
    error = what + " " + host_path + " is the installer script";
    return false;
  }
  fs::path real = RealPath(checked);
  for (const MappedDir& dir : mapped) {
    if (IsWithin(real, dir.real)) {
      error = what + " " + host_path + " lies on " + dir.what + " (" + dir.host_dir +
              "), where the installer could read or change it";
      return false;
    }
  }
  return true;
}

// The run log: opened and checked before the run, written line by line so that a run that is
// killed keeps what happened up to then; the first failing write is remembered.
class LogFile {
 public:
  explicit LogFile(std::string what = "log") : what_(std::move(what)) {}
  ~LogFile() {
    if (fd_ >= 0) close(fd_);
  }

  bool Open(const std::string& host_path, const std::vector<MappedDir>& mapped,
            const FileId& script, std::string& error) {
    path_ = host_path;
    // Not truncated yet: what the name leads to is checked again on the open descriptor, so
    // a link swapped in after the check above cannot make us empty a file on a drive.
    fd_ = open(host_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd_ < 0) {
      error = "cannot write " + what_ + " " + host_path + ": " + std::strerror(errno);
      return false;
    }
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
      error = "cannot write " + what_ + " " + host_path + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISREG(info.st_mode)) {
      // Where /proc is missing the check by name above has to do.
      const std::string opened = "/proc/self/fd/" + std::to_string(fd_);
      std::error_code ec;
      const bool known = fs::exists(opened, ec);
      if (known && !CheckOutsideDrives(what_, host_path, mapped, script, error, opened)) {
        return false;
      }
      // /dev/stdout or /proc/self/fd/N name a stream that is already open (`>> app.log`):
      // written where it stands, never emptied.
      const bool stream = host_path.rfind("/dev/", 0) == 0 || host_path.rfind("/proc/", 0) == 0;
      if (stream) {
        lseek(fd_, 0, SEEK_END);
      } else if (ftruncate(fd_, 0) != 0) {
        error = "cannot write " + what_ + " " + host_path + ": " + std::strerror(errno);
        return false;
      }
    }
    return true;
  }

  void Write(std::string_view line) {
    if (fd_ < 0 || errno_ != 0) return;
    std::string text(line);
    text += '\n';
    if (!platform::WriteAll(fd_, text.data(), text.size())) errno_ = errno;
  }

  // Empty when every line reached the file.
  std::string Close() {
    if (fd_ >= 0 && close(fd_) != 0 && errno_ == 0) errno_ = errno;
    fd_ = -1;
    return errno_ == 0 ? std::string()
                       : "cannot write " + what_ + " " + path_ + ": " + std::strerror(errno_);
  }

 private:
  std::string what_;
  std::string path_;
  int fd_ = -1;
  int errno_ = 0;
};

// The terminal's display, with its bells in the log as in a headless run.
class BellLog : public platform::Display {
 public:
  BellLog(std::unique_ptr<platform::Display> inner, const platform::VirtualPc& pc)
      : inner_(std::move(inner)), pc_(pc) {}
  void Present(const platform::TextScreen& screen) override { inner_->Present(screen); }
  void Bell() override {
    pc_.Log("bell");
    inner_->Bell();
  }

 private:
  std::unique_ptr<platform::Display> inner_;
  const platform::VirtualPc& pc_;
};

// --save-keys: every key the installer read, as a key script that replays the run. The keys
// read while one script line runs (a dialog, a menu, a message) make one line of the file, so
// the file reads as the run's questions and their answers.
class KeyLog : public platform::Keyboard {
 public:
  KeyLog(std::unique_ptr<platform::Keyboard> inner, LogFile& file, const int16_t& script_line)
      : inner_(std::move(inner)), file_(file), script_line_(script_line) {
    file_.Write("# the keys of a filrun run; replay with filrun --headless --keys FILE");
  }
  ~KeyLog() override { Flush(); }
  int16_t ReadKey() override {
    const int16_t code = inner_->ReadKey();
    if (code == 0) return code;
    if (!keys_.empty() && line_ != script_line_) Flush();
    line_ = script_line_;
    keys_.push_back(code);
    return code;
  }
  // Writes the keys of the line that is still open.
  void Flush() {
    if (keys_.empty()) return;
    int unwritten = 0;
    file_.Write(platform::FormatKeys(keys_, unwritten) + "  # line " + std::to_string(line_));
    keys_.clear();
  }

 private:
  std::unique_ptr<platform::Keyboard> inner_;
  LogFile& file_;
  const int16_t& script_line_;
  int line_ = 0;
  std::vector<int16_t> keys_;
};

// A distribution laid out as DISK1, DISK2, ... beside each other: the directories after the
// installer's own, up to the first number that is missing.
std::vector<std::string> SiblingDiskettes(const std::string& host_dir) {
  if (IsDisketteImage(host_dir)) return SiblingImages(host_dir);
  std::error_code ec;
  fs::path own = fs::absolute(host_dir, ec).lexically_normal();
  if (ec) return {};
  if (own.filename().empty()) own = own.parent_path();
  const std::string name = own.filename().string();
  if (!unpack::volume_set::IsFirst(name)) return {};
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(own.parent_path(), ec)) {
    if (entry.is_directory(ec)) folders.push_back(entry.path().filename().string());
  }
  std::vector<std::string> disks;
  for (int number = 2;; ++number) {
    const std::optional<std::string> found = unpack::volume_set::Sibling(name, folders, number);
    if (!found) break;
    disks.push_back((own.parent_path() / *found).string());
  }
  return disks;
}

// Closes the terminal however the run ends.
struct TerminalGuard {
  bool open = false;
  ~TerminalGuard() {
    if (open) platform::CloseTerminal();
  }
  void Close() {
    if (open) platform::CloseTerminal();
    open = false;
  }
};

// The medium a host path given for a drive or diskette stands for.
std::unique_ptr<platform::Drive> Medium(const std::string& host_path) {
  return MediumAt(host_path);
}

std::vector<std::unique_ptr<platform::Drive>> Media(const std::vector<std::string>& host_paths) {
  std::vector<std::unique_ptr<platform::Drive>> media;
  for (const std::string& path : host_paths) media.push_back(Medium(path));
  return media;
}

// --check: the installer's drive as a run would see it (its first diskette), read through the
// DOS kernel so that names are found as the installer finds them; nothing is run or written.
// Problems go to standard output as FILE:LINE: message, FILE the host file where there is one.
int CheckInstaller(const FilrunOptions& options) {
  std::string error;
  InstallerLocation installer;
  if (!LocateInstaller(options.installer, installer, error)) return HostError(error);
  platform::VirtualPc pc;
  pc.dos.MapDisketteDrive(options.install_drive, Media({installer.host_dir}), 0);
  pc.dos.SelectDrive(options.install_drive - 'A');
  const std::string root = std::string(1, options.install_drive) + ":\\";
  const std::string script =
      root + installer.base_name.substr(0, installer.base_name.find('.')) + ".FIL";
  auto read = [&pc](const std::string& dos_path) -> std::optional<std::string> {
    int handle = -1;
    if (pc.dos.Open(dos_path, platform::open_mode::kRead, handle) != 0) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
      uint32_t done = 0;
      if (pc.dos.Read(handle, buffer, sizeof buffer, done) != 0) {
        pc.dos.Close(handle);
        return std::nullopt;
      }
      if (done == 0) break;
      bytes.append(buffer, done);
      // The loader refuses far less; a longer file is reported by its line count.
      if (bytes.size() > (16u << 20)) break;
    }
    pc.dos.Close(handle);
    return bytes;
  };
  auto host_name = [&](const std::string& dos_path) {
    if (engine::FoldUpper(dos_path) == engine::FoldUpper(script)) return installer.script_path;
    const std::string rest = dos_path.size() > root.size() ? dos_path.substr(root.size()) : "";
    if (!rest.empty() && engine::FoldUpper(dos_path.substr(0, root.size())) == root &&
        rest.find('\\') == std::string::npos) {
      std::vector<fs::path> found =
          EntriesShownAs(installer.host_dir, platform::dos_names::FoldName(rest));
      if (found.size() == 1) return found[0].string();
    }
    return platform::Cp437TextToUtf8(dos_path);
  };
  std::vector<engine::ScriptProblem> problems = engine::CheckScripts(script, root, root, read);
  for (const engine::ScriptProblem& problem : problems) {
    std::cout << host_name(problem.file) << ":";
    if (problem.line > 0) std::cout << problem.line << ":";
    std::cout << " " << platform::Cp437TextToUtf8(problem.message) << "\n";
  }
  return problems.empty() ? 0 : 1;
}

// The font of the pictures: the one named, or the first of the Debian console fonts.
bool LoadFont(const std::optional<std::string>& font_path, platform::ConsoleFont& font,
              std::string& error) {
  if (!platform::PngSupported()) {
    error = "this filrun was built without libpng, so it draws no pictures";
    return false;
  }
  return font_path ? platform::LoadConsoleFont(*font_path, font, error)
                   : platform::LoadDefaultConsoleFont(font, error);
}

// --png-of: a bad snapshot or font is the caller's (2), a picture not written ours (1).
int DrawSnapshotFile(const std::string& snapshot_path, const std::string& png_path,
                     const std::optional<std::string>& font_path) {
  platform::ConsoleFont font;
  std::string error;
  if (!LoadFont(font_path, font, error)) return HostError(error);
  std::string text, why;
  if (!ReadHostFile(snapshot_path, text, why)) {
    return HostError("cannot read snapshot " + snapshot_path + ": " + why);
  }
  platform::TextScreen screen;
  if (!platform::ParseSnapshot(text, screen, error)) {
    return HostError(snapshot_path + ":" + error);
  }
  if (!platform::WritePng(png_path, platform::RenderScreen(screen, font),
                          platform::kScreenshotWidth, platform::kScreenshotHeight, error)) {
    std::cerr << "filrun: " << error << "\n";
    return kExitInternal;
  }
  return 0;
}

}  // namespace

namespace {

// What the checks before a run found: where the installer is, the host directories of the
// drives, and the inputs read ahead of the run.
struct RunPlan {
  InstallerLocation installer;
  std::vector<MappedDir> mapped;
  std::string default_c;  // C: under the user's data directory, when no option maps C:
  FileId script;
  std::vector<int16_t> keys;
  platform::ConsoleFont font;
  std::string undo_dir;  // empty: no undo record
  bool undo_dir_default = false;
};

// The files the run writes besides the drives; each is placed and opened before the run.
// Where the run wrote on the host: the change record of each medium and the host directory
// it is, taken when the medium is first changed (a diskette may be swapped out later).
class WrittenPlaces {
 public:
  void Add(const platform::DosChange& change, const platform::Dos& dos) {
    if (change.kind == platform::DosChange::Kind::kDiskette) return;
    record_.Add(change);
    const platform::ChangeRecord::Medium medium{change.drive0, change.medium};
    if (host_dirs_.count(medium)) return;
    for (const platform::Dos::HostDrive& drive : dos.HostDrives()) {
      if (drive.letter == 'A' + change.drive0) host_dirs_[medium] = drive.host_dir;
    }
  }

  // One line per host directory written: what was created, replaced, changed and removed.
  std::string Summary() const {
    std::string out;
    for (const auto& [medium, counts] : record_.CountsByMedium()) {
      auto dir = host_dirs_.find(medium);
      std::string line = "filrun: wrote ";
      line += static_cast<char>('A' + medium.drive0);
      line += ": (" + (dir != host_dirs_.end() ? dir->second : std::string()) + "):";
      const char* separator = " ";
      auto part = [&](int count, const char* one, const char* many) {
        if (count == 0) return;
        line += separator + std::to_string(count) + " " + (count == 1 ? one : many);
        separator = ", ";
      };
      part(counts.files_created, "file created", "files created");
      part(counts.files_replaced, "file replaced", "files replaced");
      part(counts.files_changed, "file changed", "files changed");
      part(counts.files_deleted, "file deleted", "files deleted");
      part(counts.directories_created, "directory created", "directories created");
      part(counts.directories_removed, "directory removed", "directories removed");
      out += line + "\n";
    }
    return out;
  }

 private:
  platform::ChangeRecord record_;
  std::map<platform::ChangeRecord::Medium, std::string> host_dirs_;
};

// --cast and --gif: made in memory while the run goes on, written whole once it is over.
struct Recordings {
  std::unique_ptr<platform::Timeline> timeline;
  std::unique_ptr<platform::CastWriter> cast;
  std::unique_ptr<platform::GifRecording> gif;
  std::unique_ptr<platform::TerminalRecording> terminal;
  platform::ReplacedHostFile cast_file;
  platform::ReplacedHostFile gif_file;
  bool Any() const { return cast || gif; }
};

// How long a recording's last screen is held, for players that loop.
constexpr double kLastFrameSeconds = 3;

struct RunOutputs {
  Recordings recordings;
  std::unique_ptr<platform::SnapshotRecorder> recorder;
  std::unique_ptr<LogFile> log_file;
  std::unique_ptr<LogFile> key_file;
  WrittenPlaces written;
  std::unique_ptr<platform::UndoRecorder> undo;
};

// Two drives over one host directory, or one inside the other, would each show what the
// installer writes on the other: C: mapped inside the distribution gets the installation
// written into the diskette's folder. The diskettes of one drive may share folders; two
// drives may not. Device and inode catch the same directory reached by a bind mount.
bool CheckDrivesApart(const FilrunOptions& options, const RunPlan& plan, std::string& error) {
  struct DriveDir {
    char letter;
    std::string what;
    std::string host_dir;
  };
  std::vector<DriveDir> dirs;
  const char install = options.install_drive;
  dirs.push_back({install, std::string("the installer's directory (drive ") + install + ":)",
                  plan.installer.host_dir});
  const std::vector<std::string> further =
      options.extra_disks.empty() ? SiblingDiskettes(plan.installer.host_dir) : options.extra_disks;
  for (const std::string& dir : further) {
    dirs.push_back({install, std::string("diskette of drive ") + install + ":", dir});
  }
  if (!plan.default_c.empty()) dirs.push_back({'C', "drive C:", plan.default_c});
  for (const FixedDiskOption& disk : options.fixed_disks) {
    dirs.push_back({disk.letter, std::string("drive ") + disk.letter + ":", disk.host_dir});
  }
  for (const DisketteDriveOption& drive : options.diskette_drives) {
    for (const std::string& dir : drive.host_dirs) {
      dirs.push_back({drive.letter, std::string("diskette of drive ") + drive.letter + ":", dir});
    }
  }
  struct Id {
    dev_t device;
    ino_t inode;
  };
  auto id_of = [](const fs::path& path) -> std::optional<Id> {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return Id{info.st_dev, info.st_ino};
  };
  // `inner` is `outer` or lies inside it.
  auto within = [&](const fs::path& inner, const fs::path& outer) {
    if (IsWithin(inner, outer)) return true;
    std::optional<Id> target = id_of(outer);
    if (!target) return false;
    for (fs::path up = inner;; up = up.parent_path()) {
      std::optional<Id> here = id_of(up);
      if (here && here->device == target->device && here->inode == target->inode) return true;
      if (up == up.parent_path()) return false;
    }
  };
  for (size_t i = 0; i < dirs.size(); ++i) {
    for (size_t j = i + 1; j < dirs.size(); ++j) {
      if (dirs[i].letter == dirs[j].letter) continue;
      const fs::path a = RealPath(dirs[i].host_dir);
      const fs::path b = RealPath(dirs[j].host_dir);
      const bool a_in_b = within(a, b);
      const bool b_in_a = within(b, a);
      if (!a_in_b && !b_in_a) continue;
      const DriveDir& inner = a_in_b ? dirs[i] : dirs[j];
      const DriveDir& outer = a_in_b ? dirs[j] : dirs[i];
      error = inner.what + " " + inner.host_dir +
              (a_in_b && b_in_a ? " is the same host directory as " : " lies inside ") +
              outer.what + " " + outer.host_dir +
              ", so each drive would show what the installer writes on the other; map drives "
              "over separate directories";
      return false;
    }
  }
  return true;
}

// Where the run's undo record goes: outside every drive, where the installer cannot reach it.
int PlanUndoRecord(const FilrunOptions& options, RunPlan& plan) {
  if (options.no_undo_record) return 0;
  std::string error;
  if (options.undo_record_dir) {
    plan.undo_dir = *options.undo_record_dir;
  } else {
    const std::string parent = platform::DefaultUndoDirectory();
    if (parent.empty()) {
      return HostError(
          "no place for the undo record: neither XDG_STATE_HOME nor HOME is set "
          "(--undo-record DIR, or --no-undo-record)");
    }
    plan.undo_dir = parent + "/" + platform::NewUndoRecordName(plan.installer.base_name);
    plan.undo_dir_default = true;
  }
  if (!CheckOutsideDrives("undo record", plan.undo_dir, plan.mapped, plan.script, error)) {
    return HostError(error + " (--undo-record DIR, or --no-undo-record)");
  }
  return 0;
}

// Everything is checked before anything is changed: the installer, every drive directory, the
// printer file's directory and every output. 0, or the exit status of the refusal.
int PlanRun(const FilrunOptions& options, RunPlan& plan) {
  std::string error;
  if (!LocateInstaller(options.installer, plan.installer, error)) return HostError(error);
  std::vector<MappedDir>& mapped = plan.mapped;
  const std::string install_letter(1, options.install_drive);
  if (!CheckDiskette(plan.installer.host_dir,
                     "the installer's directory (drive " + install_letter + ":)", mapped, error)) {
    return HostError(error);
  }
  for (const FixedDiskOption& disk : options.fixed_disks) {
    if (!CheckDirectory(disk.host_dir, std::string("drive ") + disk.letter + ":", mapped, error)) {
      return HostError(error);
    }
  }
  for (const DisketteDriveOption& drive : options.diskette_drives) {
    for (const std::string& dir : drive.host_dirs) {
      if (!CheckDiskette(dir, std::string("diskette of drive ") + drive.letter + ":", mapped,
                         error)) {
        return HostError(error);
      }
    }
  }
  for (const std::string& dir : options.extra_disks) {
    if (!CheckDiskette(dir, "diskette of drive " + install_letter + ":", mapped, error)) {
      return HostError(error);
    }
  }
  if (options.printer.kind == platform::PrinterSetting::Kind::kFile) {
    // Found now, not at the first PRINT after the user has answered every question.
    fs::path parent = fs::path(options.printer.target).parent_path();
    struct stat info {};
    if (!parent.empty() && stat(parent.c_str(), &info) != 0) {
      return HostError("the printer file's directory " + parent.string() +
                       (errno == ENOENT ? std::string(" does not exist")
                                        : std::string(" cannot be used: ") + std::strerror(errno)));
    }
    if (!parent.empty() && !S_ISDIR(info.st_mode)) {
      return HostError("the printer file's directory " + parent.string() + " is not a directory");
    }
  }

  bool c_mapped = options.install_drive == 'C';
  for (const FixedDiskOption& disk : options.fixed_disks) c_mapped |= disk.letter == 'C';
  for (const DisketteDriveOption& drive : options.diskette_drives) c_mapped |= drive.letter == 'C';
  // Apart before the default C: is created, so a refusal leaves nothing behind.
  if (!c_mapped) plan.default_c = DefaultDriveC();
  if (!CheckDrivesApart(options, plan, error)) return HostError(error);
  if (!c_mapped) {
    std::error_code ec;
    fs::create_directories(plan.default_c, ec);
    if (!fs::is_directory(plan.default_c, ec))
      return HostError("cannot create drive C: at " + plan.default_c);
    if (!CheckDirectory(plan.default_c, "drive C:", mapped, error)) return HostError(error);
  }

  plan.script = IdOf(plan.installer.script_path);
  if (options.log_path &&
      !CheckOutsideDrives("log", *options.log_path, mapped, plan.script, error)) {
    return HostError(error);
  }
  if (options.record_dir &&
      !CheckOutsideDrives("snapshot directory", *options.record_dir, mapped, plan.script, error)) {
    return HostError(error);
  }
  if (options.printer.kind == platform::PrinterSetting::Kind::kFile &&
      !CheckOutsideDrives("printer file", options.printer.target, mapped, plan.script, error)) {
    return HostError(error);
  }
  if (options.save_keys_path &&
      !CheckOutsideDrives("key file", *options.save_keys_path, mapped, plan.script, error)) {
    return HostError(error);
  }

  const std::pair<const char*, const std::optional<std::string>*> recordings[] = {
      {"cast file", &options.cast_path}, {"GIF file", &options.gif_path}};
  for (const auto& [what, path] : recordings) {
    if (!*path) continue;
    if (!CheckOutsideDrives(what, **path, mapped, plan.script, error)) return HostError(error);
    std::vector<std::string> others;
    for (const std::optional<std::string>* other :
         {&options.log_path, &options.save_keys_path, &options.record_dir, &options.cast_path}) {
      if (*other && other != path) others.push_back(**other);
    }
    if (options.printer.kind == platform::PrinterSetting::Kind::kFile) {
      others.push_back(options.printer.target);
    }
    for (const std::string& other : others) {
      if (RealPath(other) == RealPath(**path)) {
        return HostError(std::string(what) + " " + **path + " is also named for another output");
      }
    }
  }
  if (options.gif_path && !platform::GifSupported()) {
    return HostError("this filrun was built without giflib, so it writes no GIF");
  }
  if (int refused = PlanUndoRecord(options, plan)) return refused;

  if (options.keys_path && !ReadKeys(*options.keys_path, plan.keys, error)) {
    return HostError(error);
  }
  if ((options.png || options.gif_path) && !LoadFont(options.font_path, plan.font, error)) {
    return HostError(error);
  }
  return 0;
}

// The recordings' files are placed (their directories held and checked again through the
// descriptor, as the log is) and their makers set up. 0, or the exit status.
int PrepareRecordings(const FilrunOptions& options, const RunPlan& plan, Recordings& recordings) {
  std::string error;
  auto place = [&](const char* what, const std::string& path, platform::ReplacedHostFile& file) {
    if (!file.Prepare(what, path, error)) return false;
    const std::string held = file.HeldPath();
    return held.empty() || CheckOutsideDrives(what, path, plan.mapped, plan.script, error, held);
  };
  if (options.cast_path && !place("cast file", *options.cast_path, recordings.cast_file)) {
    return HostError(error);
  }
  if (options.gif_path && !place("GIF file", *options.gif_path, recordings.gif_file)) {
    return HostError(error);
  }
  if (options.headless) {
    recordings.timeline = std::make_unique<platform::Timeline>(
        options.cast_key_delay_ms.value_or(kDefaultCastKeyDelayMs) / 1000.0);
  } else {
    recordings.timeline = std::make_unique<platform::Timeline>();
  }
  if (options.cast_path) {
    // A headless run is drawn for xterm-256color and gives the same file every time.
    const char* term = std::getenv("TERM");
    std::string terminal = options.headless ? "xterm-256color" : term != nullptr ? term : "";
    std::optional<int64_t> timestamp;
    if (!options.headless) timestamp = static_cast<int64_t>(std::time(nullptr));
    recordings.cast = std::make_unique<platform::CastWriter>(
        fs::path(plan.installer.script_path).filename().string(), terminal, timestamp);
  }
  if (options.gif_path) recordings.gif = std::make_unique<platform::GifRecording>(plan.font);
  return 0;
}

// The recordings written whole; the failures, if any.
std::vector<std::string> WriteRecordings(Recordings& recordings) {
  std::vector<std::string> failures;
  std::string error;
  if (recordings.cast && !recordings.cast_file.Write(recordings.cast->Text(), error)) {
    failures.push_back(error);
  }
  if (recordings.gif) {
    const std::string bytes = recordings.gif->Encode(kLastFrameSeconds, error);
    if (bytes.empty()) {
      failures.push_back("cannot make the GIF file: " + error);
    } else if (!recordings.gif_file.Write(bytes, error)) {
      failures.push_back(error);
    }
  }
  return failures;
}

// Opened before the run, so a bad output changes nothing. 0, or the exit status.
int OpenOutputs(const FilrunOptions& options, RunPlan& plan, RunOutputs& outputs) {
  // First: placing them creates and empties nothing.
  if (int refused = PrepareRecordings(options, plan, outputs.recordings)) return refused;
  std::string error;
  if (options.record_dir) {
    if (!platform::PrepareRecordDirectory(*options.record_dir, error)) return HostError(error);
    outputs.recorder = std::make_unique<platform::SnapshotRecorder>(*options.record_dir);
    if (options.png) outputs.recorder->DrawPictures(&plan.font);
    outputs.recorder->RecordEveryChange(options.record_every_change);
  }
  if (options.log_path) {
    outputs.log_file = std::make_unique<LogFile>();
    if (!outputs.log_file->Open(*options.log_path, plan.mapped, plan.script, error)) {
      return HostError(error);
    }
  }
  if (!plan.undo_dir.empty()) {
    outputs.undo = std::make_unique<platform::UndoRecorder>(plan.undo_dir, plan.installer.base_name,
                                                            plan.undo_dir_default);
  }
  if (options.save_keys_path) {
    outputs.key_file = std::make_unique<LogFile>("key file");
    if (!outputs.key_file->Open(*options.save_keys_path, plan.mapped, plan.script, error)) {
      return HostError(error);
    }
  }
  return 0;
}

// The drives, environment and machine the options describe, with the log and standard output
// wired to where they go.
void BuildVirtualPc(const FilrunOptions& options, const RunPlan& plan, RunOutputs& outputs,
                    std::string& standard_output, platform::VirtualPc& pc) {
  if (outputs.log_file) {
    LogFile* log_file = outputs.log_file.get();
    pc.log = [log_file](std::string_view line) {
      log_file->Write(platform::Cp437LineToUtf8(line));
    };
  }
  pc.dos.SetChangeObserver([&pc, &outputs](const platform::DosChange& change) {
    if (pc.log) {
      const std::string line = platform::Dos::ChangeLogLine(change);
      if (!line.empty()) pc.Log(line);
    }
    outputs.written.Add(change, pc.dos);
    if (outputs.undo) outputs.undo->After(change);
  });
  if (outputs.undo) {
    platform::UndoRecorder* undo = outputs.undo.get();
    pc.dos.SetChangeGuard(
        [undo](const platform::DosChange& change, const platform::DosChangeSite& site) {
          return undo->Before(change, site);
        });
  }
  const bool headless = options.headless;
  pc.standard_output = [&standard_output, headless](std::string_view bytes) {
    standard_output.append(bytes);
    // A terminal run prints it once the screen is given back.
    if (headless) {
      std::string text = platform::Cp437TextToUtf8(bytes);
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
  };

  std::vector<std::string> installer_disks = {plan.installer.host_dir};
  const std::vector<std::string> further_disks =
      options.extra_disks.empty() ? SiblingDiskettes(plan.installer.host_dir) : options.extra_disks;
  installer_disks.insert(installer_disks.end(), further_disks.begin(), further_disks.end());
  for (const std::string& dir : further_disks) pc.Log("diskette set: " + dir);
  pc.dos.MapDisketteDrive(options.install_drive, Media(installer_disks), 0);
  if (!plan.default_c.empty()) pc.dos.MapFixedDisk('C', Medium(plan.default_c));
  for (const FixedDiskOption& disk : options.fixed_disks) {
    pc.dos.MapFixedDisk(disk.letter, Medium(disk.host_dir));
  }
  for (const DisketteDriveOption& drive : options.diskette_drives) {
    pc.dos.MapDisketteDrive(drive.letter, Media(drive.host_dirs), drive.host_dirs.empty() ? -1 : 0);
  }
  for (const auto& [letter, bytes] : options.free_bytes) pc.dos.SetCapacity(letter, bytes);
  for (char letter : options.write_protected) pc.dos.SetWriteProtected(letter, true);
  pc.dos.SelectDrive(options.install_drive - 'A');
  for (const auto& [name, value] : options.env) pc.env.Set(name, value);
  pc.machine = options.machine;
  pc.printer = options.printer;
}

// The console: headless (nothing drawn, a virtual clock, the key script only) or the terminal,
// with the key log and the diskette changer on top of either keyboard. 0, or the exit status.
int AttachConsole(const FilrunOptions& options, RunPlan& plan, RunOutputs& outputs,
                  engine::State& state, platform::VirtualPc& pc, TerminalGuard& terminal,
                  const platform::ScriptedKeyboard*& scripted_keys, KeyLog*& key_log) {
  if (options.headless) {
    pc.display =
        std::make_unique<platform::NullDisplay>([&pc](std::string_view line) { pc.Log(line); });
    pc.clock = std::make_unique<platform::VirtualClock>();
    auto keyboard = std::make_unique<platform::ScriptedKeyboard>(std::move(plan.keys));
    scripted_keys = keyboard.get();
    pc.keyboard = std::move(keyboard);
  } else {
    platform::TerminalConsole console;
    std::string error;
    // Bound from the start, so every wait shows the screen memory as it is, not only after
    // the first explicit Present.
    if (!platform::OpenTerminal(console, error, &pc.screen)) {
      std::cerr << "filrun: " << error << "\n";
      return kExitInternal;
    }
    terminal.open = true;
    Recordings& recordings = outputs.recordings;
    if (recordings.Any()) {
      recordings.terminal = std::make_unique<platform::TerminalRecording>(
          *recordings.timeline, recordings.cast.get(), recordings.gif.get());
      platform::SetTerminalTap(recordings.terminal.get());
    }
    pc.display = std::move(console.display);
    pc.clock = console.clock ? std::move(console.clock) : platform::MakeRealClock();
    pc.display = std::make_unique<BellLog>(std::move(pc.display), pc);
    pc.keyboard = std::make_unique<platform::ScriptedKeyboard>(std::move(plan.keys),
                                                               std::move(console.keyboard));
  }
  if (outputs.key_file) {
    auto logged =
        std::make_unique<KeyLog>(std::move(pc.keyboard), *outputs.key_file, state.CurrentLine);
    key_log = logged.get();
    pc.keyboard = std::move(logged);
  }
  UserKeySettings settings;
  settings.letter = options.install_drive;
  settings.installer_name = fs::path(plan.installer.script_path).filename().string();
  settings.terminal = !options.headless;
  settings.font_path = options.font_path;
  std::error_code ec;
  settings.picture_dir = options.record_dir ? *options.record_dir : fs::current_path(ec).string();
  std::string refusal;
  if (ec) {
    settings.picture_refusal = "the current directory cannot be found";
  } else if (!options.record_dir &&
             !CheckOutsideDrives("the current directory", settings.picture_dir, plan.mapped,
                                 plan.script, refusal)) {
    settings.picture_refusal = refusal;
  }
  if (options.extra_disks.empty()) {
    // Each prompt looks again, so a diskette folder made while it waits is found.
    const std::string own = plan.installer.host_dir;
    const char letter = options.install_drive;
    settings.find_diskettes = [&pc, own, letter] {
      const std::vector<std::string> found = SiblingDiskettes(own);
      for (size_t i = static_cast<size_t>(std::max(pc.dos.DisketteCount(letter) - 1, 0));
           i < found.size(); ++i) {
        pc.dos.AddDiskette(letter, Medium(found[i]));
        pc.Log("diskette set: " + found[i]);
      }
    };
    std::string stem = fs::absolute(own, ec).lexically_normal().string();
    while (stem.size() > 1 && stem.back() == '/') stem.pop_back();
    if (IsDisketteImage(own)) {
      settings.set_extension = fs::path(stem).extension().string();
      stem.resize(stem.size() - settings.set_extension.size());
    }
    if (!ec && stem.size() > 1 && stem.back() == '1') {
      stem.pop_back();
      settings.set_stem = stem;
    }
  }
  auto keys = std::make_unique<UserKeys>(std::move(pc.keyboard), pc, std::move(settings));
  UserKeys* user_keys = keys.get();
  pc.keyboard = std::move(keys);
  pc.diskette_prompt = [user_keys](int wanted) { user_keys->DiskettePrompt(wanted); };
  user_keys->Start();
  Recordings& recordings = outputs.recordings;
  if (options.headless && recordings.Any()) {
    platform::Timeline& timeline = *recordings.timeline;
    pc.display = std::make_unique<platform::RecordingDisplay>(
        std::move(pc.display), timeline, recordings.cast.get(), recordings.gif.get());
    pc.clock = std::make_unique<platform::TimedClock>(std::move(pc.clock), timeline);
    // Outside the user's keys: a diskette put in is no key the installer reads.
    pc.keyboard = std::make_unique<platform::TimedKeyboard>(std::move(pc.keyboard), timeline);
  }
  return 0;
}

// The run: its exit status and, for an ending the user should hear of, the reason.
int RunInstallerOn(const FilrunOptions& options, const RunPlan& plan, engine::State& state,
                   platform::VirtualPc& pc, std::string& failure) {
  const std::string own_path =
      std::string(1, options.install_drive) + ":\\" + plan.installer.base_name + ".EXE";
  int status = 0;
  try {
    status = engine::RunInstaller(state, InstallerCommands(), own_path);
    if (status == engine::kExitRunLimit) {
      failure = state.stop_message +
                (platform::StopRequest() == platform::kStopTimeout
                     ? " (--timeout " + std::to_string(options.timeout_seconds) + ")"
                     : " (--max-lines " + std::to_string(state.max_lines) + "; 0 for no limit)");
    } else if (status > engine::kExitSignalBase) {
      failure = state.stop_message;
    }
  } catch (const platform::KeysExhausted&) {
    status = kExitKeysExhausted;
    failure = "the installer waits for a key on line " + std::to_string(state.CurrentLine) +
              " and the key script has none left";
    pc.Log("stopped: " + failure);
  } catch (const platform::StoppedFromKeyboard& stop) {
    status = kExitStoppedFromKeyboard;
    failure = stop.what();
    pc.Log(std::string("stopped: ") + stop.what());
  } catch (const std::exception& e) {
    status = kExitInternal;
    failure = std::string("internal error: ") + e.what();
    pc.Log(failure);
  } catch (...) {
    status = kExitInternal;
    failure = "internal error: an unknown exception";
    pc.Log(failure);
  }
  return status;
}

// --dry-run: what the run changed is shown and taken back, and its record goes with it.
int TakeBackDryRun(const platform::UndoRecorder& undo, int status) {
  const platform::UndoRecordInfo info = platform::ReadUndoRecordInfo(undo.dir());
  std::cout << "filrun: dry run: " << info.changes << (info.changes == 1 ? " change" : " changes")
            << ", " << info.bytes_left << " bytes in the files it left\n"
            << platform::Cp437TextToUtf8(platform::BootFileDiffs(undo.dir()));
  std::cout.flush();
  const platform::UndoReport report = platform::UndoFromRecord(undo.dir(), {});
  if (!report.error.empty() || !report.left.empty()) {
    for (const std::string& left : report.left) std::cerr << "filrun: left " << left << "\n";
    if (!report.error.empty()) std::cerr << "filrun: " << report.error << "\n";
    std::cerr << "filrun: dry run: not all was taken back; the record stays in " << undo.dir()
              << "\n";
    return kExitInternal;
  }
  std::error_code ec;
  fs::remove_all(undo.dir(), ec);
  std::cerr << "filrun: dry run: " << undo.change_count()
            << (undo.change_count() == 1 ? " change" : " changes") << " taken back\n";
  return status;
}

}  // namespace

int RunFilrun(const std::vector<std::string>& args) {
  ParsedOptions parsed = ParseFilrunOptions(args);
  if (!parsed.error.empty()) return UsageError(parsed.error);
  const FilrunOptions& options = parsed.options;
  if (options.help) {
    std::cout << FilrunUsage();
    return 0;
  }
  if (options.version) {
    std::cout << "filrun " << FILRUN_VERSION << "\n";
    return 0;
  }
  if (options.check) return CheckInstaller(options);
  if (options.png_of)
    return DrawSnapshotFile(options.png_of->first, options.png_of->second, options.font_path);
  if (options.undo || options.undo_list) return RunUndoCommand(options);

  RunPlan plan;
  if (int refused = PlanRun(options, plan)) return refused;
  RunOutputs outputs;
  if (int refused = OpenOutputs(options, plan, outputs)) return refused;

  engine::State state;
  platform::VirtualPc pc;
  std::string standard_output;
  BuildVirtualPc(options, plan, outputs, standard_output, pc);
  const bool headless = options.headless;
  DosRunnerSetup dos_runner(options.dos_runner, headless, pc);
  TerminalGuard terminal;
  const platform::ScriptedKeyboard* scripted_keys = nullptr;
  KeyLog* key_log = nullptr;
  if (int failed =
          AttachConsole(options, plan, outputs, state, pc, terminal, scripted_keys, key_log)) {
    return failed;
  }
  // A signal ends the run at its next safe point (between lines, inside a long line loop, at a
  // key wait), with the last snapshot and the log written and the terminal given back; a
  // second one goes to the handlers that were there before (the terminal's, which restore it).
  platform::CatchStopSignals();
  platform::SnapshotRecorder* snapshots = outputs.recorder.get();
  if (outputs.recorder) pc.recorder = std::move(outputs.recorder);

  state.pc = &pc;
  state.max_lines = options.max_lines.value_or(headless ? kDefaultMaxLines : 0);
  if (options.timeout_seconds > 0) platform::StartTimeLimit(options.timeout_seconds);
  RunWarnings warnings(options.strict, headless, pc);
  state.host_warning = [&](const std::string& dos_path, const std::string& finding) {
    if (warnings.HostText(dos_path, finding)) engine::QuitInstaller(state, kExitStrictWarning);
  };
  std::string failure;
  int status = RunInstallerOn(options, plan, state, pc, failure);

  // ---- The report ----
  if (scripted_keys) status = warnings.UnusedKeys(scripted_keys->Unused(), status);
  const std::string after_run = dos_runner.AfterRunOutput();
  // What the caller asked to have recorded is missing: that outweighs how the run ended.
  std::vector<std::string> output_failures;
  if (snapshots) {
    snapshots->Final(pc.screen);
    snapshots->StandardOutput(platform::Cp437TextToUtf8(standard_output) + after_run);
    if (!snapshots->error().empty()) output_failures.push_back(snapshots->error());
  }
  if (outputs.key_file) {
    key_log->Flush();
    std::string key_failure = outputs.key_file->Close();
    if (!key_failure.empty()) output_failures.push_back(key_failure);
  }
  if (outputs.undo && !outputs.undo->Finish()) {
    output_failures.push_back("undo record: " + outputs.undo->error() +
                              " (changes after that were refused)");
  }
  if (outputs.recordings.Any()) {
    // The screen as the run left it, as the final snapshot has it.
    pc.display->Present(pc.screen);
    platform::SetTerminalTap(nullptr);
    for (std::string& failure_of_recording : WriteRecordings(outputs.recordings)) {
      output_failures.push_back(std::move(failure_of_recording));
    }
  }
  if (!output_failures.empty()) status = kExitInternal;
  pc.Log("exit status " + std::to_string(status));
  if (outputs.log_file) {
    std::string log_failure = outputs.log_file->Close();
    if (!log_failure.empty()) {
      output_failures.push_back(log_failure);
      status = kExitInternal;
    }
  }
  terminal.Close();
  if (!headless) {
    std::string text = platform::Cp437TextToUtf8(standard_output);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  std::fwrite(after_run.data(), 1, after_run.size(), stdout);
  std::fflush(stdout);
  if (status == 0) dos_runner.StartQueuedProgram();
  for (const std::string& notice : dos_runner.notices()) std::cerr << "filrun: " << notice << "\n";
  std::cerr << warnings.Report(status);
  if (!failure.empty()) std::cerr << "filrun: " << failure << "\n";
  for (const std::string& output_failure : output_failures) {
    std::cerr << "filrun: " << output_failure << "\n";
  }
  std::cerr << outputs.written.Summary();
  if (outputs.undo && outputs.undo->Started()) {
    if (options.dry_run) return TakeBackDryRun(*outputs.undo, status);
    // A headless run is scripted, and finds its record with --undo last.
    if (!headless) {
      std::cerr << "filrun: undo record " << outputs.undo->dir() << " (filrun --undo "
                << outputs.undo->dir() << " takes the run back)\n";
    }
  }
  return status;
}

}  // namespace cli
