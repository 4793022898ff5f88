// The text viewer's byte rules as tables, and the paths of VIEW that the end-to-end cases
// cannot reach: the sideways limit, the line-count cap, files that cannot be opened or read.
#include "ui/viewer.h"

#include <gtest/gtest.h>

#include <string>

#include "../platform/fixture.h"
#include "engine/core.h"
#include "fixture.h"
#include "platform/console.h"
#include "platform/host_drive_posix.h"
#include "ui/commands.h"

namespace {

namespace key = platform::key;
using platform_test::TempDir;

// Lays the text out between two markers, from index 1 on, so text byte i sits at position i + 1.
// The spare bytes behind the second marker stay zero.
ui::ViewBuffer Buffer(const std::string& text) {
  ui::ViewBuffer buffer;
  buffer.bytes.assign(text.size() + 16, 0);
  buffer.bytes[0] = ui::kViewMarker;
  std::copy(text.begin(), text.end(), buffer.bytes.begin() + 1);
  buffer.bytes[text.size() + 1] = ui::kViewMarker;
  return buffer;
}

std::string Trimmed(std::string row) {
  // For a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// A position names the line end in front of a line, and the leading marker plays that part for the
// first line. Forward from 0, one line gives the CR at 3 and two give the CR at 6; a third meets
// the 1Ah at 7 and sticks there. Backward from 7 the same stops come in reverse, down to 0.
TEST(ViewerRules, MovingStopsOnLineEndsAndMarkers) {
  // Positions: 0 marker, "ab" 1-2, CR 3, LF 4, "c" 5, CR 6, 1Ah 7 (the end), "x" 8, marker 9.
  const ui::ViewBuffer buffer = Buffer("ab\r\nc\r\x1Ax");
  struct Case {
    bool forward;
    uint32_t from;
    int lines;
    uint32_t to;
  } cases[] = {
      {true, 0, 1, 3},  {true, 0, 2, 6},  {true, 0, 5, 7},  {true, 3, 1, 6},
      {true, 7, 1, 7},  // never beyond the text's own end mark
      {false, 7, 1, 6}, {false, 7, 2, 3}, {false, 7, 9, 0}, {false, 0, 1, 0},
  };
  for (const Case& c : cases) {
    const uint32_t got = c.forward ? ui::MoveForward(buffer, c.from, c.lines)
                                   : ui::MoveBackward(buffer, c.from, c.lines);
    EXPECT_EQ(got, c.to) << (c.forward ? "forward " : "back ") << c.lines << " from " << c.from;
  }
  uint32_t lines = 0;
  EXPECT_EQ(ui::FindEnd(buffer, lines), 7u);
  // Two CRs and the empty line after the second make three; the LF and the "x" behind 1Ah add
  // nothing.
  EXPECT_EQ(lines, 3u);
}

// Tab stops lie 8 columns apart: in "A\tB" the B lands in column 9, and a tab that itself stands
// in column 9 runs on to column 17. LF, 01h and 1Fh take no column. The sideways offset applies
// after tabs are expanded, so offset 5 of "A\tB" shows the last four blanks of the gap and then B.
TEST(ViewerRules, ExpandingALine) {
  struct Case {
    std::string line;
    int offset;
    std::string row;
  } cases[] = {
      {"A\tB", 1, "A       B"},
      {"\tx", 1, "        x"},
      {"1234567\tC", 1, "1234567 C"},
      {"12345678\tD", 1, "12345678        D"},
      {"a\nb\x01"
       "c\x1F"
       "d",
       1, "abcd"},
      {"abcdef", 3, "cdef"},
      {"A\tB", 5, "    B"},
      {std::string(100, 'x') + "END", 90, std::string(11, 'x') + "END"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trimmed(ui::ExpandLine(Buffer(c.line), 0, c.offset, 8)), c.row) << c.line;
  }
  EXPECT_EQ(ui::ExpandLine(Buffer(std::string(300, 'y')), 0, 1, 8).size(), 80u);
}

// DOS packs the year as an offset from 1980 and the seconds in units of two: year 10 is 1990, and
// 10 and 29 in the low time bits are 20 and 58 seconds. 127 is the largest year offset that its
// seven bits hold.
TEST(ViewerRules, Title) {
  // 3 July 1990, 14:05:20 and 31 December 2107, 23:59:58.
  const uint16_t date = (10 << 9) | (7 << 5) | 3, time = (14 << 11) | (5 << 5) | 10;
  EXPECT_EQ(ui::ViewTitle("README.TXT", 2345, date, time, 57),
            "README.TXT        2345 bytes     7-03-1990  14:05:20          57 lines");
  const uint16_t late_date = (127 << 9) | (12 << 5) | 31, late_time = (23 << 11) | (59 << 5) | 29;
  EXPECT_EQ(ui::ViewTitle("A", 0, late_date, late_time, 1),
            "A                    0 bytes    12-31-2107  23:59:58           1 lines");
  EXPECT_EQ(ui::ViewTitle("README.TXT", 2345, date, time, 57).size(), 70u);
}

// Drive C: is a temporary directory here, so VIEW reaches real files through the DOS layer. Drive
// numbers start at 0 for A:, hence the 2.
struct ViewerMachine : ui_test::Machine {
  TempDir c;
  ViewerMachine() {
    pc.dos.MapFixedDisk('C', platform::MakeHostDrive(c.path()));
    pc.dos.SelectDrive(2);
    engine::InstallSystemHandlers(state);
  }
  // Runs VIEW C:\<name> with the given keys.
  void View(const std::string& name, std::initializer_list<int16_t> list) {
    // HandleView runs to its end within this call, so the list must hold every key it will read;
    // one read too many throws KeysExhausted.
    Keys(list);
    state.ArgList[0] = "C:\\" + name;
    state.ArgList[1] = "&H70";
    state.ArgList[2] = "&H1E";
    state.ArgCount = 3;
    ui::HandleView(state);
  }
};

TEST(Viewer, RightStopsAtOffset160) {
  ViewerMachine m;
  std::string line;
  for (int column = 1; column <= 300; ++column) line += static_cast<char>('0' + column % 10);
  m.c.Write("WIDE.TXT", line);
  // The last key wait is the Enter; the screen is read before it is handed out.
  std::string seen;
  m.keyboard->on_read = [&] {
    if (m.keyboard->keys.front() == key::kEnter) seen = m.Text(1, 2, 80);
  };
  // More presses than the limit allows: from column 1, 200 single steps would lead to column 201.
  m.keyboard->keys.assign(200, key::kRight);
  m.keyboard->keys.push_back(key::kEnter);
  m.state.ArgList = {"C:\\WIDE.TXT", "&H70", "&H1E"};
  m.state.ArgCount = 3;
  ui::HandleView(m.state);
  EXPECT_EQ(seen, line.substr(159, 80));  // columns 160 to 239
  EXPECT_EQ(m.state.FailFlag, 0);
}

// A page is 23 lines. The text has 70,001 lines, so the last page begins at 70001 - 22 = 69979,
// and 2900 pages from the top lead to 1 + 2900 * 23 = 66701. 3100 pages would pass the end, so the
// view stops on an empty page; Up then brings back "tail", and PgUp goes 23 lines further to
// 69978.
TEST(Viewer, PagingGoesOnPastTheLineCountCapInEveryDirection) {
  // 70,000 numbered lines and a tail: the title's count stops at the 65535th line end, the
  // pages do not.
  std::string text;
  for (int i = 1; i <= 70000; ++i) text += "L" + std::to_string(i) + "\r";
  text += "tail";
  const auto pages = [](int n) { return std::vector<int16_t>(static_cast<size_t>(n), key::kPgDn); };
  const auto then = [](std::vector<int16_t> keys, std::initializer_list<int16_t> more) {
    keys.insert(keys.end(), more);
    return keys;
  };
  struct Case {
    const char* what;
    std::vector<int16_t> keys;
    std::string top_line;  // the first text row after the keys
  } cases[] = {
      {"End: the last page", {key::kEnd}, "L69979"},
      {"End, PgUp", {key::kEnd, key::kPgUp}, "L69956"},
      {"End, Up", {key::kEnd, key::kUp}, "L69978"},
      {"End, Down", {key::kEnd, key::kDown}, "L69980"},
      {"End, PgDn: the page runs empty", {key::kEnd, key::kPgDn}, ""},
      {"End, PgDn, PgDn stays, Up", {key::kEnd, key::kPgDn, key::kPgDn, key::kUp}, "tail"},
      {"End, Home", {key::kEnd, key::kHome}, "L1"},
      {"pages from the top past the cap", pages(2900), "L66701"},
      {"pages from the top to the end and back", then(pages(3100), {key::kUp, key::kPgUp}),
       "L69978"},
  };
  for (const Case& c : cases) {
    ViewerMachine m;
    m.c.Write("MANY.TXT", text);
    std::string title, top_line;
    int reads = 0;
    // The screen is sampled just before a key is handed out: the title before the first key, the
    // top row when Esc is next and the keys before it have taken effect.
    m.keyboard->on_read = [&] {
      ++reads;
      if (reads == 1) title = m.Text(1, 1, 70);
      if (m.keyboard->keys.front() == key::kEsc) top_line = m.Text(1, 2, 80);
    };
    m.keyboard->keys.assign(c.keys.begin(), c.keys.end());
    m.keyboard->keys.push_back(key::kEsc);
    m.state.ArgList = {"C:\\MANY.TXT", "&H70", "&H1E"};
    m.state.ArgCount = 3;
    ui::HandleView(m.state);
    EXPECT_NE(title.find("65536 lines"), std::string::npos) << title;
    EXPECT_EQ(Trimmed(top_line), c.top_line) << c.what;
    EXPECT_EQ(m.state.FailFlag, 0);
  }
}

TEST(Viewer, FilesThatCannotBeLoadedFailAndRestoreTheScreen) {
  struct Case {
    platform::DosOp failing;
    int code;
  } cases[] = {
      {platform::DosOp::kOpen, platform::dos_error::kAccessDenied},
      {platform::DosOp::kRead, platform::dos_error::kAccessDenied},
      {platform::DosOp::kRead, platform::dos_error::kCriticalError},
      {platform::DosOp::kFindFirst, platform::dos_error::kCriticalError},
  };
  for (const Case& c : cases) {
    ViewerMachine m;
    m.c.Write("A.TXT", "first\r\n");
    m.c.Write("B.TXT", "second\r\n");
    const platform::TextScreen before = m.pc.screen;
    // Only the chosen operation fails; 0 lets the others through. The hook holds c by reference,
    // which works because the machine that owns it ends with the same loop pass.
    m.pc.dos.SetFaultHook(
        [&c](platform::DosOp op, std::string_view) { return op == c.failing ? c.code : 0; });
    m.View("*.TXT", {key::kEnter, key::kEnter});
    EXPECT_EQ(m.state.FailFlag, 1) << static_cast<int>(c.failing) << " " << c.code;
    EXPECT_EQ(m.recorder->key_waits, 0) << "no viewer opens";
    EXPECT_TRUE(m.pc.screen.cells == before.cells);
  }
}

// Finding no file is not an error, unlike a failed load. The key list is empty, so a key read
// would throw.
TEST(Viewer, NothingMatchingLeavesTheScreenAndNoFailure) {
  ViewerMachine m;
  const platform::TextScreen before = m.pc.screen;
  m.View("NONE.TXT", {});
  EXPECT_EQ(m.state.FailFlag, 0);
  EXPECT_TRUE(m.pc.screen.cells == before.cells);
}

}  // namespace
