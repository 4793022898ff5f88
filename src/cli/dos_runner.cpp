// A Linux host has no DOS command interpreter. Under none, SHELL's commands find none that
// can be started and are skipped; RUN's program is named on standard output instead. Under
// dosbox, DOSBox runs them on the same drives.
#include "cli/dos_runner.h"

#include "platform/cp437.h"

namespace cli {

namespace {

// A run in a headless test has nobody to answer a DOS program that waits for a key.
constexpr int64_t kHeadlessTimeLimitMs = 120000;

// DOS names and directories (CP437) for a UTF-8 terminal.
std::string Utf8(std::string_view dos_text) {
  std::string out;
  for (char c : dos_text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      platform::AppendUtf8(out, platform::Cp437ToUnicode(byte));
    }
  }
  return out;
}

}  // namespace

class DosRunnerSetup::NoInterpreter : public platform::CommandInterpreter {
 public:
  bool asked = false;
  bool RunCommands(platform::Dos&, const std::vector<std::string>&, std::string& why) override {
    asked = true;
    why = "there is none on this host (--dos-runner none)";
    return false;
  }
};

DosRunnerSetup::DosRunnerSetup(DosRunner runner, bool headless, platform::VirtualPc& pc) : pc_(pc) {
  dosbox_installed_ = child_runner_.Find(platform::kDosboxProgram).has_value();
  if (runner == DosRunner::kDosbox && dosbox_installed_) {
    platform::DosboxSettings settings;
    settings.headless = headless;
    settings.time_limit_ms = headless ? kHeadlessTimeLimitMs : 0;
    auto dosbox = std::make_unique<platform::DosboxInterpreter>(child_runner_, settings);
    dosbox_ = dosbox.get();
    pc_.command_interpreter = std::move(dosbox);
    return;
  }
  if (runner == DosRunner::kDosbox) {
    Notice("dosbox is not installed; SHELL and RUN behave as under --dos-runner none");
  }
  auto none = std::make_unique<NoInterpreter>();
  none_ = none.get();
  pc_.command_interpreter = std::move(none);
}

void DosRunnerSetup::Notice(const std::string& text) {
  pc_.Log("notice: " + text);
  notices_.push_back(text);
}

std::string DosRunnerSetup::QueuedProgram() const {
  std::string keys = pc_.type_ahead.Characters();
  const size_t cr = keys.find('\r');
  if (cr != std::string::npos) keys.erase(cr);
  return keys;
}

std::string DosRunnerSetup::AfterRunOutput() {
  std::string out;
  const bool queued = pc_.type_ahead.head != pc_.type_ahead.tail;
  if (none_ && dosbox_installed_ && (none_->asked || queued)) {
    Notice("dosbox is installed: --dos-runner dosbox would run the programs of this installation");
  }
  if (pc_.reboot_requested) out += "The installation asked for a restart of the computer.\n";
  if (!queued || dosbox_) return out;
  const char drive = static_cast<char>('A' + pc_.dos.CurrentDrive());
  std::string dir;
  pc_.dos.CurrentDirectory(0, dir);
  std::string host_dir;
  const bool have_host_dir = pc_.dos.CurrentHostDirectory(0, host_dir) == 0;
  out += "The command interpreter would now start " + Utf8(QueuedProgram()) + " in " + drive +
         ":\\" + Utf8(dir) + ", ";
  out += have_host_dir ? "the host directory " + host_dir + ".\n"
                       : std::string("a drive that is not ready.\n");
  pc_.Log("RUN: no command interpreter starts " + QueuedProgram());
  return out;
}

void DosRunnerSetup::StartQueuedProgram() {
  if (!dosbox_ || pc_.type_ahead.head == pc_.type_ahead.tail) return;
  const std::string program = QueuedProgram();
  pc_.Log("RUN: DOSBox starts " + program);
  std::string why;
  if (!dosbox_->StartProgram(pc_.dos, program, why)) {
    Notice("DOSBox could not start " + Utf8(program) + ": " + why);
  } else if (!why.empty()) {
    Notice(why);
  }
}

}  // namespace cli
