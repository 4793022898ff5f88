// The launcher: host paths are resolved and checked here, once, and turned into drives of the
// virtual PC; after that the installer sees DOS paths only. Every ending of the run comes back
// here as a value or one of the two deliberate exceptions, and is turned into an exit status
// after the terminal is given back.
#include "cli/launcher.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/filrun_options.h"
#include "engine/core.h"
#include "engine/startup.h"
#include "engine/state.h"
#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/headless.h"
#include "platform/host_fs_posix.h"
#include "platform/key_script.h"
#include "platform/snapshot.h"
#include "platform/terminal.h"
#include "platform/virtual_pc.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

constexpr int kExitBadUsage = 2;
constexpr int kExitInternal = 1;
constexpr int kExitKeysExhausted = 3;

int UsageError(const std::string& message) {
  std::cerr << "filrun: " << message << "\n" << kFilrunUsage;
  return kExitBadUsage;
}

int HostError(const std::string& message) {
  std::cerr << "filrun: " << message << "\n";
  return kExitBadUsage;
}

// Text the installer wrote (CP437) for a UTF-8 terminal or file: the controls (CR, LF, bell)
// stay controls, the upper half becomes its glyph.
std::string DosTextToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      platform::AppendUtf8(out, platform::Cp437ToUnicode(byte));
    }
  }
  return out;
}

// A log line as the screen would show it: each line of the log is one line of the run, so the
// controls (a script's stray LF, an escape sequence) appear as their glyphs. TAB stays.
std::string DosLineToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<uint8_t>(c);
    if ((byte >= 0x20 && byte < 0x7F) || byte == '\t') {
      out += c;
    } else {
      platform::AppendUtf8(out, platform::Cp437ToUnicode(byte));
    }
  }
  return out;
}

struct InstallerLocation {
  std::string host_dir;   // becomes the root of the installer's first diskette
  std::string base_name;  // the DOS name (CP437, upper case) without its extension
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

// NAME.FIL, NAME.EXE (which need not exist) or a directory with one .FIL (or INSTALL.FIL).
bool LocateInstaller(const std::string& installer, InstallerLocation& location,
                     std::string& error) {
  std::error_code ec;
  fs::path path(installer);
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
      error = scripts.empty() ? installer + " holds no .FIL script"
                              : installer + " holds several .FIL scripts and no INSTALL.FIL";
      return false;
    }
    location.host_dir = path.string();
    return TakeDosBaseName(chosen, true, location, error);
  }
  std::string extension = engine::FoldUpper(path.extension().string());
  if (extension == ".FIL") {
    if (!fs::is_regular_file(path, ec)) {
      error = "installer script " + installer + " does not exist";
      return false;
    }
  } else if (extension == ".EXE") {
    fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (!fs::is_directory(parent, ec)) {
      error = "directory " + parent.string() + " does not exist";
      return false;
    }
  } else {
    error = fs::exists(path, ec) ? installer + " is neither NAME.FIL, NAME.EXE nor a directory"
                                 : installer + " does not exist";
    return false;
  }
  location.host_dir = path.parent_path().empty() ? "." : path.parent_path().string();
  return TakeDosBaseName(path, extension == ".FIL", location, error);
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

// A read that fails (a directory, an I/O error) throws from inside the stream buffer.
bool ReadAll(std::istream& in, std::string& text) {
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return false;
  }
  return !in.bad();
}

bool ReadKeys(const std::string& keys_path, std::vector<int16_t>& keys, std::string& error) {
  std::string text;
  bool read = false;
  if (keys_path == "-") {
    read = ReadAll(std::cin, text) && !std::ferror(stdin);
  } else {
    std::ifstream file(keys_path, std::ios::binary);
    read = file && ReadAll(file, text);
  }
  if (!read) {
    error = "cannot read key script " + keys_path;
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

bool CheckDirectory(const std::string& host_dir, const std::string& what, std::string& error) {
  std::error_code ec;
  if (fs::is_directory(host_dir, ec)) return true;
  error = what + " " + host_dir + " is not a directory";
  return false;
}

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

// The user's hand at the installer's drive: INSERT:N of a key script puts diskette N of the
// drive's set in, Ctrl-F4 the next one (after the last, the first). Neither reaches the
// installer as a key.
class DisketteChanger : public platform::Keyboard {
 public:
  DisketteChanger(std::unique_ptr<platform::Keyboard> inner, platform::VirtualPc& pc, char letter)
      : inner_(std::move(inner)), pc_(pc), letter_(letter) {}
  int16_t ReadKey() override {
    const int16_t code = inner_->ReadKey();
    platform::Dos& dos = pc_.dos;
    if (int number = platform::InsertedDisketteNumber(code)) {
      if (!dos.InsertDiskette(letter_, number - 1)) {
        pc_.Log("INSERT:" + std::to_string(number) + ": drive " + letter_ + ": has no diskette " +
                std::to_string(number));
      }
      return 0;
    }
    if (code == platform::key::kCtrlF4) {
      const int count = dos.DisketteCount(letter_);
      if (count > 0) dos.InsertDiskette(letter_, (dos.InsertedDiskette(letter_) + 1) % count);
      return 0;
    }
    return code;
  }

 private:
  std::unique_ptr<platform::Keyboard> inner_;
  platform::VirtualPc& pc_;
  char letter_;
};

// A distribution laid out as DISK1, DISK2, ... (any stem, any letter case) beside each other:
// the directories after the installer's own, up to the first number that is missing.
std::vector<std::string> SiblingDiskettes(const std::string& host_dir) {
  std::error_code ec;
  fs::path own = fs::absolute(host_dir, ec).lexically_normal();
  if (ec) return {};
  if (own.filename().empty()) own = own.parent_path();
  const std::string name = own.filename().string();
  if (name.empty() || name.back() != '1' || name == "1") return {};
  const std::string stem = name.substr(0, name.size() - 1);
  std::vector<std::pair<std::string, fs::path>> siblings;  // folded name, path
  for (const auto& entry : fs::directory_iterator(own.parent_path(), ec)) {
    if (entry.is_directory(ec)) {
      siblings.emplace_back(engine::FoldUpper(entry.path().filename().string()), entry.path());
    }
  }
  std::vector<std::string> disks;
  for (int number = 2;; ++number) {
    const std::string wanted = engine::FoldUpper(stem + std::to_string(number));
    // The same spelling first, so that DISK2 and disk2 side by side are no guess.
    fs::path found;
    for (const auto& [folded, path] : siblings) {
      if (path.filename() == stem + std::to_string(number)) found = path;
      if (found.empty() && folded == wanted) found = path;
    }
    if (found.empty()) break;
    disks.push_back(found.string());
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

}  // namespace

int RunFilrun(const std::vector<std::string>& args) {
  ParsedOptions parsed = ParseFilrunOptions(args);
  if (!parsed.error.empty()) return UsageError(parsed.error);
  const FilrunOptions& options = parsed.options;
  if (options.help) {
    std::cout << kFilrunUsage;
    return 0;
  }
  if (options.version) {
    std::cout << "filrun " << FILRUN_VERSION << "\n";
    return 0;
  }

  std::string error;
  InstallerLocation installer;
  if (!LocateInstaller(options.installer, installer, error)) return HostError(error);
  for (const FixedDiskOption& disk : options.fixed_disks) {
    if (!CheckDirectory(disk.host_dir, std::string("drive ") + disk.letter + ":", error)) {
      return HostError(error);
    }
  }
  for (const DisketteDriveOption& drive : options.diskette_drives) {
    for (const std::string& dir : drive.host_dirs) {
      if (!CheckDirectory(dir, std::string("diskette of drive ") + drive.letter + ":", error)) {
        return HostError(error);
      }
    }
  }
  for (const std::string& dir : options.extra_disks) {
    if (!CheckDirectory(dir, "diskette", error)) return HostError(error);
  }

  bool c_mapped = options.install_drive == 'C';
  for (const FixedDiskOption& disk : options.fixed_disks) c_mapped |= disk.letter == 'C';
  for (const DisketteDriveOption& drive : options.diskette_drives) c_mapped |= drive.letter == 'C';
  std::string default_c;
  if (!c_mapped) {
    default_c = DefaultDriveC();
    std::error_code ec;
    fs::create_directories(default_c, ec);
    if (!fs::is_directory(default_c, ec))
      return HostError("cannot create drive C: at " + default_c);
  }

  std::vector<int16_t> keys;
  if (options.keys_path && !ReadKeys(*options.keys_path, keys, error)) return HostError(error);

  std::unique_ptr<platform::SnapshotRecorder> recorder;
  if (options.record_dir) {
    std::error_code ec;
    fs::create_directories(*options.record_dir, ec);
    if (!fs::is_directory(*options.record_dir, ec)) {
      return HostError("cannot create snapshot directory " + *options.record_dir);
    }
    recorder = std::make_unique<platform::SnapshotRecorder>(*options.record_dir);
  }

  std::ofstream log_file;
  if (options.log_path) {
    log_file.open(*options.log_path, std::ios::binary | std::ios::trunc);
    if (!log_file) return HostError("cannot write log " + *options.log_path);
  }

  // ---- The virtual PC ----
  platform::VirtualPc pc;
  if (log_file.is_open()) {
    pc.log = [&log_file](std::string_view line) {
      log_file << DosLineToUtf8(line) << '\n';
      log_file.flush();
    };
    pc.dos.SetChangeLog([&pc](std::string_view what, std::string_view dos_path) {
      pc.Log(std::string(what) + " " + std::string(dos_path));
    });
  }
  std::string standard_output;
  const bool headless = options.headless;
  pc.standard_output = [&standard_output, headless](std::string_view bytes) {
    standard_output.append(bytes);
    // A terminal run prints it once the screen is given back.
    if (headless) {
      std::string text = DosTextToUtf8(bytes);
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
  };

  std::vector<std::string> installer_disks = {installer.host_dir};
  const std::vector<std::string> further_disks =
      options.extra_disks.empty() ? SiblingDiskettes(installer.host_dir) : options.extra_disks;
  installer_disks.insert(installer_disks.end(), further_disks.begin(), further_disks.end());
  for (const std::string& dir : further_disks) pc.Log("diskette set: " + dir);
  pc.dos.MapDisketteDrive(options.install_drive, installer_disks, 0);
  if (!default_c.empty()) pc.dos.MapFixedDisk('C', default_c);
  for (const FixedDiskOption& disk : options.fixed_disks) {
    pc.dos.MapFixedDisk(disk.letter, disk.host_dir);
  }
  for (const DisketteDriveOption& drive : options.diskette_drives) {
    pc.dos.MapDisketteDrive(drive.letter, drive.host_dirs, drive.host_dirs.empty() ? -1 : 0);
  }
  for (const auto& [letter, bytes] : options.free_bytes) pc.dos.SetCapacity(letter, bytes);
  for (char letter : options.write_protected) pc.dos.SetWriteProtected(letter, true);
  pc.dos.SelectDrive(options.install_drive - 'A');
  for (const auto& [name, value] : options.env) pc.env.Set(name, value);
  pc.machine = options.machine;
  pc.printer = options.printer;

  TerminalGuard terminal;
  if (headless) {
    pc.display =
        std::make_unique<platform::NullDisplay>([&pc](std::string_view line) { pc.Log(line); });
    pc.clock = std::make_unique<platform::VirtualClock>();
    pc.keyboard = std::make_unique<platform::ScriptedKeyboard>(std::move(keys));
  } else {
    platform::TerminalConsole console;
    // Bound from the start, so every wait shows the screen memory as it is, not only after
    // the first explicit Present.
    if (!platform::OpenTerminal(console, error, &pc.screen)) {
      std::cerr << "filrun: " << error << "\n";
      return kExitInternal;
    }
    terminal.open = true;
    pc.display = std::move(console.display);
    pc.clock = console.clock ? std::move(console.clock) : platform::MakeRealClock();
    pc.display = std::make_unique<BellLog>(std::move(pc.display), pc);
    pc.keyboard =
        std::make_unique<platform::ScriptedKeyboard>(std::move(keys), std::move(console.keyboard));
  }
  pc.keyboard =
      std::make_unique<DisketteChanger>(std::move(pc.keyboard), pc, options.install_drive);
  platform::SnapshotRecorder* snapshots = recorder.get();
  if (recorder) pc.recorder = std::move(recorder);

  // ---- The run ----
  engine::State state;
  state.pc = &pc;
  const std::string own_path =
      std::string(1, options.install_drive) + ":\\" + installer.base_name + ".EXE";
  int status = 0;
  std::string failure;
  try {
    status = engine::RunInstaller(state, own_path);
    pc.Log("exit status " + std::to_string(status));
  } catch (const platform::KeysExhausted&) {
    status = kExitKeysExhausted;
    failure = "the installer waits for a key on line " + std::to_string(state.CurrentLine) +
              " and the key script has none left";
    pc.Log("stopped: " + failure);
  } catch (const std::exception& e) {
    status = kExitInternal;
    failure = std::string("internal error: ") + e.what();
    pc.Log(failure);
  } catch (...) {
    status = kExitInternal;
    failure = "internal error: an unknown exception";
    pc.Log(failure);
  }

  if (snapshots) {
    snapshots->Final(pc.screen);
    snapshots->StandardOutput(DosTextToUtf8(standard_output));
    if (!snapshots->error().empty() && status == 0) {
      failure = snapshots->error();
      status = kExitInternal;
    }
  }
  terminal.Close();
  if (!headless) {
    std::string text = DosTextToUtf8(standard_output);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  if (!failure.empty()) std::cerr << "filrun: " << failure << "\n";
  return status;
}

}  // namespace cli
