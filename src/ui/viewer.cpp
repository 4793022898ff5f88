// The text file viewer: VIEW loads each matching file whole into a ViewBuffer and pages it in
// the TextViewer, with a title line above the text and the key help below it.
//
// The block is host memory, not one of the DOS memory blocks: a DOS machine could not hold a
// file of 1 MiB, a host holds files of many megabytes, and nothing here needs the DOS limit.
#include "ui/viewer.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <string>

#include "engine/core.h"
#include "engine/dos_services.h"
#include "engine/errors.h"
#include "platform/console.h"
#include "ui/commands.h"
#include "ui/dialogs.h"
#include "ui/screen.h"

namespace ui {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kTab = 0x09;
constexpr int kRowCells = 80;
constexpr int kMaxOffset = 160;
constexpr uint32_t kReadPiece = 32768;
// Larger files are refused as a DOS machine refuses memory it does not have.
constexpr uint32_t kMaxViewBytes = 512u * 1024 * 1024;
constexpr int kTabWidth = 8;
constexpr int kFirstTextRow = 2;
constexpr int kTextRows = 23;

constexpr char kStatusLine[] =
    "View [\x18], [\x19], [\x1A], [\x1B], [PgUp], [PgDn], [Home], [End]      Quit [Enter], [Esc]";

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string RightAligned(uint32_t value, int width) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%*u", width, value);
  return digits;
}

std::string TwoDigits(int value) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%02d", value);
  return digits;
}

// A trailing 1Ah is the end of the text: nothing after it may be read as lines.
bool AtTrailingMarker(const ViewBuffer& buffer, uint32_t p) {
  return p > 0 && buffer.bytes[p] == kViewMarker;
}

void DrawPage(engine::State& state, const ViewBuffer& buffer, uint32_t top, uint32_t end,
              int offset, int tab_width, int text_colour, int first_row, int rows) {
  std::string page(static_cast<size_t>(rows) * kRowCells, ' ');
  uint32_t p = top;
  for (int i = 0; i < rows && p != end && !AtTrailingMarker(buffer, p); ++i) {
    page.replace(static_cast<size_t>(i) * kRowCells, kRowCells,
                 ExpandLine(buffer, p, offset, tab_width));
    p = MoveForward(buffer, p, 1);
  }
  PrintAt(state, page, 1, first_row, text_colour);
}

// Loads the file into a fresh buffer; false when the memory is not there or the file cannot be
// opened or read.
bool LoadViewBuffer(engine::State& state, const std::string& path, uint32_t size_bytes,
                    ViewBuffer& buffer) {
  if (size_bytes > kMaxViewBytes) return false;
  try {
    buffer.bytes.assign((static_cast<size_t>(size_bytes) + 16 + 15) / 16 * 16, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  buffer.bytes[0] = kViewMarker;
  const int handle = engine::OpenFile(state, path, platform::open_mode::kRead);
  if (handle < 0) return false;
  // The file may have grown since the search: what lies beyond the size found is not read, so
  // the block's end marker always fits.
  uint32_t loaded = 0;
  bool ok = true;
  while (loaded < size_bytes) {
    const uint32_t want = std::min(kReadPiece, size_bytes - loaded);
    const int32_t got = engine::ReadFile(state, handle, want, buffer.bytes.data() + 1 + loaded);
    if (got < 0) {
      ok = false;
      break;
    }
    loaded += static_cast<uint32_t>(got);
    if (static_cast<uint32_t>(got) < want) break;
  }
  engine::CloseFile(state, handle);
  buffer.bytes[1 + loaded] = kViewMarker;
  return ok;
}

}  // namespace

uint32_t MoveForward(const ViewBuffer& buffer, uint32_t p, int k) {
  if (AtTrailingMarker(buffer, p)) return p;
  const uint8_t* bytes = buffer.bytes.data();
  for (;;) {
    const uint8_t b = bytes[++p];
    if (b == kViewMarker) return p;
    if (b == kCr && --k <= 0) return p;
  }
}

uint32_t MoveBackward(const ViewBuffer& buffer, uint32_t p, int k) {
  const uint8_t* bytes = buffer.bytes.data();
  while (p > 0) {
    const uint8_t b = bytes[--p];
    if (b == kViewMarker) return p;
    if (b == kCr && --k <= 0) return p;
  }
  return p;
}

uint32_t FindEnd(const ViewBuffer& buffer, uint32_t& lines) {
  const uint8_t* bytes = buffer.bytes.data();
  uint32_t line_ends = 0;
  uint32_t p = 0;
  for (;;) {
    const uint8_t b = bytes[++p];
    if (b == kViewMarker) break;
    if (b == kCr && ++line_ends == kMaxCountedLineEnds) break;
  }
  lines = line_ends + 1;
  return p;
}

std::string ExpandLine(const ViewBuffer& buffer, uint32_t p, int offset, int tab_width) {
  std::string row(kRowCells, ' ');
  const uint8_t* bytes = buffer.bytes.data();
  const int last_column = offset + kRowCells - 1;
  int column = 1;
  for (uint32_t i = p + 1; column <= last_column; ++i) {
    const uint8_t b = bytes[i];
    if (b == kCr || b == kViewMarker) break;
    if (b == kTab) {
      column = ((column - 1) / tab_width + 1) * tab_width + 1;  // blanks up to the stop
    } else if (b >= 0x20) {
      if (column >= offset) row[static_cast<size_t>(column - offset)] = static_cast<char>(b);
      ++column;
    }
  }
  return row;
}

std::string ViewTitle(std::string_view name, uint32_t size_bytes, uint16_t date, uint16_t time,
                      uint32_t lines) {
  const engine::DosDateTime when = engine::UnpackDosDate(date, time);
  std::string title = Padded(std::string(name), 14);
  title += RightAligned(size_bytes, 8) + " bytes";
  title += "    ";
  title += RightAligned(static_cast<uint32_t>(when.month), 2) + "-" + TwoDigits(when.day) + "-" +
           RightAligned(static_cast<uint32_t>(when.year), 4);
  title += RightAligned(static_cast<uint32_t>(when.hour), 4) + ":" + TwoDigits(when.minute) + ":" +
           TwoDigits(when.second);
  title += "    ";
  title += RightAligned(lines, 8) + " lines";
  return title;
}

int16_t TextViewer(engine::State& state, std::string_view title, const ViewBuffer& buffer,
                   uint32_t start, uint32_t end, int tab_width, int title_colour, int text_colour,
                   int first_row, int rows) {
  const uint32_t last_top = MoveBackward(buffer, end, rows);
  uint32_t top = start;
  int offset = 1;
  PrintAt(state, Padded(std::string(title), kRowCells), 1, first_row - 1, title_colour);
  PrintAt(state, Padded(kStatusLine, kRowCells), 1, first_row + rows, title_colour);
  DrawPage(state, buffer, top, end, offset, tab_width, text_colour, first_row, rows);
  namespace key = platform::key;
  for (;;) {
    const int16_t pressed = WaitKey(state, 1, first_row);
    // A forward move never starts from the trailing marker: the bytes after it are no text.
    const bool can_go_forward = top != end && !AtTrailingMarker(buffer, top);
    const uint32_t old_top = top;
    const int old_offset = offset;
    switch (pressed) {
      case key::kUp:
        if (top != start) top = MoveBackward(buffer, top, 1);
        break;
      case key::kDown:
        if (can_go_forward) top = MoveForward(buffer, top, 1);
        break;
      case key::kPgUp:
        if (top != start) top = MoveBackward(buffer, top, rows);
        break;
      case key::kPgDn:
        if (can_go_forward) top = MoveForward(buffer, top, rows);
        break;
      case key::kHome:
        top = start;
        offset = 1;
        break;
      case key::kEnd:
        top = last_top;
        offset = 1;
        break;
      case key::kLeft:
        if (offset != 1) --offset;
        break;
      case key::kRight:
        if (offset != kMaxOffset) ++offset;
        break;
      case key::kEnter:
      case key::kEsc:
        return pressed;
      default:
        break;
    }
    // A key whose condition does not hold changes nothing, so nothing is drawn.
    const bool redraw = top != old_top || offset != old_offset;
    if (redraw) DrawPage(state, buffer, top, end, offset, tab_width, text_colour, first_row, rows);
  }
}

void HandleView(State& state) {
  const int title_colour = ReadColour(state, state.ArgList[1], kMonochromeBright) & 0xFF;
  const int text_colour = ReadColour(state, state.ArgList[2], kMonochromeNormal) & 0xFF;
  RectBuffer saved;
  SaveRect(state, 1, 1, 80, 25, saved);

  std::string name = state.ArgList[0];
  SubstitutePlaceholders(state, name);
  engine::MakeSearchPattern(state, name);
  const std::string dir_part =
      name.substr(0, static_cast<size_t>(std::max(0, engine::DirPartLength(name))));

  bool failed = false;
  engine::ClearLastError(state);
  platform::DosFindRecord record;
  int found = engine::FindFirst(state, name, platform::kPlainFilesMask, record);
  while (found == 0 && engine::ErrorCode(state) == 0) {
    const std::string file_name = record.Name();
    ViewBuffer buffer;
    if (!LoadViewBuffer(state, dir_part + file_name, record.Size(), buffer)) {
      failed = true;
      break;
    }
    uint32_t lines = 0;
    uint32_t end = FindEnd(buffer, lines);
    // The title's count stops at the 65535th line end, but the pages go on to the text's own
    // end in every direction (End included).
    end = MoveForward(buffer, end, std::numeric_limits<int>::max());
    const std::string title =
        ViewTitle(file_name, record.Size(), record.Date(), record.Time(), lines);
    TextViewer(state, title, buffer, 0, end, kTabWidth, title_colour, text_colour, kFirstTextRow,
               kTextRows);
    found = engine::FindNext(state, record);
  }
  if (engine::ErrorCode(state) != 0) failed = true;
  RestoreRect(state, 1, 1, 80, 25, saved);
  state.FailFlag = failed ? 1 : 0;
}

}  // namespace ui
