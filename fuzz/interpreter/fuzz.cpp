// Whole runs of generated install scripts: the input's bytes choose script lines from the
// command table (most of them well formed, so that the handlers run rather than the parser's
// refusals), key presses and diskette changes, and filrun runs them headlessly in-process on
// fresh temporary drives with a line bound. A run may end only as documented (finished, keys
// or lines ran out, fatal script error, quit) and must leave everything outside its drives as
// it was, a planted link out of drive C: included.
//
// Set FILRUN_FUZZ_VERBOSE=1 to see what filrun prints while replaying one input, and
// FILRUN_FUZZ_ENDINGS=1 to have every 1,000th run print how the runs so far ended (the share of
// fatal script errors tells whether the generator still writes scripts that parse).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/launcher.h"
#include "engine/interpreter.h"

namespace fs = std::filesystem;

namespace {

// The input as a stream of choices; past its end every choice is 0.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
  size_t Pick(size_t count) { return count == 0 ? 0 : Byte() % count; }
  bool Done() const { return position_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Arguments a script writer would use: coordinates, colours, switches, languages, labels, file
// names on every drive (and a few that try to leave them), placeholders and the odd outlier.
constexpr std::string_view kArguments[] = {
    "0",
    "1",
    "2",
    "3",
    "5",
    "+1",
    "-1",
    "+25",
    "80",
    "25",
    "&H1F",
    "&H70",
    "&H4E",
    "ON",
    "OFF",
    "ENGLISH",
    "GERMAN",
    "FRENCH",
    "L1",
    "L2",
    "L3",
    "~1~2",
    "~P",
    "~D",
    "C:",
    "A:",
    "D:",
    "Q:",
    "C:\\GAMES",
    "\\GAMES\\SUB",
    "README.TXT",
    "A:README.TXT",
    "*.TXT",
    "*.*",
    "GAME.PAK",
    "OTHER.FIL",
    "C:\\AUTOEXEC.BAT",
    "C:\\CONFIG.SYS",
    "C:\\LINK\\SECRET.TXT",
    "..\\..\\X",
    "C:\\..\\..\\ESCAPE",
    "A:\\SUB\\DATA.BIN",
    "40",
    "20",
    "65535",
    "-32768",
    "99999999999",
    "\"\"",
    "\"Hello\"",
    "C:\\GAMES\\*.*",
};
constexpr std::string_view kTextLines[] = {
    "\"  Hello, world  \"", "\"\"", "\"~1~2\"", "\"  Install? (Y/N)  \"", "\"\x84\x94\x81\"",
};
constexpr std::string_view kKeys[] = {
    "ENTER",     "ESC",      "\"y\"",    "\"n\"",    "\"j\"",
    "BACKSPACE", "TAB",      "UP",       "DOWN",     "PGDN",
    "PGUP",      "HOME",     "END",      "F1",       "\"C:\\\\GAMES\"",
    "CTRL-C",    "INSERT:1", "INSERT:2", "INSERT:3", "CTRL-F4",
    "\"a\"",     "\"c\"",    "SPACE",    "\"12\"",
};

// The command lines and text lines of the project's own example and test scripts, by keyword:
// real argument lists, so that most generated lines get past the parser to the handler.
struct Examples {
  std::map<std::string, std::vector<std::string>, std::less<>> commands;
  std::vector<std::string> texts;
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

Examples ReadExamples() {
  Examples examples;
  for (const char* dir : {"/tests/e2e", "/examples"}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(std::string(FILRUN_SOURCE_DIR) + dir, error), end;
         !error && it != end; it.increment(error)) {
      if (Upper(it->path().extension().string()) != ".FIL" || !it->is_regular_file()) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::string line;
      while (std::getline(in, line, '\n')) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        if (line.front() == '"') {
          examples.texts.push_back(line);
        } else if (engine::LookupCommand(Upper(line.substr(0, line.find(' '))))) {
          examples.commands[Upper(line.substr(0, line.find(' ')))].push_back(line);
        }
      }
    }
  }
  return examples;
}

std::string CommandLine(Choices& choices, const Examples& examples) {
  const engine::Command& command =
      engine::kCommandTable[choices.Pick(engine::kCommandTable.size())];
  const auto found = examples.commands.find(command.keyword);
  if (found != examples.commands.end() && choices.Pick(8) != 0) {
    std::string line = found->second[choices.Pick(found->second.size())];
    // Now and then the last argument changed for another, which the handler must judge.
    const size_t blank = line.rfind(' ');
    if (choices.Pick(4) == 0 && blank != std::string::npos) {
      line =
          line.substr(0, blank + 1) + std::string(kArguments[choices.Pick(std::size(kArguments))]);
    }
    return line;
  }
  std::string line(command.keyword);
  size_t count = command.argument_count == engine::kAnyArgumentCount
                     ? choices.Pick(5)
                     : static_cast<size_t>(command.argument_count);
  // Now and then one argument too many or too few, for the parser's own errors.
  if (choices.Pick(32) == 0) count = count == 0 ? 1 : count - 1 + 2 * choices.Pick(2);
  for (size_t i = 0; i < count; ++i) {
    line += ' ';
    line += kArguments[choices.Pick(std::size(kArguments))];
  }
  return line;
}

std::string TextLine(Choices& choices, const Examples& examples) {
  return choices.Pick(2) == 0 || examples.texts.empty()
             ? std::string(kTextLines[choices.Pick(std::size(kTextLines))])
             : examples.texts[choices.Pick(examples.texts.size())];
}

// The commands that consume the data lines after them.
bool TakesDataLines(std::string_view line) {
  for (std::string_view keyword : {"WINOPEN", "WINUPDATE", "FILE", "SHELL"}) {
    if (line.size() >= keyword.size() &&
        Upper(std::string(line.substr(0, keyword.size()))) == keyword &&
        (line.size() == keyword.size() || line[keyword.size()] == ' ')) {
      return true;
    }
  }
  return false;
}

std::string Script(Choices& choices, const Examples& examples) {
  std::string script;
  const size_t lines = 1 + choices.Pick(48);
  for (size_t i = 0; i < lines && !choices.Done(); ++i) {
    const uint8_t kind = choices.Byte();
    if (kind < 210) {
      const std::string line = CommandLine(choices, examples);
      script += line;
      if (TakesDataLines(line)) {
        for (size_t n = choices.Pick(4); n > 0; --n) script += "\r\n" + TextLine(choices, examples);
      }
    } else if (kind < 235) {
      script += ":L" + std::to_string(1 + choices.Pick(3));
    } else if (kind < 245) {
      script += "' a comment";
    } else if (kind < 250) {
      // A data line where no command takes it.
      script += TextLine(choices, examples);
    } else {
      // A line of raw bytes: whatever an editor or a damaged diskette may leave.
      for (size_t n = choices.Pick(12); n > 0; --n) {
        const char c = static_cast<char>(choices.Byte());
        if (c != '\r') script += c;
      }
    }
    script += "\r\n";
  }
  return script;
}

std::string KeyScript(Choices& choices) {
  std::string keys;
  for (size_t n = choices.Pick(24); n > 0; --n) {
    keys += kKeys[choices.Pick(std::size(kKeys))];
    keys += '\n';
  }
  return keys;
}

void Write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every entry below `dir` with its type, size and contents (links as their targets).
std::map<std::string, std::string> Picture(const fs::path& dir) {
  std::map<std::string, std::string> picture;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, error), end;
       !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    std::string what;
    if (fs::is_symlink(it->symlink_status())) {
      what = "link " + fs::read_symlink(path).string();
    } else if (it->is_regular_file()) {
      std::ifstream in(path, std::ios::binary);
      what = "file " + std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      what = "dir";
    }
    picture[path.lexically_relative(dir).string()] = what;
  }
  return picture;
}

void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "fuzz_interpreter: %s\n", what);
    std::abort();
  }
}

// Runs filrun with its output out of the fuzzer's way (unless asked to keep it).
int RunQuietly(const std::vector<std::string>& args) {
  static const bool verbose = std::getenv("FILRUN_FUZZ_VERBOSE") != nullptr;
  if (verbose) return cli::RunFilrun(args);
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = dup(1), saved_err = dup(2);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, 1);
  dup2(null, 2);
  const int status = cli::RunFilrun(args);
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(null);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = [] {
    char pattern[] = "/tmp/filrun-fuzz-interpreter-XXXXXX";
    const char* made = mkdtemp(pattern);
    Check(made != nullptr, "cannot make the temporary folder");
    static fs::path made_root = made;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(made_root, ignored);
    });
    return made_root;
  }();
  static const Examples examples = ReadExamples();
  Choices choices(data, size);
  const std::string script = Script(choices, examples);
  const std::string keys = KeyScript(choices);

  const fs::path run = root / "run";
  fs::remove_all(run);
  for (const char* dir : {"a/SUB", "disk2", "c/GAMES", "d", "outside"}) {
    fs::create_directories(run / dir);
  }
  Write(run / "a/INSTALL.FIL", script);
  Write(run / "a/OTHER.FIL", "WINOPEN 0 0 &H1F\r\n\"chained\"\r\nRETURN\r\nEND\r\n");
  Write(run / "a/README.TXT", "A read-me.\r\nSecond line.\r\n\x0c");
  Write(run / "a/SUB/DATA.BIN", std::string(300, '\x01'));
  Write(run / "a/GAME.PAK", "not a packed file");
  Write(run / "disk2/DISK2.TXT", "diskette 2");
  Write(run / "c/AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\r\n");
  Write(run / "c/CONFIG.SYS", "FILES=10\r\nBUFFERS=5\r\n");
  Write(run / "outside/SECRET.TXT", "outside the drives");
  fs::create_directory_symlink("../outside", run / "c/LINK");
  Write(run / "keys", keys);
  const auto outside_before = Picture(run / "outside");

  const int status =
      RunQuietly({"--headless", "--drive", "C=" + (run / "c").string(), "--drive",
                  "D=" + (run / "d").string(), "--disk", (run / "disk2").string(), "--keys",
                  (run / "keys").string(), "--max-lines", "2000", "--log", (run / "log").string(),
                  "--undo-record", (run / "undo").string(), (run / "a/INSTALL.FIL").string()});
  // 0 finished, 3 the keys or the line bound ran out, 4 a fatal script error, 5 quit.
  Check(status == 0 || status == 3 || status == 4 || status == 5, "an undocumented ending");
  static const bool count_endings = std::getenv("FILRUN_FUZZ_ENDINGS") != nullptr;
  static long endings[6] = {};
  ++endings[status];
  if (count_endings && (endings[0] + endings[3] + endings[4] + endings[5]) % 1000 == 0) {
    std::fprintf(stderr, "endings: finished %ld, ran out %ld, fatal %ld, quit %ld\n", endings[0],
                 endings[3], endings[4], endings[5]);
  }
  Check(Picture(run / "outside") == outside_before, "something outside the drives changed");
  Check(fs::read_symlink(run / "c/LINK") == "../outside", "the planted link was changed");
  return 0;
}
