// DosServices: each operation is one call into the virtual PC's DOS plus the error model of
// the installer (LastError recording or a plain result). Path helpers are pure text rules.
#include "engine/dos_services.h"

#include <algorithm>
#include <vector>

#include "engine/errors.h"
#include "platform/dos_names.h"

namespace engine {

namespace {

constexpr uint8_t kDeleteMask = 0x27;
constexpr uint8_t kEverythingMask = 0x3F;

platform::Dos& DosOf(State& state) {
  return state.pc->dos;
}

}  // namespace

void MakeDir(State& state, std::string_view path) {
  ClearLastError(state);
  RecordError(state, DosOf(state).MakeDir(path));
}

void RemoveDir(State& state, std::string_view path) {
  ClearLastError(state);
  RecordError(state, DosOf(state).RemoveDir(path));
}

void ChangeDir(State& state, std::string_view path) {
  ClearLastError(state);
  RecordError(state, DosOf(state).ChangeDir(path));
}

void DeleteFiles(State& state, std::string_view name_or_pattern) {
  ClearLastError(state);
  // The found names replace the name part of the given one, as DOS returns bare names.
  int dir_length = std::max(DirPartLength(name_or_pattern), 0);
  std::string dir(name_or_pattern.substr(0, static_cast<size_t>(dir_length)));
  platform::DosFindRecord record;
  if (DosOf(state).FindFirst(name_or_pattern, kDeleteMask, record) != 0) {
    RecordError(state, platform::dos_error::kFileNotFound);
    return;
  }
  do {
    int e = DosOf(state).DeleteFile(dir + record.Name());
    if (e != 0) {
      RecordError(state, e);
      return;
    }
  } while (DosOf(state).FindNext(record) == 0);
}

void RemoveTemporaryFile(State& state, std::string_view name) {
  ClearLastError(state);
  int e = DosOf(state).DeleteScratchFile(name);
  if (e == platform::dos_error::kFileNotFound) return;
  uint8_t attributes = 0;
  if (e == platform::dos_error::kAccessDenied &&
      DosOf(state).GetAttributes(name, attributes) == 0 &&
      (attributes & platform::attr::kDirectory) != 0) {
    e = DosOf(state).RemoveDir(name);
  }
  RecordError(state, e);
}

void RenameFile(State& state, std::string_view from, std::string_view to) {
  ClearLastError(state);
  RecordError(state, DosOf(state).RenameFile(from, to));
}

void ReplaceFile(State& state, std::string_view from, std::string_view to) {
  ClearLastError(state);
  RecordError(state, DosOf(state).ReplaceFile(from, to));
}

uint16_t AllocBlock(State& state, uint32_t bytes) {
  ClearLastError(state);
  uint16_t segment = state.pc->memory.Allocate(bytes / 16 + 1);
  if (segment == 0) RecordError(state, platform::dos_error::kMemoryBlocksDestroyed);
  return segment;
}

int FreeBlock(State& state, uint16_t segment) {
  ClearLastError(state);
  if (state.pc->memory.Free(segment) == 0) return 0;
  RecordError(state, platform::dos_error::kInvalidMemoryBlock);
  return -1;
}

int FindFirst(State& state, std::string_view pattern, uint8_t mask,
              platform::DosFindRecord& record) {
  return DosOf(state).FindFirst(pattern, mask, record);
}

int FindNext(State& state, platform::DosFindRecord& record) {
  return DosOf(state).FindNext(record);
}

void DiskFreeSpace(State& state, int drive1, uint32_t& total_bytes, uint32_t& free_bytes,
                   bool& invalid) {
  uint32_t total = 0, free = 0;
  DosOf(state).DiskFreeSpace(drive1, total, free, invalid);
  if (!invalid) {
    total_bytes = total;
    free_bytes = free;
  }
}

int IsFixedDisk(State& state, int drive1) {
  return DosOf(state).IsFixedDisk(drive1);
}

void SelectDrive(State& state, int drive0) {
  DosOf(state).SelectDrive(drive0);
}

namespace {

constexpr std::string_view kCopyTemporaryName = "COPY.$$$";

// The copy's own temporary file beside an existing target: one fixed name, made fresh (a
// leftover of an earlier run, or a link of that name, is removed as a name first).
int CreateCopyTemporary(platform::Dos& dos, const std::string& name, int& handle) {
  int e = dos.CreateNew(name, platform::attr::kArchive, handle);
  if (e == platform::dos_error::kFileExists && dos.DeleteFile(name) == 0) {
    e = dos.CreateNew(name, platform::attr::kArchive, handle);
  }
  return e;
}

}  // namespace

int CopyFile(State& state, std::string_view source, std::string_view target,
             uint16_t buffer_segment, uint32_t buffer_size) {
  platform::Dos& dos = DosOf(state);
  int source_handle = -1;
  if (dos.Open(source, platform::open_mode::kRead, source_handle) != 0) return kCopyOpenFailed;
  uint8_t attributes = 0;
  int target_handle = -1;
  bool created = dos.GetHandleAttributes(source_handle, attributes) == 0;
  const uint8_t target_attributes = (attributes & 0x07) | platform::attr::kArchive;
  // An existing target is never written in place: the copy goes to a fresh temporary beside
  // it, which takes the target's place only when complete. A write error then leaves the old
  // file whole, and a target with further names (a hard link) keeps their content.
  std::string temporary;
  if (created) {
    // A new name cannot be the source, so only a target that exists needs the same-file test:
    // copying a file onto itself would truncate the only copy before reading it.
    const int e = dos.CreateNew(target, target_attributes, target_handle);
    if (e == platform::dos_error::kFileExists) {
      uint8_t old_attributes = 0;
      created = !dos.SameFile(source, target) && dos.GetAttributes(target, old_attributes) == 0 &&
                (old_attributes & platform::attr::kReadOnly) == 0;
      if (created) {
        const int length = DirPartLength(target);
        const size_t dir_length = length > 0 ? static_cast<size_t>(length) : 0;
        if (platform::dos_names::FoldName(target.substr(dir_length)) == kCopyTemporaryName) {
          // The target is the temporary's own name: nothing beside it to write first.
          created = dos.Create(target, target_attributes, target_handle) == 0;
        } else {
          temporary = std::string(target.substr(0, dir_length)) + std::string(kCopyTemporaryName);
          created = CreateCopyTemporary(dos, temporary, target_handle) == 0;
        }
      }
    } else {
      created = e == 0;
    }
  }
  if (!created) {
    dos.Close(source_handle);
    return kCopyCreateFailed;
  }
  // The block must be there (no copy without it), but the bytes need not pass through it: the
  // host moves them between the files in steps far larger than the block, which is what keeps
  // a copy as fast as the host's own. Results and the partial target on a full disk are those
  // of reading and writing through the block.
  constexpr uint32_t kHostStepBytes = 1 << 20;
  int result = kCopyDone;
  if (!state.pc->memory.Data(buffer_segment) || buffer_size == 0 ||
      state.pc->memory.Size(buffer_segment) == 0) {
    result = kCopyReadFailed;
  }
  while (result == kCopyDone) {
    uint32_t read = 0, written = 0;
    int write_error = 0;
    if (dos.CopyData(source_handle, target_handle, kHostStepBytes, read, written, write_error) !=
        0) {
      result = kCopyReadFailed;
    } else if (write_error != 0) {
      result = kCopyWriteFailed;
    } else if (read == 0) {
      break;
    } else if (written < read) {
      result = kCopyDiskFull;
    }
  }
  uint16_t date = 0, time = 0;
  if (dos.GetFileDateTime(source_handle, date, time) == 0) {
    dos.SetFileDateTime(target_handle, date, time);
  }
  dos.Close(source_handle);
  const int close_error = dos.Close(target_handle);
  if (temporary.empty()) return result;
  if (result == kCopyDone && close_error != 0) result = kCopyWriteFailed;
  if (result == kCopyDone) {
    if (dos.ReplaceFile(temporary, target) != 0) {
      result = kCopyCreateFailed;
    } else if (target_attributes != platform::attr::kArchive) {
      dos.SetAttributes(target, target_attributes);
    }
  }
  if (result != kCopyDone) dos.DeleteFile(temporary);
  return result;
}

int CreateFile(State& state, std::string_view name, uint8_t attributes) {
  int handle = -1;
  int e = DosOf(state).Create(name, attributes, handle);
  return e != 0 ? -e : handle;
}

int OpenFile(State& state, std::string_view name, int access_mode) {
  int handle = -1;
  int e = DosOf(state).Open(name, access_mode, handle);
  return e != 0 ? -e : handle;
}

int32_t ReadFile(State& state, int handle, uint32_t count, void* buffer) {
  uint32_t done = 0;
  int e = DosOf(state).Read(handle, buffer, count, done);
  return e != 0 ? -e : static_cast<int32_t>(done);
}

int32_t WriteFile(State& state, int handle, uint32_t count, const void* buffer) {
  uint32_t done = 0;
  int e = DosOf(state).Write(handle, buffer, count, done);
  return e != 0 ? -e : static_cast<int32_t>(done);
}

int CloseFile(State& state, int handle) {
  return DosOf(state).Close(handle);
}

int FileDateTime(State& state, int handle, bool set, uint16_t& date, uint16_t& time) {
  if (set) return DosOf(state).SetFileDateTime(handle, date, time);
  uint16_t got_date = 0, got_time = 0;
  int e = DosOf(state).GetFileDateTime(handle, got_date, got_time);
  if (e == 0) {
    date = got_date;
    time = got_time;
  }
  return e;
}

int DirPartLength(std::string_view path) {
  if (path.empty()) return -1;
  size_t pos = path.rfind('\\');
  if (pos == std::string_view::npos) pos = path.rfind(':');
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

void MakeSearchPattern(State& state, std::string& path) {
  if (!path.empty() && path.back() == '\\') {
    path += "*.*";
    return;
  }
  platform::DosFindRecord record;
  if (DosOf(state).FindFirst(path + "\\*.*", kEverythingMask, record) == 0) path += "\\*.*";
}

std::string ApplyNamePattern(std::string_view found_name, std::string_view name_pattern) {
  using platform::dos_names::ToFcb;
  platform::dos_names::Fcb found = ToFcb(found_name);
  platform::dos_names::Fcb pattern = ToFcb(name_pattern);
  std::string out;
  auto part = [&](size_t first, size_t count) {
    for (size_t i = first; i < first + count; ++i) {
      char c = pattern[i];
      if (c == '?') c = found[i] == '?' ? ' ' : found[i];
      if (c == ' ') break;
      out += c;
    }
  };
  part(0, 8);
  out += '.';
  part(8, 3);
  return out;
}

}  // namespace engine
