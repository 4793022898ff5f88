// The configuration is generated whole, so that nothing of the host's own DOSBox setup (a
// user configuration with mounts of its own) takes part: DOSBox gets it with -conf, and HOME
// points into the private directory, where DOSBox may keep whatever it writes.
#include "platform/dosbox.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/host_io_posix.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr char kSettings[] =
    "[sdl]\n"
    "fullscreen=false\n"
    "output=surface\n"
    "autolock=false\n"
    "[mixer]\n"
    "nosound=true\n"
    "[speaker]\n"
    "pcspeaker=false\n"
    "tandy=off\n"
    "[sblaster]\n"
    "sbtype=none\n"
    "[gus]\n"
    "gus=false\n"
    "[midi]\n"
    "mpu401=none\n"
    "mididevice=none\n"
    "[ipx]\n"
    "ipx=false\n"
    "[autoexec]\n";

// A private directory, removed with everything in it however the run ends.
class PrivateDir {
 public:
  PrivateDir() {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "filrun-dosbox-XXXXXX").string();
    if (ec) pattern = "/tmp/filrun-dosbox-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~PrivateDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);  // never follows a link out of it
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool WriteNewFile(const std::string& path, std::string_view text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, text.data(), text.size());
  return close(fd) == 0 && ok;
}

// The [autoexec] section is a batch file of one command a line: a line break inside a text
// would start a command of its own (a mount of anything), so a text with a control byte other
// than TAB cannot be said. The batch also expands %NAME%, which a command tail does not: a
// "%" is doubled so that the command gets it as written.
bool AutoexecText(std::string_view text, std::string& out) {
  out.clear();
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return false;
    if (c == '%') out += '%';
    out += c;
  }
  return true;
}

// The file the last lines of a block write: the current drive's directory on its first line,
// then every mounted drive's.
constexpr char kWhereFile[] = "WHERE.TXT";
constexpr size_t kWhereFileLimit = 4096;

// A letter for the private directory that no drive of the PC has (Z: is DOSBox's own).
char FreeLetter(Dos& dos) {
  for (char letter = 'Y'; letter >= 'D'; --letter) {
    bool used = false;
    for (const Dos::HostDrive& drive : dos.HostDrives()) used = used || drive.letter == letter;
    if (!used) return letter;
  }
  return 0;
}

// What the private directory's file holds, read without following a link; empty when it is
// missing or too long to be ours.
std::string ReadWhereFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(kWhereFileLimit + 1, '\0');
  size_t done = 0;
  for (;;) {
    const ssize_t n = read(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
    if (done == text.size()) break;
  }
  close(fd);
  if (done > kWhereFileLimit) return {};
  text.resize(done);
  return text;
}

// Takes the drive and directories DOSBox ended in into the PC, as the commands would have left
// them in its own DOS; a name the PC's drives do not know is said in `note`.
void CarryBack(Dos& dos, const std::string& text, char private_letter, std::string& note) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find_first_of("\r\n", start);
    if (stop == std::string::npos) stop = text.size();
    if (stop > start) lines.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  if (lines.empty()) return;
  // The current drive's line comes again among the drives'.
  for (const std::string& line : lines) {
    if (line.size() < 3 || line[1] != ':' || line[2] != '\\' || line[0] == private_letter) continue;
    if (dos.ChangeDir(line) != 0) {
      note += std::string(note.empty() ? "" : "; ") + "DOSBox ended in " + line +
              ", which this PC does not know";
    }
  }
  const char current = lines[0][0];
  if (current < 'A' || current > 'Z' || current == private_letter) return;
  dos.SelectDrive(current - 'A');  // a drive this PC lacks leaves the current one
  if (dos.CurrentDrive() == current - 'A') {
    std::string dir;
    dos.CurrentDirectory(0, dir);
    note +=
        std::string(note.empty() ? "" : "; ") + "the commands ended in " + current + ":\\" + dir;
  }
}

}  // namespace

bool DosboxMountLines(Dos& dos, std::vector<std::string>& lines, std::string& why) {
  for (const Dos::HostDrive& drive : dos.HostDrives()) {
    if (!drive.host_image.empty()) {
      // DOSBox mounts the image itself, so its DOS commands see the same diskette.
      std::error_code ec;
      const std::string image = fs::absolute(drive.host_image, ec).lexically_normal().string();
      std::string said;
      if (ec || image.find('"') != std::string::npos || !AutoexecText(image, said)) {
        why = std::string("the diskette image in drive ") + drive.letter +
              ": cannot be given to DOSBox";
        return false;
      }
      lines.push_back(std::string("IMGMOUNT ") + drive.letter + " \"" + said + "\" -t floppy");
      continue;
    }
    if (drive.host_dir.empty()) continue;  // a diskette drive without a diskette
    std::error_code ec;
    const std::string host_dir = fs::absolute(drive.host_dir, ec).lexically_normal().string();
    std::string said;
    // A mount path stands between double quotes.
    if (ec || host_dir.find('"') != std::string::npos || !AutoexecText(host_dir, said)) {
      why = std::string("the host directory of drive ") + drive.letter +
            ": cannot be given to DOSBox";
      return false;
    }
    std::string line = std::string("MOUNT ") + drive.letter + " \"" + said + "\"";
    if (drive.diskette) line += " -t floppy";
    lines.push_back(line);
  }
  const char current = static_cast<char>('A' + dos.CurrentDrive());
  std::string dir;
  dos.CurrentDirectory(0, dir);
  lines.push_back(std::string(1, current) + ":");
  std::string said_dir;
  if (!AutoexecText(dir, said_dir)) {
    why = "the current directory cannot be given to DOSBox";
    return false;
  }
  lines.push_back("CD \\" + said_dir);
  return true;
}

bool DosboxInterpreter::RunWith(Dos& dos, const std::vector<std::string>& tail, bool report_back,
                                std::string& why) {
  if (!runner_.Find(kDosboxProgram)) {
    why = "dosbox is not installed";
    return false;
  }
  std::vector<std::string> lines;
  if (!DosboxMountLines(dos, lines, why)) return false;
  PrivateDir dir;
  if (dir.path().empty()) {
    why = "no private directory for the DOSBox configuration";
    return false;
  }
  lines.insert(lines.end(), tail.begin(), tail.end());
  // The commands may change the drive and directories, as in any DOS: the block ends by
  // writing where they stand into a drive of its own, which the PC then takes over.
  const std::string report_dir = dir.path() + "/report";
  std::string said_report_dir;
  const char report_letter = report_back ? FreeLetter(dos) : 0;
  if (report_letter != 0 && mkdir(report_dir.c_str(), 0700) == 0 &&
      AutoexecText(report_dir, said_report_dir) && said_report_dir.find('"') == std::string::npos) {
    const std::string where = std::string(1, report_letter) + ":\\" + kWhereFile;
    lines.push_back(std::string("MOUNT ") + report_letter + " \"" + said_report_dir + "\"");
    lines.push_back("CD> " + where);
    for (const Dos::HostDrive& drive : dos.HostDrives()) {
      if (!drive.host_dir.empty())
        lines.push_back(std::string("CD ") + drive.letter + ":>> " + where);
    }
  }
  if (report_back) lines.push_back("EXIT");
  std::string config = kSettings;
  for (const std::string& line : lines) config += line + "\n";
  const std::string config_path = dir.path() + "/filrun.conf";
  if (!WriteNewFile(config_path, config)) {
    why = "cannot write the DOSBox configuration";
    return false;
  }
  ChildCommand command;
  command.argv = {kDosboxProgram, "-conf", config_path};
  command.env = {{"HOME", dir.path()}, {"SDL_AUDIODRIVER", "dummy"}};
  if (settings_.headless) command.env.emplace_back("SDL_VIDEODRIVER", "dummy");
  command.time_limit_ms = settings_.time_limit_ms;
  const ChildResult result = runner_.Run(command);
  if (!result.started) {
    why = result.error;
    return false;
  }
  if (result.timed_out) why = "DOSBox was ended after its time limit";
  if (report_letter != 0)
    CarryBack(dos, ReadWhereFile(report_dir + "/" + kWhereFile), report_letter, why);
  return true;
}

bool DosboxInterpreter::RunCommands(Dos& dos, const std::vector<std::string>& commands,
                                    std::string& why) {
  std::vector<std::string> tail;
  std::string skipped;
  // COMMAND /C gives each command its own interpreter, as COMSPEC's program gets it: a batch
  // file returns, and an empty command leaves the interpreter waiting for the user's EXIT.
  for (const std::string& command : commands) {
    std::string said;
    if (!AutoexecText(command, said)) {
      skipped += (skipped.empty() ? "" : "; ") + command;
      continue;
    }
    tail.push_back(said.empty() ? "COMMAND" : "COMMAND /C " + said);
  }
  const bool started = RunWith(dos, tail, true, why);
  if (!skipped.empty()) {
    why += std::string(why.empty() ? "" : "; ") +
           "not given to DOSBox, as they hold control characters: " + skipped;
  }
  return started;
}

bool DosboxInterpreter::StartProgram(Dos& dos, const std::string& program, std::string& why) {
  std::string said;
  if (!AutoexecText(program, said)) {
    why = "the program name holds control characters";
    return false;
  }
  std::vector<std::string> tail;
  if (settings_.headless) {
    tail = {"COMMAND /C " + said, "EXIT"};
  } else {
    tail = {said};
  }
  return RunWith(dos, tail, false, why);
}

}  // namespace platform
