// VIEW over a 64 MiB file, in two shapes: short lines (far more than the 65,535 the title
// counts) and a single line without CR. Prints the time from VIEW to the first page and the
// time per key while paging to the end and back. The goal: the first page well under a
// second, paging keys at the speed of a small file.
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "engine/core.h"
#include "platform/console.h"
#include "platform/host_drive_posix.h"
#include "platform/virtual_pc.h"
#include "ui/commands.h"

namespace {

namespace key = platform::key;
constexpr size_t kFileBytes = 64u * 1024 * 1024;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class TimedKeys : public platform::Keyboard {
 public:
  std::deque<int16_t> keys;
  std::function<void()> on_read;
  int16_t ReadKey() override {
    if (on_read) on_read();
    if (keys.empty()) return key::kEsc;
    const int16_t k = keys.front();
    keys.pop_front();
    return k;
  }
};

class StillClock : public platform::Clock {
 public:
  int32_t Hundredths() override { return now_ += 5; }

 private:
  int32_t now_ = 0;
};

// False when VIEW did not show the file: its first page must begin with the file's text.
bool Measure(const char* shape, const std::string& dir, const std::string& line) {
  {
    std::ofstream out(dir + "/BIG.TXT", std::ios::binary);
    for (size_t written = 0; written < kFileBytes; written += line.size()) out << line;
  }
  platform::VirtualPc pc;
  pc.dos.MapFixedDisk('C', platform::MakeHostDrive(dir));
  pc.dos.SelectDrive(2);
  auto keyboard = std::make_unique<TimedKeys>();
  TimedKeys* keys = keyboard.get();
  pc.keyboard = std::move(keyboard);
  pc.clock = std::make_unique<StillClock>();
  engine::State state;
  state.pc = &pc;
  state.AdapterClass = 7;
  state.ArgList = {"C:\\BIG.TXT", "&H70", "&H1E"};
  state.ArgCount = 3;

  constexpr int kPages = 200;
  keys->keys.push_back(key::kEnd);
  keys->keys.push_back(key::kHome);
  for (int i = 0; i < kPages; ++i) keys->keys.push_back(key::kPgDn);
  for (int i = 0; i < kPages; ++i) keys->keys.push_back(key::kDown);
  keys->keys.push_back(key::kEnd);
  keys->keys.push_back(key::kEsc);
  const size_t key_count = keys->keys.size();

  const Clock::time_point start = Clock::now();
  Clock::time_point first_page{};
  std::string first_row;
  keys->on_read = [&] {
    if (first_page != Clock::time_point{}) return;
    first_page = Clock::now();
    for (int column = 1; column <= 20; ++column) {
      first_row += static_cast<char>(pc.screen.Char(column, 2));
    }
  };
  ui::HandleView(state);
  const double total = SecondsSince(start);
  const double to_first_page = std::chrono::duration<double>(first_page - start).count();
  std::printf("%-12s first page %7.1f ms, then %7.3f ms per key (%zu keys), FailFlag %d\n", shape,
              to_first_page * 1000, (total - to_first_page) * 1000 / key_count, key_count,
              state.FailFlag);
  if (state.FailFlag != 0 || first_row != line.substr(0, first_row.size())) {
    std::fprintf(stderr, "%s: VIEW did not show the file (first row \"%s\")\n", shape,
                 first_row.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "filrun-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  const bool shown = Measure("short lines", dir, "A line of the read-me file, as most are.\r\n") &&
                     Measure("one line", dir, "no line end in this file at all, only LF\n");
  std::filesystem::remove_all(dir);
  return shown ? 0 : 1;
}
