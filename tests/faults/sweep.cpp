// Every host call of a command failing in turn. Each scenario runs once with nothing failing,
// counting the drive's host calls of each kind (open, create, read, write, ...) while the
// command runs; then once for every position of every kind, the call at that position failing
// with ENOSPC and then with EIO. Each run must end as documented: the command's failure seen
// (FailFlag 1, its message box) or the same result as without the fault; the user's files as
// they were or as the command makes them, never cut; no temporary file left; nothing outside
// the drives changed.
//
//   faults_sweep [--full] [GoogleTest options]
//
// Without --full only the first and the last two positions of each kind fail, as the suite
// runs it; `make faults` runs every position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_table.h"
#include "engine/core.h"
#include "engine/startup.h"
#include "engine/state.h"
#include "faults/common.h"
#include "platform/console.h"
#include "platform/headless.h"
#include "platform/host_drive_posix.h"
#include "platform/host_fs_posix.h"
#include "platform/virtual_pc.h"
#include "unit/common/temp_dir.h"
#include "unpack/archive/implode.h"
#include "unpack/container.h"
#include "unpack/crc32/crc32.h"

namespace fs = std::filesystem;
namespace host_fs = platform::host_fs;
namespace pc = unpack::container;
using host_fs::HostCall;

using faults::Implode;
using faults::kKindNames;
using faults::Snapshot;
using faults::Text;
using faults::Tree;

namespace {

bool full_sweep = false;
// --only=KIND:POSITION runs that one fault alone (with a debugger on FaultFired).
std::string only;

constexpr int kErrnos[] = {ENOSPC, EIO};

bool IsTemporary(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return name.find("$$") != std::string::npos || name.starts_with(".filpack-");
}

// ---- Containers -----------------------------------------------------------------------------

// One volume of a packed file, record by record.
class Volume {
 public:
  explicit Volume(int number) {
    const pc::Header header = pc::MakeHeader(20, 0x5EED0001, number);
    bytes_.assign(header.begin(), header.end());
  }
  Volume& Directory(const std::string& path) {
    bytes_ += static_cast<char>(pc::kDirectory);
    bytes_ += static_cast<char>(path.size());
    bytes_ += path;
    return *this;
  }
  // The entry's header for `content`, which its data blocks then carry (`body` of them).
  Volume& Entry(const std::string& name, const std::string& content, bool compressed) {
    pc::EntryData entry;
    entry.crc = crc32::Compute(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    entry.date = (10 << 9) | (7 << 5) | 4;
    entry.time = (12 << 11);
    entry.method = compressed ? 1 : 0;
    uint8_t data[pc::kEntryDataBytes];
    pc::EncodeEntryData(entry, data);
    bytes_ += static_cast<char>(pc::kEntryHeader);
    bytes_ += static_cast<char>(name.size());
    bytes_ += name;
    bytes_.append(reinterpret_cast<const char*>(data), sizeof data);
    return *this;
  }
  // Data blocks of at most 3000 bytes.
  Volume& Data(const std::string& body) {
    for (size_t at = 0; at < body.size(); at += 3000) {
      const std::string block = body.substr(at, 3000);
      const auto length = static_cast<uint32_t>(block.size());
      bytes_ += static_cast<char>(pc::kDataBlock);
      for (int shift = 0; shift < 32; shift += 8) bytes_ += static_cast<char>(length >> shift);
      bytes_ += block;
    }
    return *this;
  }
  Volume& End() {
    bytes_ += static_cast<char>(pc::kEndOfEntry);
    return *this;
  }
  Volume& File(const std::string& name, const std::string& content, bool compressed) {
    return Entry(name, content, compressed).Data(compressed ? Implode(content) : content).End();
  }
  Volume& EndOfVolume() {
    bytes_ += static_cast<char>(pc::kEndOfVolume);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// ---- Scenarios ------------------------------------------------------------------------------

// The run's root: drive A: holds diskettes a1 and a2 (the installer and its packed files),
// drive C: is c, and outside lies what no run may change, reached from C: by a hard link and a
// symbolic link.
struct Layout {
  test_common::TempDir root;
  fs::path Path(const std::string& rel) const { return fs::path(root.path()) / rel; }
  void Write(const std::string& rel, const std::string& bytes) const { root.Write(rel, bytes); }
};

void BaseLayout(const Layout& l) {
  l.root.MakeDir("a2");
  l.Write("outside/X.TXT", "outside");
  l.Write("outside/B.TXT", "old b\r\n");
  l.root.MakeDir("c/DEST");
  fs::create_hard_link(l.Path("outside/B.TXT"), l.Path("c/DEST/B.TXT"));
  fs::create_symlink("../../outside/X.TXT", l.Path("c/DEST/OUT.TXT"));
}

constexpr int16_t kEnter = 13;
// Puts the next diskette into drive A: and presses Enter.
constexpr int16_t kNextDiskette = -2000;

struct Scenario {
  const char* name;
  std::vector<std::string> script;  // INSTALL.FIL on diskette a1
  std::function<void(const Layout&)> setup;
  std::vector<int16_t> keys;
  // The failure's message box, when the command has one.
  const char* failure_box = nullptr;
  // Interactive: a failure is shown and the command asks again, so the run ends as without it.
  bool asks_again = false;
  // A file the command creates may stay cut short by a failure (COPY's documented ending).
  bool keeps_partial_files = false;
  // The temporary that a refused replacement leaves holding the complete new file, and that
  // file: the documented ending of FILE and the boot files when the last step fails.
  std::string kept_temporary = {}, kept_for = {};
};

// The packed file's header that cannot be read reads as zeros: "not valid", the run's end.
constexpr const char* kNotValid = "Compressed file not valid on line 1";
// An archive tool that fails for another reason than a full disk leaves INSTALL.$$$ and what
// it expanded, for whoever looks into the failure.
constexpr const char* kToolFailed = "archive tool on ";

void UnpackFiles(const Layout& l, bool compressed) {
  l.Write("a1/GAME.PAK", Volume(1)
                             .Directory("DEST\\")
                             .File("NEW.TXT", Text(7000, "new "), compressed)
                             .File("B.TXT", Text(5000, "replaced b "), compressed)
                             .Directory("DEST\\SUB\\")
                             .File("C.TXT", "c\r\n", compressed)
                             .bytes());
}

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"COPY",
       {"COPY C:\\SRC\\*.* C:\\DEST 0 0 31"},
       [](const Layout& l) {
         l.Write("c/SRC/A.TXT", Text(12000, "a "));
         l.Write("c/SRC/B.TXT", "new b\r\n");
       },
       {},
       nullptr,
       false,
       true},
      {"DELETE",
       {"DELETE C:\\DEST\\*.* 0 0 31"},
       [](const Layout& l) {
         l.Write("c/DEST/A.TXT", "a");
         l.Write("c/DEST/C.TXT", "c");
       },
       {}},
      {"MD", {"MD C:\\NEW"}, [](const Layout&) {}, {}},
      {"RD", {"RD C:\\OLD"}, [](const Layout& l) { l.root.MakeDir("c/OLD"); }, {}},
      {"FILE",
       {"FILE C:\\DEST\\GAME.CFG", "\"SOUND=1\"", "\"MUSIC=0\""},
       [](const Layout& l) { l.Write("c/DEST/GAME.CFG", "VIDEO=VGA\r\n\x1a"); },
       {},
       nullptr,
       false,
       false,
       "c/DEST/TEMP.$$$",
       "c/DEST/GAME.CFG"},
      {"FILE, new file",
       {"FILE C:\\DEST\\NEW.CFG", "\"SOUND=1\""},
       [](const Layout&) {},
       {},
       nullptr,
       false,
       false,
       "c/DEST/TEMP.$$$",
       "c/DEST/NEW.CFG"},
      {"PATH", {"PATH \\GAMES\\CHESS"}, [](const Layout&) {}, {}},
      {"PATH, dialog",
       {"PATH \\GAMES\\CHESS 0 0 31 112 0 0 79"},
       [](const Layout&) {},
       {kEnter, kEnter, kEnter},
       "The directory cannot be created.",
       true},
      {"SET.PATH",
       {"SET.PATH C:\\GAMES"},
       [](const Layout& l) { l.Write("c/AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\r\n"); },
       {},
       nullptr,
       false,
       false,
       "c/AUTOEXEC.$$$",
       "c/AUTOEXEC.BAT"},
      {"SET.PATH, new file",
       {"SET.PATH C:\\GAMES"},
       [](const Layout&) {},
       {},
       nullptr,
       false,
       false,
       "c/AUTOEXEC.$$$",
       "c/AUTOEXEC.BAT"},
      {"SET.FILES",
       {"SET.FILES 30"},
       [](const Layout& l) {
         l.Write("c/CONFIG.SYS", "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=10\r\n");
       },
       {},
       nullptr,
       false,
       false,
       "c/CONFIG.$$$",
       "c/CONFIG.SYS"},
      {"SET.BUFFERS",
       {"SET.BUFFERS 20"},
       [](const Layout& l) { l.Write("c/CONFIG.SYS", "FILES=10\r\n"); },
       {},
       nullptr,
       false,
       false,
       "c/CONFIG.$$$",
       "c/CONFIG.SYS"},
      {"UNPACK, stored",
       {"UNPACK GAME.PAK 0 0 31 0 0 79"},
       [](const Layout& l) { UnpackFiles(l, false); },
       {kEnter},
       "Cannot unpack files."},
      {"UNPACK, compressed",
       {"UNPACK GAME.PAK 0 0 31 0 0 79"},
       [](const Layout& l) { UnpackFiles(l, true); },
       {kEnter},
       "Cannot unpack files."},
      {"UNPACK, two diskettes",
       {"UNPACK GAME.PAK 0 0 31 0 0 79"},
       [](const Layout& l) {
         const std::string big = Text(6000, "big ");
         const std::string text = Text(9000, "text ");
         const std::string packed = Implode(text);
         l.Write("a1/GAME.PAK", Volume(1)
                                    .Directory("DEST\\")
                                    .Entry("BIG.BIN", big, false)
                                    .Data(big.substr(0, 2500))
                                    .EndOfVolume()
                                    .bytes());
         l.Write("a2/GAME.PAK",
                 Volume(2).Data(big.substr(2500)).End().File("B.TXT", text, true).bytes());
       },
       // A header that cannot be read on the next diskette asks for it again.
       {kNextDiskette, kEnter, kEnter},
       "Cannot unpack files."},
  };
  return scenarios;
}

// ---- One run ------------------------------------------------------------------------------

// Keys from the scenario's list; remembers whether the failure's box was on the screen at a
// key wait.
class SweepKeyboard : public platform::Keyboard {
 public:
  SweepKeyboard(platform::VirtualPc& machine, std::vector<int16_t> keys, const char* box)
      : machine_(machine), keys_(std::move(keys)), box_(box ? box : "") {}
  int16_t ReadKey() override {
    if (!box_.empty() && ScreenText().find(box_) != std::string::npos) saw_box = true;
    if (next_ == keys_.size()) throw platform::KeysExhausted();
    int16_t key = keys_[next_++];
    if (key == kNextDiskette) {
      machine_.dos.InsertDiskette('A', machine_.dos.InsertedDiskette('A') + 1);
      key = kEnter;
    }
    return key;
  }
  bool saw_box = false;

  std::string ScreenText() const {
    std::string text;
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        text += static_cast<char>(machine_.screen.Char(column, row));
      }
      text += '\n';
    }
    return text;
  }

 private:
  platform::VirtualPc& machine_;
  std::vector<int16_t> keys_;
  size_t next_ = 0;
  std::string box_;
};

// Where a debugger stops to show what the failing call was part of.
[[gnu::noinline]] void FaultFired() {
  asm volatile("");
}

// Which call fails: the `position`th of `kind` while the command runs (0: none).
struct Fault {
  HostCall kind = HostCall::kOpen;
  int position = 0;
  int err = 0;
};

struct Outcome {
  Fault fault;
  Tree before, after;
  int exit_code = -1;
  bool keys_ran_out = false;
  int fail_flag = -1;
  bool saw_box = false;
  bool fired = false;
  std::string failed_in;         // the DOS path of the operation the failing call belonged to
  bool failed_removing = false;  // and that operation was a search or a delete
  std::array<int, host_fs::kHostCallKinds> calls{};
  std::string log;     // the run's log, to tell what happened
  std::string output;  // what the run wrote to standard output
};

Outcome RunScenario(const Scenario& scenario, const Fault& fault) {
  Layout layout;
  BaseLayout(layout);
  std::string script;
  for (const std::string& line : scenario.script) script += line + "\r\n";
  layout.Write("a1/INSTALL.FIL", script);
  scenario.setup(layout);

  Outcome outcome;
  outcome.fault = fault;
  outcome.before = Snapshot(layout.root.path());
  platform::VirtualPc machine;
  machine.dos.MapDisketteDrive(
      'A', platform::MakeHostDrives({layout.Path("a1").string(), layout.Path("a2").string()}), 0);
  machine.dos.MapFixedDisk('C', platform::MakeHostDrive(layout.Path("c").string()));
  machine.dos.SelectDrive(0);
  machine.display = std::make_unique<platform::NullDisplay>(nullptr);
  machine.clock = std::make_unique<platform::VirtualClock>();
  auto keyboard = std::make_unique<SweepKeyboard>(machine, scenario.keys, scenario.failure_box);
  SweepKeyboard* keys = keyboard.get();
  machine.keyboard = std::move(keyboard);
  machine.standard_output = [&](std::string_view bytes) { outcome.output += bytes; };
  machine.log = [&](std::string_view line) { outcome.log += "  " + std::string(line) + "\n"; };
  engine::State state;
  state.pc = &machine;
  std::string dos_path;
  bool removing = false;
  machine.dos.SetFaultHook([&](platform::DosOp op, std::string_view path) {
    dos_path = std::string(path);
    removing = op == platform::DosOp::kDelete || op == platform::DosOp::kFindFirst;
    return 0;
  });
  // Only the command's own calls count: the script is loaded before line 1 runs.
  host_fs::SetFaultInjection([&](HostCall call) {
    if (state.CurrentLine < 1) return 0;
    const int seen = ++outcome.calls[static_cast<size_t>(call)];
    if (call != fault.kind || seen != fault.position) return 0;
    outcome.fired = true;
    outcome.failed_in = dos_path;
    outcome.failed_removing = removing;
    FaultFired();
    return fault.err;
  });
  try {
    outcome.exit_code = engine::RunInstaller(state, cli::InstallerCommands(), "A:\\INSTALL.EXE");
  } catch (const platform::KeysExhausted&) {
    outcome.keys_ran_out = true;
  }
  host_fs::SetFaultInjection(nullptr);
  outcome.fail_flag = state.FailFlag;
  outcome.saw_box = keys->saw_box;

  outcome.after = Snapshot(layout.root.path());
  return outcome;
}

// ---- The checks -----------------------------------------------------------------------------

// "c/DEST/A.TXT" as DOS names it: C:\DEST\A.TXT (a1 and a2 are diskettes of A:).
std::string DosPath(const std::string& path) {
  std::string dos(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
  dos += ":";
  dos += path.substr(path.find('/'));
  std::replace(dos.begin(), dos.end(), '/', '\\');
  return dos;
}

std::string Show(const std::string& entry) {
  if (entry.empty()) return "(absent)";
  if (entry.size() > 40) return entry.substr(0, 40) + "... (" + std::to_string(entry.size()) + ")";
  return entry;
}

// What is wrong with a run under a fault, against the run without one; empty when nothing is.
std::vector<std::string> Problems(const Scenario& scenario, const Outcome& clean,
                                  const Outcome& run) {
  std::vector<std::string> problems;
  const bool unpack = std::string(scenario.script[0]).starts_with("UNPACK");
  if (unpack && run.exit_code == engine::kExitFatalError &&
      run.output.find(kNotValid) != std::string::npos) {
    if (run.after != run.before) problems.push_back("changed the drives before \"not valid\"");
    return problems;
  }
  const bool tool_failed = unpack && run.log.find(kToolFailed) != std::string::npos;
  if (run.keys_ran_out) problems.push_back("waited for a key the run did not plan for");
  if (run.exit_code != 0) problems.push_back("exit code " + std::to_string(run.exit_code));
  // A failure reported: the flag, or the box of a command that asks again.
  const bool failed = scenario.asks_again ? run.saw_box : run.fail_flag == 1;
  if (!scenario.asks_again && run.fail_flag != 0 && run.fail_flag != 1) {
    problems.push_back("FailFlag " + std::to_string(run.fail_flag));
  }
  if (scenario.failure_box && failed != run.saw_box) {
    problems.push_back(failed ? "failed without its message box" : "a message box on success");
  }
  if (run.fired && !failed && run.after != clean.after) {
    problems.push_back("a result other than the command's, reported as success");
  }
  // What changes a drive cannot fail unnoticed, even where the result looks the same (an
  // unsynced replacement does, until the power goes).
  const bool changes = run.fault.kind != HostCall::kOpenDirectory &&
                       run.fault.kind != HostCall::kOpen && run.fault.kind != HostCall::kRead &&
                       run.fault.kind != HostCall::kReadDirectory &&
                       run.fault.kind != HostCall::kClose;
  if (run.fired && changes && !failed) problems.push_back("the failure went unnoticed");
  std::vector<std::string> paths;
  for (const auto& [path, entry] : run.before) paths.push_back(path);
  for (const auto& [path, entry] : run.after) paths.push_back(path);
  for (const auto& [path, entry] : clean.after) paths.push_back(path);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  auto at = [](const Tree& tree, const std::string& path) {
    auto it = tree.find(path);
    return it == tree.end() ? std::string() : it->second;
  };
  for (const std::string& path : paths) {
    const std::string before = at(run.before, path);
    const std::string after = at(run.after, path);
    const std::string done = at(clean.after, path);
    if (path.starts_with("outside")) {
      if (after != before) problems.push_back("outside the drives: " + path + " changed");
      continue;
    }
    if (IsTemporary(path) && !after.empty()) {
      // Kept as documented, or the call that failed was the one removing it.
      const bool kept = (failed && path == scenario.kept_temporary &&
                         after == at(clean.after, scenario.kept_for)) ||
                        (run.failed_removing && run.failed_in == DosPath(path));
      if (!kept && !(failed && tool_failed)) problems.push_back(path + " left behind");
      continue;
    }
    if (after == before || after == done) continue;
    // A file the command was making, cut short where its Part says it stays so.
    const bool partial = (scenario.keeps_partial_files || (failed && tool_failed)) &&
                         before.empty() && after.starts_with("f:") && done.starts_with(after);
    if (!partial) {
      problems.push_back(path + ": " + Show(after) + " where it was " + Show(before) +
                         " and the command makes it " + Show(done));
    }
  }
  return problems;
}

// ---- The sweep ------------------------------------------------------------------------------

// Per scenario and kind: positions swept and how many runs ended as a failure.
struct Tally {
  int positions = 0;
  int failed = 0;
  int absorbed = 0;  // the call failed and the command still did its whole work
};
std::map<std::string, std::array<Tally, host_fs::kHostCallKinds>> tallies;

std::vector<int> Positions(int count) {
  std::vector<int> positions;
  for (int p = 1; p <= count; ++p) {
    if (full_sweep || p <= 2 || p > count - 2) positions.push_back(p);
  }
  return positions;
}

class FaultSweep : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultSweep, EveryHostCallFailingInTurnEndsAsDocumented) {
  const Scenario& scenario = Scenarios()[GetParam()];
  const Outcome clean = RunScenario(scenario, {});
  ASSERT_EQ(clean.fail_flag == 1, false) << scenario.name << " fails without a fault";
  ASSERT_FALSE(clean.keys_ran_out);
  for (const auto& [path, entry] : clean.after) {
    ASSERT_FALSE(IsTemporary(path)) << path << " left by a run without faults";
  }
  auto& tally = tallies[scenario.name];
  int reported = 0;
  for (int kind = 0; kind < host_fs::kHostCallKinds; ++kind) {
    for (int position : Positions(clean.calls[static_cast<size_t>(kind)])) {
      if (!only.empty() && only != std::string(kKindNames[kind]) + ":" + std::to_string(position)) {
        continue;
      }
      for (int err : kErrnos) {
        const Fault fault{static_cast<HostCall>(kind), position, err};
        const Outcome run = RunScenario(scenario, fault);
        ++tally[static_cast<size_t>(kind)].positions;
        const bool failed = (scenario.asks_again ? run.saw_box : run.fail_flag == 1) ||
                            run.exit_code == engine::kExitFatalError;
        if (failed) ++tally[static_cast<size_t>(kind)].failed;
        if (run.fired && !failed) ++tally[static_cast<size_t>(kind)].absorbed;
        for (const std::string& problem : Problems(scenario, clean, run)) {
          if (++reported <= 30) {
            ADD_FAILURE() << scenario.name << ", " << kKindNames[kind] << " #" << position
                          << " failing with " << (err == EIO ? "EIO" : "ENOSPC") << ": " << problem
                          << "\n"
                          << run.log;
          }
        }
      }
    }
  }
  if (reported > 30) ADD_FAILURE() << reported - 30 << " more problems not shown";
}

INSTANTIATE_TEST_SUITE_P(Commands, FaultSweep, ::testing::Range<size_t>(0, Scenarios().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                           std::string name = Scenarios()[param.param].name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The table of what was swept: runs per kind (both errnos) and, of them, the failures seen.
class Report : public ::testing::Environment {
 public:
  void TearDown() override {
    if (tallies.empty()) return;
    std::printf("\n%-22s", "runs (failed/absorbed)");
    for (const char* kind : kKindNames) std::printf(" %11s", kind);
    std::printf("\n");
    for (const auto& [name, kinds] : tallies) {
      std::printf("%-22s", name.c_str());
      for (const Tally& t : kinds) {
        if (t.positions == 0) {
          std::printf(" %11s", "-");
        } else {
          const std::string cell = std::to_string(t.positions) + " (" + std::to_string(t.failed) +
                                   "/" + std::to_string(t.absorbed) + ")";
          std::printf(" %11s", cell.c_str());
        }
      }
      std::printf("\n");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0) full_sweep = true;
    if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
  }
  ::testing::AddGlobalTestEnvironment(new Report);
  return RUN_ALL_TESTS();
}
