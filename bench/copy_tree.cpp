// COPY of generated trees (2,000 files of 100 KB in 20 directories; 20,000 files of 1 KB in 200
// directories), run headlessly by filrun from a script of MD and COPY lines, one COPY per
// directory, against `cp -r` of the same tree in the same run. COPY gives every file its
// source's date, so the peer that does the same work is `cp -r --preserve=timestamps`; plain
// `cp -r` is shown beside it. filrun runs as users run it, with its undo record, and without
// one (`--no-undo-record`), which shows what the record costs. The runs take turns, three times each
// after a warm-up read, and the better time counts; every copy is checked against the tree
// after every round. Prints the figures; the target ratio is <= 1.5.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tree_bench.h"

using namespace tree_bench;

namespace {

bool Measure(const fs::path& work, const Shape& shape) {
  const fs::path installer = work / "a";
  fs::remove_all(work);
  MakeTree(installer / "SRC", shape);
  // Into the drive's root, and no END: 200 directories take the script's 400 lines.
  std::string script;
  for (int d = 0; d < shape.directories; ++d) {
    const std::string dir = Name("D", d);
    script += "MD C:\\" + dir + "\r\nCOPY ~0\\SRC\\" + dir + " C:\\" + dir + " 0 0 31\r\n";
  }
  std::ofstream(installer / "INSTALL.FIL", std::ios::binary) << script;

  const std::string src = (installer / "SRC").string();
  Run("cat " + src + "/*/* > /dev/null");  // the same warm page cache for both sides

  double cp_plain = 1e9, cp_dated = 1e9, with_record = 1e9, without_record = 1e9;
  const fs::path cp = work / "cp";
  const fs::path c = work / "c";
  const std::string filrun = std::string(FILRUN_BINARY) + " --headless --drive C=" + c.string();
  const std::string run_script = " " + (installer / "INSTALL.FIL").string() + " > /dev/null 2>&1";
  for (int round = 0; round < kRounds; ++round) {
    if (!TimedRound("cp -r", "cp -r " + src + "/. " + cp.string(), cp, cp, src, cp_plain) ||
        !TimedRound("filrun", filrun + run_script, c, c, src, with_record) ||
        !TimedRound("cp -r --preserve=timestamps",
                    "cp -r --preserve=timestamps " + src + "/. " + cp.string(), cp, cp, src,
                    cp_dated) ||
        !TimedRound("filrun --no-undo-record", filrun + " --no-undo-record" + run_script, c, c, src,
                    without_record)) {
      return false;
    }
  }
  std::printf(
      "COPY, %s (%.0f MB): filrun %.3f s, without undo record %.3f s; cp -r "
      "--preserve=timestamps %.3f s, cp -r %.3f s; ratio %.2f, without undo record %.2f "
      "(target <= 1.5); against cp -r %.2f\n",
      shape.label, shape.Megabytes(), with_record, without_record, cp_dated, cp_plain,
      with_record / cp_dated, without_record / cp_dated, with_record / cp_plain);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main() {
  const fs::path work =
      fs::temp_directory_path() / ("filrun-bench-copy-" + std::to_string(getpid()));
  bool ok = true;
  for (const Shape& shape : kShapes) ok = ok && Measure(work, shape);
  fs::remove_all(work);
  return ok ? 0 : 1;
}
