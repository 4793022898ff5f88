// UNPACK over a file that is there, whole runs on a virtual PC, with each DOS operation failing
// in turn at each of its first calls: the old file is either replaced by the complete entry or
// left as it was, never cut, whatever failed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "actions/commands.h"
#include "engine/commands.h"
#include "engine/startup.h"
#include "engine/state.h"
#include "platform/console.h"
#include "platform/headless.h"
#include "platform/host_drive_posix.h"
#include "platform/virtual_pc.h"
#include "ui/commands.h"
#include "unit/common/implode.h"
#include "unit/common/temp_dir.h"
#include "unpack/archive/implode.h"
#include "unpack/commands.h"
#include "unpack/container.h"
#include "unpack/crc32/crc32.h"

namespace pc = unpack::container;

namespace {

// Every command: the tests of unpack may reach every folder below the front ends.
const engine::CommandHandlers kHandlers =
    engine::BindHandlers({engine::kCommandHandlers, ui::kCommandHandlers, actions::kCommandHandlers,
                          unpack::kCommandHandlers});

std::string Implode(const std::string& data) {
  std::string stream = test_common::Implode(data);
  EXPECT_FALSE(stream.empty());
  return stream;
}

// A one-volume container holding `name` with `content`, stored or compressed.
std::string Container(const std::string& name, const std::string& content, bool compressed) {
  const pc::Header header = pc::MakeHeader(20, 0x12345678, 1);
  std::string bytes(header.begin(), header.end());
  pc::EntryData entry;
  entry.crc = crc32::Compute(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  entry.method = compressed ? 1 : 0;
  uint8_t data[pc::kEntryDataBytes];
  pc::EncodeEntryData(entry, data);
  bytes += static_cast<char>(pc::kEntryHeader);
  bytes += static_cast<char>(name.size());
  bytes += name;
  bytes.append(reinterpret_cast<const char*>(data), sizeof data);
  const std::string body = compressed ? Implode(content) : content;
  const auto length = static_cast<uint32_t>(body.size());
  bytes += static_cast<char>(pc::kDataBlock);
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(length >> shift);
  bytes += body;
  bytes += static_cast<char>(pc::kEndOfEntry);
  return bytes;
}

TEST(UnpackReplace, AnOldFileIsReplacedWholeOrNotAtAll) {
  std::string content;
  for (int i = 0; content.size() < 20000; ++i) content += "line " + std::to_string(i) + "\r\n";
  const platform::DosOp kinds[] = {platform::DosOp::kCreate,      platform::DosOp::kOpen,
                                   platform::DosOp::kRead,        platform::DosOp::kWrite,
                                   platform::DosOp::kClose,       platform::DosOp::kRename,
                                   platform::DosOp::kReplace,     platform::DosOp::kDelete,
                                   platform::DosOp::kSetFileTime, platform::DosOp::kGetAttributes};
  int replaced = 0, kept = 0;
  for (bool compressed : {false, true}) {
    const std::string packed = Container("OLD.TXT", content, compressed);
    for (platform::DosOp kind : kinds) {
      for (int nth = 1; nth <= 4; ++nth) {
        SCOPED_TRACE(std::string(compressed ? "compressed" : "stored") + " op " +
                     std::to_string(static_cast<int>(kind)) + " call " + std::to_string(nth));
        test_common::TempDir a, c;
        a.Write("INSTALL.FIL", "UNPACK GAME.PAK 0 0 31 0 0 79\r\n");
        a.Write("GAME.PAK", packed);
        c.Write("OLD.TXT", "old");
        platform::VirtualPc machine;
        machine.dos.MapDisketteDrive('A', platform::MakeHostDrives({a.path()}), 0);
        machine.dos.MapFixedDisk('C', platform::MakeHostDrive(c.path()));
        machine.dos.SelectDrive(0);
        machine.display = std::make_unique<platform::NullDisplay>(nullptr);
        machine.clock = std::make_unique<platform::VirtualClock>();
        machine.keyboard =
            std::make_unique<platform::ScriptedKeyboard>(std::vector<int16_t>{13, 13});
        int calls = 0;
        // Only the target drive fails (or a handle, which has no path).
        machine.dos.SetFaultHook([&](platform::DosOp op, std::string_view path) {
          const bool on_c = path.empty() || path.starts_with("C:") || path.starts_with("c:");
          return op == kind && on_c && ++calls == nth ? platform::dos_error::kAccessDenied : 0;
        });
        engine::State state;
        state.pc = &machine;
        try {
          engine::RunInstaller(state, kHandlers, "A:\\INSTALL.EXE");
        } catch (const platform::KeysExhausted&) {
        }
        const std::string now = c.Read("OLD.TXT");
        if (now == content) {
          ++replaced;
          EXPECT_EQ(state.FailFlag, 0);
        } else {
          ++kept;
          EXPECT_EQ(now, "old");
        }
      }
    }
  }
  // Both endings were met: the sweep reached past the replacement and failed before it.
  EXPECT_GT(replaced, 0);
  EXPECT_GT(kept, 0);
}

}  // namespace
