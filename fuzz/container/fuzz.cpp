// Container fuzz target: any byte string as a packed file, in two passes. First walked record by
// record through the container reader as filpack walks it, each entry's data expanded (into a
// bounded buffer) and its CRC taken; a name or directory the rules accept never leads out of the
// target directory. Then installed by UNPACK itself, in-process on a virtual PC over temporary
// drives (the input on diskette 1, and again as volume 2 on diskette 2), with a few Enter keys
// for its boxes and prompts: the run must end as a run ends, and nothing may appear outside the
// target drive but the installer's own two files per diskette.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_table.h"
#include "engine/startup.h"
#include "engine/state.h"
#include "platform/console.h"
#include "platform/headless.h"
#include "platform/host_drive_posix.h"
#include "platform/virtual_pc.h"
#include "unpack/archive/implode.h"
#include "unpack/container.h"
#include "unpack/crc32/crc32.h"

namespace pc = unpack::container;
namespace fs = std::filesystem;

namespace {

void CheckConfined(const std::string& path) {
  if (path.find(':') != std::string::npos || path.starts_with("\\") ||
      path.find("..") != std::string::npos || path.find('/') != std::string::npos)
    std::abort();
}

void WalkRecords(const uint8_t* data, size_t size) {
  size_t at = 0;
  const pc::ByteSource source = [&](uint8_t* buffer, size_t count) -> long {
    const size_t n = count < size - at ? count : size - at;
    if (n > 0) std::memcpy(buffer, data + at, n);
    at += n;
    return static_cast<long>(n);
  };
  pc::Header header{};
  if (pc::ReadExactly(source, header.data(), header.size()) != pc::Status::kOk) return;
  if (!pc::HeaderValid(header, 1)) return;
  std::vector<uint8_t> stream;
  std::vector<uint8_t> output(1 << 16);
  bool open = false;
  pc::EntryData entry;
  for (int records = 0; records < 10000; ++records) {
    pc::Record record;
    if (pc::ReadRecord(source, record) != pc::Status::kOk) return;
    switch (record.type) {
      case pc::kEntryHeader:
        if (open || !pc::IsPlainName(record.name)) return;
        CheckConfined(record.name);
        if (record.name.find('\\') != std::string::npos) std::abort();
        entry = record.entry;
        stream.clear();
        open = true;
        break;
      case pc::kDataBlock: {
        if (!open) return;
        const size_t length = static_cast<size_t>(record.length);
        if (length > size - at) return;
        const size_t old = stream.size();
        stream.resize(old + length);
        if (pc::ReadExactly(source, stream.data() + old, length) != pc::Status::kOk) std::abort();
        break;
      }
      case pc::kEndOfEntry: {
        if (!open) return;
        open = false;
        uint32_t crc = 0;
        if (entry.method == 0) {
          crc = crc32::Compute(stream.data(), stream.size());
        } else if (entry.method == 1) {
          size_t written = 0;
          archive::ExplodeBuffer(stream.data(), stream.size(), output.data(), output.size(),
                                 written);
          if (written > output.size()) std::abort();
          crc = crc32::Compute(output.data(), written);
        }
        (void)crc;
        break;
      }
      case pc::kDirectory:
        if (open || !pc::IsDirectoryRecordPath(record.name)) return;
        CheckConfined(record.name);
        break;
      case pc::kEndOfVolume:
        // The next volume of a fuzzed container is the rest of the input, behind its header.
        if (pc::ReadExactly(source, header.data(), header.size()) != pc::Status::kOk) return;
        break;
      default:
        return;
    }
  }
}

// The scratch folders of one fuzzing process: two diskettes and the target drive.
struct Drives {
  fs::path root;
  fs::path disk1, disk2, target;
  Drives() {
    char pattern[] = "/tmp/fuzz-container-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    root = pattern;
    disk1 = root / "disk1";
    disk2 = root / "disk2";
    target = root / "c";
    for (const fs::path& dir : {disk1, disk2, target}) fs::create_directory(dir);
  }
  ~Drives() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void CheckOnlyInstallerFiles(const fs::path& dir) {
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "INSTALL.FIL" && name != "GAME.PAK") std::abort();
  }
}

void RunUnpack(const Drives& drives, const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Write(drives.disk1 / "INSTALL.FIL", "UNPACK GAME.PAK 0 0 31 0 0 79\r\n");
  Write(drives.disk1 / "GAME.PAK", input);
  // Volume 2 repeats the input under the header of a continuation.
  std::string second = input;
  if (second.size() >= pc::kHeaderBytes) second[8] = 2;
  Write(drives.disk2 / "GAME.PAK", second);

  platform::VirtualPc machine;
  machine.dos.MapDisketteDrive(
      'A', platform::MakeHostDrives({drives.disk1.string(), drives.disk2.string()}), 0);
  machine.dos.MapFixedDisk('C', platform::MakeHostDrive(drives.target.string()));
  machine.dos.SelectDrive(0);
  machine.display = std::make_unique<platform::NullDisplay>(nullptr);
  machine.clock = std::make_unique<platform::VirtualClock>();
  machine.keyboard =
      std::make_unique<platform::ScriptedKeyboard>(std::vector<int16_t>{13, 13, 13, 13}, nullptr);
  engine::State state;
  state.pc = &machine;
  try {
    engine::RunInstaller(state, cli::InstallerCommands(), "A:\\INSTALL.EXE");
  } catch (const platform::KeysExhausted&) {
    // A prompt that wanted more keys than the run has: an ending like any other here.
  }

  // Nothing beside the drives, nothing new on the diskettes.
  for (const fs::directory_entry& e : fs::directory_iterator(drives.root)) {
    const fs::path& p = e.path();
    if (p != drives.disk1 && p != drives.disk2 && p != drives.target) std::abort();
  }
  CheckOnlyInstallerFiles(drives.disk1);
  CheckOnlyInstallerFiles(drives.disk2);
  for (const fs::directory_entry& e : fs::directory_iterator(drives.target)) fs::remove_all(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Drives drives;  // one set per process: made once, removed at exit
  WalkRecords(data, size);
  RunUnpack(drives, data, size);
  return 0;
}
