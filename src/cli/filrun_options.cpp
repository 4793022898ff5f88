// Strict parsing of filrun's command line: every option and value is checked, "--opt VALUE"
// and "--opt=VALUE" are both accepted, single-valued options may be given once, "--" ends the
// options. The options are one table (kOptions) that the parser and --help both read.
#include "cli/filrun_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <span>
#include <string_view>

#include "cli/sizes.h"
#include "cli/suggest.h"
#include "platform/cp437.h"

namespace cli {

namespace {

struct VideoName {
  std::string_view name;
  int adapter_class;
};

// A new adapter also needs its name in --video's help and in its error text, which are written out
// by hand. Keep the array size equal to the number of rows: a spare row would have an empty name,
// and an empty --video value would match it.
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

// Lower case is folded to upper, so the handlers store 'A' to 'Z' and can compare letters
// directly. CheckDrives relies on that range when it uses letter - 'A' as an index.
std::optional<char> DriveLetter(std::string_view text) {
  if (text.size() != 1) return std::nullopt;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return std::nullopt;
  return c;
}

// The whole text must be the number: from_chars stops at the first character it cannot use, so
// "640K" leaves end short of the text's end and is refused. A number too big for an int comes back
// as an error in ec, not as a wrapped value.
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
  // from_chars itself would take a minus sign, so the sign is tested by hand, after the empty test
  // that makes text[0] valid to read. With '-' refused the value cannot be below 0, which is why
  // there is no lower bound to pass.
  if (text.empty() || text[0] == '-' || text[0] == '+' || ec != std::errc() ||
      end != text.data() + text.size() || value > highest) {
    return std::nullopt;
  }
  return value;
}

// Splits "L=REST" into the drive letter and REST.
bool SplitLetterValue(std::string_view text, char& letter, std::string_view& rest) {
  // The split is at the first '=', so a directory may contain more of them: "c=/srv/a=b" gives 'C'
  // and "/srv/a=b". On failure letter and rest are left untouched, so callers must test the result
  // before reading them. rest points into text and lives no longer than it does.
  size_t equals = text.find('=');
  if (equals == std::string_view::npos) return false;
  std::optional<char> l = DriveLetter(text.substr(0, equals));
  if (!l) return false;
  letter = *l;
  rest = text.substr(equals + 1);
  return true;
}

// The values an option takes: none for a flag, one, or two (--png-of).
using Values = std::span<const std::string>;

// One entry per option: the parser, --help (and so the manual page and README checks) read
// this table and nothing else, so a new option is one entry here and its field in
// FilrunOptions.
struct OptionEntry {
  // With designated initializers the fields in kOptions must be named in the order they are
  // declared here.
  std::string_view name = {};        // "--drive"
  std::string_view short_name = {};  // "-h", or empty
  // What --help shows after the name; one value per word, none for a flag.
  std::string_view argument = {};
  // When false, the parser refuses a second use before the handler runs. Handlers of repeatable
  // options therefore append to a list, while the others may simply assign.
  bool repeatable = false;
  // Lines of --help after the first start with '\n'.
  std::string_view help = {};
  // A flag sets its member; an option with values has a handler that takes them and returns
  // why they are bad, or "" when they are good.
  bool FilrunOptions::*flag = nullptr;
  // An entry needs flag when argument is empty and handler when it is not: the parser picks one of
  // the two by ValueCount and uses the pointer without a null test. The table's lambdas capture
  // nothing, which is what lets them convert to this plain function pointer.
  std::string (*handler)(FilrunOptions&, Values) = nullptr;
};

// The spaces in the help text decide how many values the parser collects: "DIR" has none and means
// one value, "SNAPSHOT.txt OUT.png" has one and means two. A space added to an argument for looks
// would make the option swallow another command-line argument.
size_t ValueCount(const OptionEntry& entry) {
  if (entry.argument.empty()) return 0;
  return 1 + static_cast<size_t>(std::count(entry.argument.begin(), entry.argument.end(), ' '));
}

// The order of the entries is the order in which --help prints them. Handlers judge their own
// value and leave rules between options to Parser::Run, because the other options may still follow
// on the command line.
const OptionEntry kOptions[] = {
    {.name = "--drive",
     .argument = "L=DIR",
     .repeatable = true,
     .help = "drive L is a fixed disk over host directory DIR (repeatable)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       char letter;
       std::string_view dir;
       // An empty directory is refused here, unlike in --floppy, where "B=" stands for a drive
       // that starts with no diskettes.
       if (!SplitLetterValue(v[0], letter, dir) || dir.empty()) return "expected L=DIR";
       o.fixed_disks.push_back({letter, std::string(dir)});
       return "";
     }},
    {.name = "--floppy",
     .argument = "L=[DIR,...]",
     .repeatable = true,
     .help = "diskette drive L holding these folders or images, first in",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       char letter;
       std::string_view dirs;
       if (!SplitLetterValue(v[0], letter, dirs)) return "expected L=DIR[,DIR...] or L=";
       DisketteDriveOption drive{letter, {}};
       // Takes one name per pass: "A=d1,d2" adds d1 and leaves "d2", then adds d2 and leaves
       // nothing. Without a comma, comma is npos and substr returns all that remains. After "A="
       // the loop does not run and the drive gets an empty list.
       while (!dirs.empty()) {
         size_t comma = dirs.find(',');
         std::string_view dir = dirs.substr(0, comma);
         if (dir.empty()) return "an empty diskette directory";
         drive.host_dirs.emplace_back(dir);
         dirs = comma == std::string_view::npos ? std::string_view() : dirs.substr(comma + 1);
         // A trailing comma must be caught here. After "d1," the rest is empty, so the loop would
         // end as if the list had been complete; the test above sees only an empty name before or
         // between commas.
         if (comma != std::string_view::npos && dirs.empty()) return "an empty diskette directory";
       }
       // The drive is added once its whole list has passed, so a bad name leaves no half-filled
       // drive in the options.
       o.diskette_drives.push_back(std::move(drive));
       return "";
     }},
    {.name = "--disk",
     .argument = "DIR",
     .repeatable = true,
     .help = "a further diskette in its drive, folder or image (repeatable)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       if (v[0].empty()) return "expected a directory";
       o.extra_disks.push_back(v[0]);
       return "";
     }},
    {.name = "--install-drive",
     .argument = "L",
     .help = "the installer's diskettes go into drive L (default A)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       std::optional<char> letter = DriveLetter(v[0]);
       if (!letter) return "expected a drive letter";
       o.install_drive = *letter;
       return "";
     }},
    {.name = "--free",
     .argument = "L=SIZE",
     .repeatable = true,
     .help = "drive L has SIZE bytes free (suffix K, M or G)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       char letter;
       std::string_view size;
       if (!SplitLetterValue(v[0], letter, size)) return "expected L=SIZE";
       std::optional<uint64_t> bytes = ParseSize(size);
       if (!bytes) return "SIZE is bytes with an optional K, M or G suffix";
       // --free may be repeated for different drives, but a drive can have one size. Both letters
       // are already upper case, so "c=1M" after "C=2M" is found too.
       for (auto& [seen_letter, ignored] : o.free_bytes) {
         if (seen_letter == letter) return "drive given twice";
       }
       o.free_bytes.emplace_back(letter, *bytes);
       return "";
     }},
    {.name = "--write-protect",
     .argument = "L",
     .repeatable = true,
     .help = "drive L is write-protected",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       std::optional<char> letter = DriveLetter(v[0]);
       if (!letter) return "expected a drive letter";
       o.write_protected.push_back(*letter);
       return "";
     }},
    {.name = "--video",
     .argument = "ADAPTER",
     .help = "mda hercules cga ega-mono ega vga-mono vga mcga-mono mcga",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       for (const VideoName& video : kVideoNames) {
         if (video.name == v[0]) {
           o.machine.adapter_class = video.adapter_class;
           return "";
         }
       }
       return "expected mda, hercules, cga, ega-mono, ega, vga-mono, vga, mcga-mono or mcga";
     }},
    {.name = "--cpu",
     .argument = "86|286|386",
     .help = "processor (default 386)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       // The exact comparison comes first, so std::stoi sees one of three known strings and cannot
       // throw.
       if (v[0] != "86" && v[0] != "286" && v[0] != "386") return "expected 86, 286 or 386";
       o.machine.cpu_type = std::stoi(v[0]);
       return "";
     }},
    {.name = "--dos",
     .argument = "X.YY",
     .help = "DOS version (default 6.22)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       std::optional<int> version = ParseVersion(v[0]);
       if (!version) return "expected a version such as 6.22";
       // The version is held as one number, major times 100 plus minor: 6.22 is stored as 622.
       o.machine.dos_version = *version;
       return "";
     }},
    {.name = "--memory",
     .argument = "KB",
     .help = "conventional memory (default 640)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       std::optional<int> kb = ParseInt(v[0], 1, 1024);
       if (!kb) return "expected kilobytes from 1 to 1024";
       o.machine.memory_kb = *kb;
       return "";
     }},
    {.name = "--mouse",
     .argument = "none|X.YY",
     .help = "mouse driver version (default none)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       if (v[0] == "none") {
         o.machine.mouse_present = false;
         o.machine.mouse_version = 0;
         return "";
       }
       std::optional<int> version = ParseVersion(v[0]);
       if (!version) return "expected none or a version such as 8.20";
       o.machine.mouse_present = true;
       o.machine.mouse_version = *version;
       return "";
     }},
    {.name = "--env",
     .argument = "NAME=VALUE",
     .repeatable = true,
     .help = "set (or with an empty VALUE remove) a DOS environment variable",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       size_t equals = v[0].find('=');
       // The name before '=' must not be empty, but the value may be, since that is how a variable
       // is removed.
       if (equals == std::string::npos || equals == 0) return "expected NAME=VALUE";
       // The DOS environment is code page 437; the host command line is UTF-8.
       std::string dos_text, why;
       if (!platform::Utf8ToCp437(v[0], dos_text, why)) return why;
       o.env.emplace_back(dos_text.substr(0, equals), dos_text.substr(equals + 1));
       return "";
     }},
    {.name = "--printer",
     .argument = "none|FILE|'|COMMAND'",
     .help = "where PRINT output goes (default none: not ready)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       const std::string& target = v[0];
       // The word none is tested before file names, so a file really called that has to be given
       // with a path, such as ./none.
       if (target == "none") {
         o.printer = {platform::PrinterSetting::Kind::kNone, ""};
       } else if (target.empty()) {
         return "expected none, FILE or |COMMAND";
       } else if (target[0] == '|') {
         // A lone '|' would otherwise become an empty command. The bar itself is not part of the
         // command, hence substr(1) below.
         if (target.size() == 1) return "expected a command after |";
         o.printer = {platform::PrinterSetting::Kind::kCommand, target.substr(1)};
       } else {
         o.printer = {platform::PrinterSetting::Kind::kFile, target};
       }
       return "";
     }},
    {.name = "--headless",
     .help = "no terminal: virtual clock, keys from --keys only",
     .flag = &FilrunOptions::headless},
    {.name = "--keys",
     .argument = "FILE",
     .help = "key script (- for standard input)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       // A lone "-" is stored as it stands. It gets here because the parser takes the next
       // argument as the value without looking at its first character.
       if (v[0].empty()) return "expected a file or -";
       o.keys_path = v[0];
       return "";
     }},
    {.name = "--record",
     .argument = "DIR",
     .help = "screen snapshots at every key wait and at the end; Ctrl-F5 pictures",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       if (v[0].empty()) return "expected a directory";
       o.record_dir = v[0];
       return "";
     }},
    {.name = "--record-every-change",
     .help = "also a snapshot before each command that changed the screen",
     .flag = &FilrunOptions::record_every_change},
    {.name = "--png",
     .help = "a 720x400 picture NNNN.png beside every snapshot",
     .flag = &FilrunOptions::png},
    {.name = "--font",
     .argument = "FILE",
     .help = "8x16 PSF console font for the pictures",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       if (v[0].empty()) return "expected a font file";
       o.font_path = v[0];
       return "";
     }},
    {.name = "--save-keys",
     .argument = "FILE",
     .help = "write the keys the installer read as a key script",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       if (v[0].empty()) return "expected a file";
       o.save_keys_path = v[0];
       return "";
     }},
    {.name = "--png-of",
     .argument = "SNAPSHOT.txt OUT.png",
     .help = "draw a snapshot file as a picture and run nothing",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       if (v[0].empty()) return "expected a snapshot file";
       if (v[1].empty()) return "expected a picture file after the snapshot";
       // Both values are present here, because the parser does not call a handler with fewer than
       // ValueCount asks for.
       o.png_of.emplace(v[0], v[1]);
       return "";
     }},
    {.name = "--log",
     .argument = "FILE",
     .help = "plain-text log of what the run did",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       if (v[0].empty()) return "expected a file";
       o.log_path = v[0];
       return "";
     }},
    {.name = "--cast",
     .argument = "FILE",
     .help = "asciicast v2 recording of the run (asciinema play FILE)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       if (v[0].empty()) return "expected a file";
       o.cast_path = v[0];
       return "";
     }},
    {.name = "--gif",
     .argument = "FILE",
     .help = "animated GIF of the run, 720x400 as --png draws it",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       if (v[0].empty()) return "expected a file";
       o.gif_path = v[0];
       return "";
     }},
    {.name = "--cast-key-delay",
     .argument = "MS",
     .help = "headless recordings: each key read takes MS milliseconds (default 600)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       std::optional<int64_t> ms = ParseCount(v[0], 60'000);
       if (!ms) return "expected milliseconds from 0 to 60000";
       // The cast loses nothing, as ParseCount has already limited the value to 60000.
       o.cast_key_delay_ms = static_cast<int>(*ms);
       return "";
     }},
    {.name = "--dos-runner",
     .argument = "none|dosbox",
     .help = "what runs SHELL's commands and RUN's program (default none)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       if (v[0] == "none") {
         o.dos_runner = DosRunner::kNone;
       } else if (v[0] == "dosbox") {
         o.dos_runner = DosRunner::kDosbox;
       } else {
         return "expected none or dosbox";
       }
       return "";
     }},
    {.name = "--max-lines",
     .argument = "N",
     .help = "end after N script lines (headless default 10000000; 0 none)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       // With this limit the range test can refuse nothing; a number too large for int64_t is
       // refused because from_chars reports it. 0 passes, as it means no limit.
       std::optional<int64_t> lines = ParseCount(v[0], INT64_MAX);
       if (!lines) return "expected a number of lines (0 for no limit)";
       o.max_lines = *lines;
       return "";
     }},
    {.name = "--timeout",
     .argument = "SECONDS",
     .help = "end after this much wall-clock time",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       // alarm() counts whole seconds in an unsigned int; a day is far beyond any install.
       std::optional<int64_t> seconds = ParseCount(v[0], 1'000'000);
       // ParseCount lets 0 through, and alarm(0) would cancel an alarm instead of setting one, so
       // 0 needs its own test.
       if (!seconds || *seconds == 0) return "expected seconds from 1 to 1000000";
       o.timeout_seconds = static_cast<unsigned>(*seconds);
       return "";
     }},
    {.name = "--check",
     .help = "check the script and those it chains to, run nothing"
             "\n(exit 0 clean, 1 problems found, 2 bad command line)",
     .flag = &FilrunOptions::check},
    {.name = "--strict",
     .help = "a warning (host text, unused keys) ends the run with exit status 6",
     .flag = &FilrunOptions::strict},
    {.name = "--undo-record",
     .argument = "DIR",
     .help = "keep the run's undo record in DIR (default: a new one under"
             "\n$XDG_STATE_HOME/filrun/undo)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       if (v[0].empty()) return "expected a directory";
       o.undo_record_dir = v[0];
       return "";
     }},
    {.name = "--no-undo-record",
     .help = "keep no undo record of the run",
     .flag = &FilrunOptions::no_undo_record},
    {.name = "--dry-run",
     .help = "run, print what the run changed, then take it all back",
     .flag = &FilrunOptions::dry_run},
    {.name = "--undo",
     .argument = "RECORD|last",
     .help = "put the drives back as they were before the run of RECORD, run nothing"
             "\n(exit 0 done, 7 places changed since the run were left, 1 failure)",
     .handler = [](FilrunOptions& o, Values v) -> std::string {
       if (v[0].empty()) return "expected a record directory or last";
       o.undo = v[0];
       return "";
     }},
    {.name = "--undo-list",
     .help = "list the undo records with script, time, drives and changes",
     .flag = &FilrunOptions::undo_list},
    {.name = "--force",
     .help = "with --undo: take back places changed since the run too",
     .flag = &FilrunOptions::force},
    {.name = "--help", .short_name = "-h", .help = "print this help", .flag = &FilrunOptions::help},
    {.name = "--version", .help = "print the version", .flag = &FilrunOptions::version},
};

// Names must match in full; a shortened "--vid" is unknown. The returned pointer leads into the
// constant table, so it stays valid. The short-name test skips entries without one, which would
// otherwise match an empty name.
const OptionEntry* FindOption(std::string_view name) {
  for (const OptionEntry& entry : kOptions) {
    if (entry.name == name || (!entry.short_name.empty() && entry.short_name == name))
      return &entry;
  }
  return nullptr;
}

// Suggestions come from the long names alone. When ClosestName returns an empty string, the
// message goes out without one.
std::string UnknownOption(std::string_view name) {
  std::vector<std::string_view> names;
  for (const OptionEntry& entry : kOptions) names.push_back(entry.name);
  std::string message = "unknown option " + std::string(name);
  const std::string closest = ClosestName(name, names);
  if (!closest.empty()) message += " (did you mean " + closest + "?)";
  return message;
}

// Parses one command line and is then used up: seen_ and error_ are not reset, so a second Run()
// would start with the first one's state.
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  // Works in two stages. The loop reads the arguments in order and stops at the first error; the
  // checks after it compare options with one another, which is possible only when all have been
  // read. The result carries the options read so far even when error is set, so callers must look
  // at error first.
  ParsedOptions Run() {
    ParsedOptions parsed;
    FilrunOptions& o = parsed.options;
    bool options_ended = false;
    bool have_installer = false;
    // The index is a member because Option() moves it past the values it takes, and the loop then
    // goes on behind them.
    for (i_ = 0; i_ < args_.size() && error_.empty(); ++i_) {
      const std::string& arg = args_[i_];
      // Only the first "--" is dropped. After it everything is an INSTALLER, so "-- -x.fil" names
      // a script that begins with a dash, and a second "--" would itself be taken as the name.
      if (!options_ended && arg == "--") {
        options_ended = true;
        continue;
      }
      // A single "-" is too short to be an option and counts as the INSTALLER.
      if (!options_ended && arg.size() > 1 && arg[0] == '-') {
        Option(o, arg);
        continue;
      }
      if (have_installer) {
        Fail("only one INSTALLER may be given (" + arg + " is a second)");
        break;
      }
      o.installer = arg;
      have_installer = true;
    }
    // --help and --version skip all the checks below, so they work without an INSTALLER and beside
    // options that would otherwise clash. A malformed option is still an error with them, since
    // the loop has already found it.
    if (error_.empty() && !o.help && !o.version && o.png_of) {
      // Draws a file and runs nothing: only the font has a say.
      for (const std::string& seen : seen_) {
        // seen_ holds long names however the option was written, so comparing with the long form
        // is enough. Several options may fail this test; Fail keeps the first, which is the
        // earliest on the command line.
        if (seen != "--png-of" && seen != "--font") {
          Fail(seen + " cannot go with --png-of, which runs nothing and takes only --font");
        }
      }
      if (have_installer) Fail("--png-of takes no INSTALLER");
    } else if (error_.empty() && !o.help && !o.version && (o.undo || o.undo_list)) {
      // Runs nothing: only --force has a say.
      for (const std::string& seen : seen_) {
        if (seen != "--undo" && seen != "--undo-list" && seen != "--force") {
          Fail(seen + " cannot go with " + (o.undo ? "--undo" : "--undo-list") +
               ", which runs nothing");
        }
      }
      // The loop above accepts both names, so the pair has to be refused separately.
      if (o.undo && o.undo_list) Fail("--undo and --undo-list cannot go together");
      // Reached by --undo-list with --force: the loop above lets --force pass, but there is
      // nothing for it to act on in a listing.
      if (o.force && !o.undo) Fail("--force needs --undo");
      if (have_installer)
        Fail(std::string(o.undo ? "--undo" : "--undo-list") + " takes no INSTALLER");
    } else if (error_.empty() && !o.help && !o.version) {
      if (!have_installer) Fail("no INSTALLER given");
      // This branch runs when neither --undo nor --undo-list was given, so --force has no meaning
      // here.
      if (o.force) Fail("--force needs --undo");
      if (o.no_undo_record && o.undo_record_dir) {
        Fail("--undo-record and --no-undo-record cannot go together");
      }
      if (o.dry_run && o.no_undo_record) Fail("--dry-run needs the undo record it takes back");
      if (o.png && !o.record_dir) Fail("--png needs --record DIR");
      if (o.record_every_change && !o.record_dir) Fail("--record-every-change needs --record DIR");
      // --png-of has its own branch above, so here the font can serve only --png or --gif.
      if (o.font_path && !o.png && !o.gif_path) Fail("--font needs --png or --gif (or --png-of)");
      if (o.cast_key_delay_ms && !o.cast_path && !o.gif_path) {
        Fail("--cast-key-delay needs --cast FILE or --gif FILE");
      }
      if (o.cast_key_delay_ms && !o.headless) {
        Fail("--cast-key-delay needs --headless (a terminal run is recorded in real time)");
      }
      // Left until the end because --install-drive may come after the drives it clashes with.
      CheckDrives(o);
    }
    parsed.error = error_;
    return parsed;
  }

 private:
  // The first message wins, so checks can follow one another without testing for an earlier
  // failure, and the user sees the first problem, not the last. It returns void, which lets
  // Option() write "return Fail(...)".
  void Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
  }

  // "--name", "--name=VALUE" or a short name, with its values from the arguments that follow.
  void Option(FilrunOptions& o, const std::string& arg) {
    std::string name = arg;
    std::optional<std::string> inline_value;
    // Splits at the first '=' only, so "--drive=C=/games" has the name "--drive" and the value
    // "C=/games". Short names are not split: "-h=1" is looked up whole and is unknown.
    if (size_t equals = name.find('='); arg.starts_with("--") && equals != std::string::npos) {
      inline_value = name.substr(equals + 1);
      name.erase(equals);
    }
    const OptionEntry* entry = FindOption(name);
    if (entry == nullptr) return Fail(UnknownOption(name));
    const std::string long_name(entry->name);
    // Looks for the table's long name rather than what was typed, so "-h --help" counts as the
    // same option twice.
    const bool given_before = std::find(seen_.begin(), seen_.end(), long_name) != seen_.end();
    if (given_before && !entry->repeatable) return Fail("option " + long_name + " given twice");
    if (!given_before) seen_.push_back(long_name);
    const size_t count = ValueCount(*entry);
    if (count == 0) {
      // inline_value is optional so that "--png=" is refused as well: its value is empty, yet it
      // was given.
      if (inline_value) return Fail("option " + long_name + " takes no value");
      o.*(entry->flag) = true;
      return;
    }
    // An inline value comes first and the arguments that follow fill the rest, so "--png-of=a.txt
    // b.png" equals "--png-of a.txt b.png". They are taken even when they start with a dash: in
    // "--log --png" the log file is "--png" and no flag is set.
    std::vector<std::string> values;
    if (inline_value) values.push_back(*inline_value);
    while (values.size() < count && i_ + 1 < args_.size()) values.push_back(args_[++i_]);
    // The command line ended before enough values were found.
    if (values.size() < count) {
      return Fail("option " + long_name + " needs " + (count == 1 ? "a value" : "values") + " (" +
                  std::string(entry->argument) + ")");
    }
    const std::string why = entry->handler(o, values);
    if (!why.empty()) {
      // Shows all the values as typed, joined by spaces, because the handler's reason does not say
      // which of them was bad.
      std::string given = values[0];
      for (size_t k = 1; k < values.size(); ++k) given += " " + values[k];
      Fail("bad value '" + given + "' for " + long_name + ": " + why);
    }
  }

  // A letter is one drive: a fixed disk, a diskette drive or the installer's drive.
  void CheckDrives(const FilrunOptions& o) {
    // One place per letter, 'A' at 0 and 'Z' at 25. The installer's drive is marked first, so
    // "--install-drive B --floppy B=d1" fails at the claim for B, in whichever order the two were
    // given.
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
    // Must be asked after all the claims above, or a drive given by --drive or --floppy would seem
    // unmapped. The installer's drive counts as mapped too, and C needs no --drive, so "--free
    // C=1M" is good by itself.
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

  // A reference, not a copy: the argument list must outlive the parser.
  const std::vector<std::string>& args_;
  size_t i_ = 0;
  std::vector<std::string> seen_;  // the long names given, in order
  std::string error_;
};

}  // namespace

// Each call builds a new Parser, so no state carries over from one command line to the next.
// Errors come back in the result's error field; nothing is printed here.
ParsedOptions ParseFilrunOptions(const std::vector<std::string>& args) {
  return Parser(args).Run();
}

std::string FilrunUsage() {
  std::string usage =
      "usage: filrun [OPTIONS] INSTALLER\n"
      "  INSTALLER               NAME.FIL, NAME.EXE beside it, or a directory or diskette image\n"
      "                          (.IMG .IMA .VFD .DSK) holding the script\n";
  // The column where help text starts, counted from 0. The INSTALLER lines above are aligned to it
  // by hand, so changing it means changing their spaces too.
  constexpr size_t kHelpColumn = 26;
  for (const OptionEntry& entry : kOptions) {
    std::string head = "  ";
    if (!entry.short_name.empty()) head += std::string(entry.short_name) + ", ";
    head += entry.name;
    if (!entry.argument.empty()) head += " " + std::string(entry.argument);
    // Pads to the help column but keeps at least two spaces after a long name. "  --free L=SIZE"
    // is 15 characters and grows to 26; "  --png-of SNAPSHOT.txt OUT.png" is 31 and grows to 33,
    // so its help starts further right.
    head.resize(std::max(head.size() + 2, kHelpColumn), ' ');
    std::string_view help = entry.help;
    // Prints the lines that end in '\n' and leaves the last one for the statement after the loop.
    // From the second line on, head is blank, so the text lines up in the help column without
    // repeating the option's name.
    for (size_t line_end; (line_end = help.find('\n')) != std::string_view::npos;) {
      usage += head + std::string(help.substr(0, line_end)) + "\n";
      head.assign(kHelpColumn, ' ');
      help.remove_prefix(line_end + 1);
    }
    usage += head + std::string(help) + "\n";
  }
  usage +=
      "exit status: 0 finished, 1 internal error or output failure, 2 bad command line,\n"
      "  3 out of keys, lines or time, 4 fatal script error, 5 quit by the user,\n"
      "  6 a warning under --strict, 7 --undo left places changed since the run,\n"
      "  128+N ended by signal N\n";
  return usage;
}

// Turns a version into major times 100 plus minor for --dos and --mouse. Without a dot, substr
// takes the whole text as the major part, so "6" gives 600.
std::optional<int> ParseVersion(std::string_view text) {
  size_t dot = text.find('.');
  std::optional<int> major = ParseInt(text.substr(0, dot), 0, 99);
  if (!major) return std::nullopt;
  if (dot == std::string_view::npos) return *major * 100;
  std::string_view minor_text = text.substr(dot + 1);
  // "6." is refused, and so is a third digit: the range test alone would accept "6.005", because
  // its value is just 5.
  if (minor_text.empty() || minor_text.size() > 2) return std::nullopt;
  std::optional<int> minor = ParseInt(minor_text, 0, 99);
  if (!minor) return std::nullopt;
  // A single digit counts as tenths, as in a decimal fraction: "3.3" gives 330, the same as
  // "3.30", while "3.03" gives 303.
  return *major * 100 + (minor_text.size() == 1 ? *minor * 10 : *minor);
}

}  // namespace cli
