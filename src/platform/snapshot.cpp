// The snapshot recorder. Files are written whole and closed at once, so a run that is killed
// leaves every earlier snapshot intact.
#include "platform/snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/cp437.h"
#include "platform/host_io_posix.h"
#include "platform/screenshot.h"

namespace platform {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
}

std::string FormatSnapshot(const TextScreen& screen) {
  std::string out;
  out.reserve(kScreenCells * 3 + kScreenCells * 2 + 100);
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      uint8_t c = screen.Char(column, row);
      AppendUtf8(out, c == 0 ? U' ' : Cp437ToUnicode(c));
    }
    out += '\n';
  }
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      uint8_t a = screen.Attr(column, row);
      out += kHex[a >> 4];
      out += kHex[a & 0x0F];
    }
    out += '\n';
  }
  out +=
      "cursor " + std::to_string(screen.cursor_column) + " " +
      std::to_string(screen.cursor_row) +  // A terminal cannot show a cursor off the grid either.
      (screen.CursorHidden() || !screen.CursorOnGrid() ? " hidden\n" : " shown\n");
  return out;
}

namespace {

bool IsSnapshotName(const std::string& name) {
  if (name == "final.txt" || name == "final.png" || name == "stdout.txt") return true;
  // Four digits at least: a long run goes on with 10000.txt.
  if (name.size() < 8 || (name.compare(name.size() - 4, 4, ".txt") != 0 &&
                          name.compare(name.size() - 4, 4, ".png") != 0)) {
    return false;
  }
  for (size_t i = 0; i + 4 < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

}  // namespace

bool PrepareRecordDirectory(const std::string& host_dir, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(host_dir, ec);
  if (!fs::is_directory(host_dir, ec)) {
    error = "cannot create snapshot directory " + host_dir;
    return false;
  }
  const fs::path marker = fs::path(host_dir) / kRecordMarker;
  if (!fs::is_regular_file(fs::symlink_status(marker, ec))) {
    // Only a directory that we made or found empty is ours to clear in later runs.
    fs::directory_iterator entries(host_dir, ec);
    if (ec) {
      error = "cannot read snapshot directory " + host_dir;
      return false;
    }
    if (entries != fs::directory_iterator()) {
      error = "snapshot directory " + host_dir +
              " is not empty and holds no earlier run's snapshots (no " + kRecordMarker +
              " in it); name a new or empty directory";
      return false;
    }
  }
  // Written afresh every run, which also shows that the directory takes files.
  const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  const std::string text =
      "filrun records screen snapshots here; each run replaces NNNN.txt, NNNN.png, final.txt, "
      "final.png and stdout.txt.\n";
  bool written = fd >= 0 && WriteAll(fd, text.data(), text.size());
  if (fd >= 0 && close(fd) != 0) written = false;
  if (!written) {
    error = "cannot write to snapshot directory " + host_dir;
    return false;
  }
  return true;
}

SnapshotRecorder::SnapshotRecorder(std::string host_dir) : host_dir_(std::move(host_dir)) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(
          std::filesystem::symlink_status(std::filesystem::path(host_dir_) / kRecordMarker, ec))) {
    return;  // not ours: the user's own files with snapshot names stay
  }
  for (const auto& entry : std::filesystem::directory_iterator(host_dir_, ec)) {
    if (entry.is_regular_file(ec) && IsSnapshotName(entry.path().filename().string())) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

std::string SnapshotRecorder::NextStem() {
  ++count_;
  char name[32];
  std::snprintf(name, sizeof name, "%04d", count_);
  return name;
}

void SnapshotRecorder::Write(const std::string& name, const std::string& contents) {
  std::string host_path = host_dir_ + "/" + name;
  std::ofstream file(host_path, std::ios::binary | std::ios::trunc);
  file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  file.close();
  if (!file && error_.empty()) error_ = "cannot write " + host_path;
}

void SnapshotRecorder::Snapshot(const std::string& stem, const TextScreen& screen) {
  Write(stem + ".txt", FormatSnapshot(screen));
  if (font_ != nullptr) {
    std::string error;
    if (!WritePng(host_dir_ + "/" + stem + ".png", RenderScreen(screen, *font_), kScreenshotWidth,
                  kScreenshotHeight, error) &&
        error_.empty()) {
      error_ = error;
    }
  }
  last_generation_ = screen.generation;
  last_ = screen;
}

void SnapshotRecorder::KeyWait(const TextScreen& screen) {
  Snapshot(NextStem(), screen);
}

namespace {

// What the screen shows: the cells and where the cursor is seen, not its shape, nor where a
// hidden one is.
bool SamePicture(const TextScreen& a, const TextScreen& b) {
  const bool a_shown = !a.CursorHidden() && a.CursorOnGrid();
  const bool b_shown = !b.CursorHidden() && b.CursorOnGrid();
  return a.cells == b.cells && a_shown == b_shown &&
         (!a_shown || (a.cursor_column == b.cursor_column && a.cursor_row == b.cursor_row));
}

}  // namespace

void SnapshotRecorder::BeforeCommand(const TextScreen& screen) {
  if (!every_change_ || screen.generation == last_generation_) return;
  // Before anything is written the screen is the blank one of the start, whatever the cursor
  // does meanwhile.
  const bool untouched =
      std::all_of(screen.cells.begin(), screen.cells.end(), [](uint8_t b) { return b == 0; });
  if (untouched || SamePicture(screen, last_)) {
    last_generation_ = screen.generation;
    return;
  }
  Snapshot(NextStem(), screen);
}

void SnapshotRecorder::Final(const TextScreen& screen) {
  Snapshot(NextStem(), screen);
  Write("final.txt", FormatSnapshot(screen));
  if (font_ != nullptr) {
    std::string error;
    if (!WritePng(host_dir_ + "/final.png", RenderScreen(screen, *font_), kScreenshotWidth,
                  kScreenshotHeight, error) &&
        error_.empty()) {
      error_ = error;
    }
  }
}

void SnapshotRecorder::StandardOutput(std::string_view bytes) {
  Write("stdout.txt", std::string(bytes));
}

}  // namespace platform
