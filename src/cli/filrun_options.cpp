// Strict parsing of filrun's command line: every option and value is checked, "--opt VALUE"
// and "--opt=VALUE" are both accepted, single-valued options may be given once, "--" ends the
// options.
#include "cli/filrun_options.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "platform/cp437.h"

namespace cli {

const char kFilrunUsage[] =
    "usage: filrun [OPTIONS] INSTALLER\n"
    "  INSTALLER               NAME.FIL, NAME.EXE beside it, or a directory or diskette image\n"
    "                          (.IMG .IMA .VFD .DSK) holding the script\n"
    "  --drive L=DIR           drive L is a fixed disk over host directory DIR (repeatable)\n"
    "  --floppy L=[DIR,...]    drive L is a diskette drive with these diskettes (folders or\n"
    "                          images), first inserted\n"
    "  --disk DIR              a further diskette (folder or image) for the installer's drive\n"
    "                          (repeatable)\n"
    "  --install-drive L       the installer's diskettes go into drive L (default A)\n"
    "  --free L=SIZE           drive L has SIZE bytes free (suffix K, M or G)\n"
    "  --write-protect L       drive L is write-protected\n"
    "  --video ADAPTER         mda hercules cga ega-mono ega vga-mono vga mcga-mono mcga\n"
    "  --cpu 86|286|386        processor (default 386)\n"
    "  --dos X.YY              DOS version (default 6.22)\n"
    "  --memory KB             conventional memory (default 640)\n"
    "  --mouse none|X.YY       mouse driver version (default none)\n"
    "  --env NAME=VALUE        set (or with an empty VALUE remove) a DOS environment variable\n"
    "  --printer none|FILE|'|COMMAND'   where PRINT output goes (default none: not ready)\n"
    "  --headless              no terminal: virtual clock, keys from --keys only\n"
    "  --keys FILE             key script (- for standard input)\n"
    "  --record DIR            screen snapshots at every key wait and at the end\n"
    "  --record-every-change   also a snapshot before each command that changed the screen\n"
    "  --png                   a 720x400 picture NNNN.png beside every snapshot\n"
    "  --font FILE             8x16 PSF console font for the pictures\n"
    "  --save-keys FILE        write the keys the installer read as a key script\n"
    "  --png-of SNAPSHOT.txt OUT.png  draw a snapshot file as a picture and run nothing\n"
    "  --log FILE              plain-text log of what the run did\n"
    "  --dos-runner none|dosbox  what runs SHELL's commands and RUN's program (default none)\n"
    "  --max-lines N           end after N script lines (headless default 10000000; 0 none)\n"
    "  --timeout SECONDS       end after this much wall-clock time\n"
    "  --check                 check the script and those it chains to, run nothing\n"
    "                          (exit 0 clean, 1 problems found, 2 bad command line)\n"
    "  -h, --help, --version\n"
    "exit status: 0 finished, 1 internal error or output failure, 2 bad command line,\n"
    "  3 out of keys, lines or time, 4 fatal script error, 5 quit by the user,\n"
    "  128+N ended by signal N\n";

namespace {

struct VideoName {
  std::string_view name;
  int adapter_class;
};

constexpr std::array<VideoName, 9> kVideoNames = {{
    {"mda", 1},
    {"hercules", 2},
    {"cga", 3},
    {"ega-mono", 4},
    {"ega", 5},
    {"vga-mono", 6},
    {"vga", 7},
    {"mcga-mono", 8},
    {"mcga", 9},
}};

std::optional<char> DriveLetter(std::string_view text) {
  if (text.size() != 1) return std::nullopt;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return std::nullopt;
  return c;
}

std::optional<int> ParseInt(std::string_view text, int lowest, int highest) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

// Decimal digits only, at most `highest`.
std::optional<int64_t> ParseCount(std::string_view text, int64_t highest) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text[0] == '-' || text[0] == '+' || ec != std::errc() ||
      end != text.data() + text.size() || value > highest) {
    return std::nullopt;
  }
  return value;
}

// Splits "L=REST" into the drive letter and REST.
bool SplitLetterValue(std::string_view text, char& letter, std::string_view& rest) {
  size_t equals = text.find('=');
  if (equals == std::string_view::npos) return false;
  std::optional<char> l = DriveLetter(text.substr(0, equals));
  if (!l) return false;
  letter = *l;
  rest = text.substr(equals + 1);
  return true;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  ParsedOptions Run() {
    ParsedOptions parsed;
    FilrunOptions& o = parsed.options;
    bool options_ended = false;
    bool have_installer = false;
    for (i_ = 0; i_ < args_.size() && error_.empty(); ++i_) {
      std::string_view arg = args_[i_];
      if (arg == "-h" && !options_ended) arg = "--help";
      if (options_ended || arg.size() < 2 || arg.substr(0, 2) != "--") {
        if (arg.size() > 1 && arg[0] == '-' && !options_ended) {
          Fail("unknown option " + std::string(arg));
          break;
        }
        if (have_installer) {
          Fail("only one INSTALLER may be given (" + std::string(arg) + " is a second)");
          break;
        }
        o.installer = std::string(arg);
        have_installer = true;
        continue;
      }
      if (arg == "--") {
        options_ended = true;
        continue;
      }
      std::string name(arg);
      std::optional<std::string> inline_value;
      if (size_t equals = name.find('='); equals != std::string::npos) {
        inline_value = name.substr(equals + 1);
        name.erase(equals);
      }
      Option(o, name, inline_value);
    }
    if (error_.empty() && !o.help && !o.version && o.png_of) {
      // Draws a file and runs nothing: only the font has a say.
      for (const std::string& seen : seen_) {
        if (seen != "--png-of" && seen != "--font") Fail(seen + " cannot go with --png-of");
      }
      if (!o.fixed_disks.empty() || !o.diskette_drives.empty() || !o.extra_disks.empty() ||
          !o.free_bytes.empty() || !o.write_protected.empty() || !o.env.empty()) {
        Fail("--png-of runs nothing and takes only --font besides");
      }
      if (have_installer) Fail("--png-of takes no INSTALLER");
    } else if (error_.empty() && !o.help && !o.version) {
      if (!have_installer) Fail("no INSTALLER given");
      if (o.png && !o.record_dir) Fail("--png needs --record DIR");
      if (o.record_every_change && !o.record_dir) Fail("--record-every-change needs --record DIR");
      if (o.font_path && !o.png) Fail("--font needs --png (or --png-of)");
      CheckDrives(o);
    }
    parsed.error = error_;
    return parsed;
  }

 private:
  void Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
  }

  // The value of option `name`: the "=VALUE" part or the next argument.
  std::optional<std::string> Value(const std::string& name,
                                   const std::optional<std::string>& inline_value) {
    if (inline_value) return inline_value;
    if (i_ + 1 >= args_.size()) {
      Fail("option " + name + " needs a value");
      return std::nullopt;
    }
    return args_[++i_];
  }

  bool Once(const std::string& name) {
    for (const std::string& seen : seen_) {
      if (seen == name) {
        Fail("option " + name + " given twice");
        return false;
      }
    }
    seen_.push_back(name);
    return true;
  }

  void Flag(const std::string& name, const std::optional<std::string>& inline_value, bool& flag) {
    if (inline_value) {
      Fail("option " + name + " takes no value");
      return;
    }
    if (Once(name)) flag = true;
  }

  void DosRunnerOption(FilrunOptions& o, const std::string& name,
                       const std::optional<std::string>& inline_value) {
    if (!Once(name)) return;
    std::optional<std::string> value = Value(name, inline_value);
    if (!value) return;
    if (*value == "none") {
      o.dos_runner = DosRunner::kNone;
    } else if (*value == "dosbox") {
      o.dos_runner = DosRunner::kDosbox;
    } else {
      Fail("bad value '" + *value + "' for " + name + ": expected none or dosbox");
    }
  }

  void PngOfOption(FilrunOptions& o, const std::string& name,
                   const std::optional<std::string>& inline_value) {
    if (!Once(name)) return;
    std::optional<std::string> snapshot = Value(name, inline_value);
    if (!snapshot) return;
    if (i_ + 1 >= args_.size() || args_[i_ + 1].empty()) {
      return Fail("option " + name + " needs SNAPSHOT.txt and OUT.png");
    }
    if (snapshot->empty()) return Fail("bad value '' for " + name + ": expected a snapshot file");
    o.png_of.emplace(*snapshot, args_[++i_]);
  }

  void Option(FilrunOptions& o, const std::string& name,
              const std::optional<std::string>& inline_value) {
    if (name == "--headless") return Flag(name, inline_value, o.headless);
    if (name == "--help") return Flag(name, inline_value, o.help);
    if (name == "--version") return Flag(name, inline_value, o.version);
    if (name == "--check") return Flag(name, inline_value, o.check);
    if (name == "--dos-runner") return DosRunnerOption(o, name, inline_value);
    if (name == "--png") return Flag(name, inline_value, o.png);
    if (name == "--record-every-change") return Flag(name, inline_value, o.record_every_change);
    if (name == "--png-of") return PngOfOption(o, name, inline_value);

    const bool known =
        name == "--drive" || name == "--floppy" || name == "--disk" || name == "--install-drive" ||
        name == "--free" || name == "--write-protect" || name == "--video" || name == "--cpu" ||
        name == "--dos" || name == "--memory" || name == "--mouse" || name == "--env" ||
        name == "--printer" || name == "--keys" || name == "--record" || name == "--log" ||
        name == "--max-lines" || name == "--timeout" || name == "--font" || name == "--save-keys";
    if (!known) return Fail("unknown option " + name);
    std::optional<std::string> value = Value(name, inline_value);
    if (!value) return;
    const std::string& v = *value;
    auto bad = [&](const std::string& why) {
      Fail("bad value '" + v + "' for " + name + ": " + why);
    };

    if (name == "--drive") {
      char letter;
      std::string_view dir;
      if (!SplitLetterValue(v, letter, dir) || dir.empty()) return bad("expected L=DIR");
      o.fixed_disks.push_back({letter, std::string(dir)});
    } else if (name == "--floppy") {
      char letter;
      std::string_view dirs;
      if (!SplitLetterValue(v, letter, dirs)) return bad("expected L=DIR[,DIR...] or L=");
      DisketteDriveOption drive{letter, {}};
      while (!dirs.empty()) {
        size_t comma = dirs.find(',');
        std::string_view dir = dirs.substr(0, comma);
        if (dir.empty()) return bad("an empty diskette directory");
        drive.host_dirs.emplace_back(dir);
        dirs = comma == std::string_view::npos ? std::string_view() : dirs.substr(comma + 1);
        if (comma != std::string_view::npos && dirs.empty()) {
          return bad("an empty diskette directory");
        }
      }
      o.diskette_drives.push_back(std::move(drive));
    } else if (name == "--disk") {
      if (v.empty()) return bad("expected a directory");
      o.extra_disks.push_back(v);
    } else if (name == "--install-drive") {
      if (!Once(name)) return;
      std::optional<char> letter = DriveLetter(v);
      if (!letter) return bad("expected a drive letter");
      o.install_drive = *letter;
    } else if (name == "--free") {
      char letter;
      std::string_view size;
      if (!SplitLetterValue(v, letter, size)) return bad("expected L=SIZE");
      std::optional<uint64_t> bytes = ParseSize(size);
      if (!bytes) return bad("SIZE is bytes with an optional K, M or G suffix");
      for (auto& [seen_letter, ignored] : o.free_bytes) {
        if (seen_letter == letter) return bad("drive given twice");
      }
      o.free_bytes.emplace_back(letter, *bytes);
    } else if (name == "--write-protect") {
      std::optional<char> letter = DriveLetter(v);
      if (!letter) return bad("expected a drive letter");
      o.write_protected.push_back(*letter);
    } else if (name == "--video") {
      if (!Once(name)) return;
      for (const VideoName& video : kVideoNames) {
        if (video.name == v) {
          o.machine.adapter_class = video.adapter_class;
          return;
        }
      }
      bad("expected mda, hercules, cga, ega-mono, ega, vga-mono, vga, mcga-mono or mcga");
    } else if (name == "--cpu") {
      if (!Once(name)) return;
      if (v != "86" && v != "286" && v != "386") return bad("expected 86, 286 or 386");
      o.machine.cpu_type = std::stoi(v);
    } else if (name == "--dos") {
      if (!Once(name)) return;
      std::optional<int> version = ParseVersion(v);
      if (!version) return bad("expected a version such as 6.22");
      o.machine.dos_version = *version;
    } else if (name == "--memory") {
      if (!Once(name)) return;
      std::optional<int> kb = ParseInt(v, 1, 1024);
      if (!kb) return bad("expected kilobytes from 1 to 1024");
      o.machine.memory_kb = *kb;
    } else if (name == "--mouse") {
      if (!Once(name)) return;
      if (v == "none") {
        o.machine.mouse_present = false;
        o.machine.mouse_version = 0;
        return;
      }
      std::optional<int> version = ParseVersion(v);
      if (!version) return bad("expected none or a version such as 8.20");
      o.machine.mouse_present = true;
      o.machine.mouse_version = *version;
    } else if (name == "--env") {
      size_t equals = v.find('=');
      if (equals == std::string::npos || equals == 0) return bad("expected NAME=VALUE");
      // The DOS environment is code page 437; the host command line is UTF-8.
      std::string dos_text, why;
      if (!platform::Utf8ToCp437(v, dos_text, why)) return bad(why);
      o.env.emplace_back(dos_text.substr(0, equals), dos_text.substr(equals + 1));
    } else if (name == "--printer") {
      if (!Once(name)) return;
      if (v == "none") {
        o.printer = {platform::PrinterSetting::Kind::kNone, ""};
      } else if (v[0] == '|') {
        if (v.size() == 1) return bad("expected a command after |");
        o.printer = {platform::PrinterSetting::Kind::kCommand, v.substr(1)};
      } else if (v.empty()) {
        return bad("expected none, FILE or |COMMAND");
      } else {
        o.printer = {platform::PrinterSetting::Kind::kFile, v};
      }
    } else if (name == "--keys") {
      if (!Once(name)) return;
      if (v.empty()) return bad("expected a file or -");
      o.keys_path = v;
    } else if (name == "--record") {
      if (!Once(name)) return;
      if (v.empty()) return bad("expected a directory");
      o.record_dir = v;
    } else if (name == "--font") {
      if (!Once(name)) return;
      if (v.empty()) return bad("expected a font file");
      o.font_path = v;
    } else if (name == "--save-keys") {
      if (!Once(name)) return;
      if (v.empty()) return bad("expected a file");
      o.save_keys_path = v;
    } else if (name == "--log") {
      if (!Once(name)) return;
      if (v.empty()) return bad("expected a file");
      o.log_path = v;
    } else if (name == "--max-lines") {
      if (!Once(name)) return;
      std::optional<int64_t> lines = ParseCount(v, INT64_MAX);
      if (!lines) return bad("expected a number of lines (0 for no limit)");
      o.max_lines = *lines;
    } else if (name == "--timeout") {
      if (!Once(name)) return;
      // alarm() counts whole seconds in an unsigned int; a day is far beyond any install.
      std::optional<int64_t> seconds = ParseCount(v, 1'000'000);
      if (!seconds || *seconds == 0) return bad("expected seconds from 1 to 1000000");
      o.timeout_seconds = static_cast<unsigned>(*seconds);
    }
  }

  // A letter is one drive: a fixed disk, a diskette drive or the installer's drive.
  void CheckDrives(const FilrunOptions& o) {
    std::array<bool, 26> used{};
    used[o.install_drive - 'A'] = true;
    auto claim = [&](char letter) {
      if (used[letter - 'A']) {
        Fail(std::string("drive ") + letter + ": is given twice (or is the installer's drive)");
      }
      used[letter - 'A'] = true;
    };
    for (const FixedDiskOption& disk : o.fixed_disks) claim(disk.letter);
    for (const DisketteDriveOption& drive : o.diskette_drives) claim(drive.letter);
    auto mapped = [&](char letter) {
      return used[letter - 'A'] || (letter == 'C');  // C: is mapped by default
    };
    for (auto& [letter, bytes] : o.free_bytes) {
      if (!mapped(letter))
        Fail(std::string("--free names drive ") + letter + ":, which is not mapped");
    }
    for (char letter : o.write_protected) {
      if (!mapped(letter)) {
        Fail(std::string("--write-protect names drive ") + letter + ":, which is not mapped");
      }
    }
  }

  const std::vector<std::string>& args_;
  size_t i_ = 0;
  std::vector<std::string> seen_;
  std::string error_;
};

}  // namespace

ParsedOptions ParseFilrunOptions(const std::vector<std::string>& args) {
  return Parser(args).Run();
}

std::optional<int> ParseVersion(std::string_view text) {
  size_t dot = text.find('.');
  std::optional<int> major = ParseInt(text.substr(0, dot), 0, 99);
  if (!major) return std::nullopt;
  if (dot == std::string_view::npos) return *major * 100;
  std::string_view minor_text = text.substr(dot + 1);
  if (minor_text.empty() || minor_text.size() > 2) return std::nullopt;
  std::optional<int> minor = ParseInt(minor_text, 0, 99);
  if (!minor) return std::nullopt;
  return *major * 100 + (minor_text.size() == 1 ? *minor * 10 : *minor);
}

std::optional<uint64_t> ParseSize(std::string_view text) {
  uint64_t factor = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        factor = 1024;
        break;
      case 'M':
      case 'm':
        factor = 1024 * 1024;
        break;
      case 'G':
      case 'g':
        factor = 1024 * 1024 * 1024;
        break;
      default:
        break;
    }
    if (factor != 1) text.remove_suffix(1);
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Drives report 32-bit counts; a terabyte is plenty and keeps the product in range.
  constexpr uint64_t kLargest = uint64_t{1} << 40;
  if (value > kLargest / factor) return std::nullopt;
  return value * factor;
}

}  // namespace cli
