// The operating-system operations of the installation commands, over the virtual PC's DOS.
// Recording operations clear LastError and store the DOS code on failure; result-code
// operations report through their results and leave LastError alone, except that a critical
// error inside them leaves 71 there (the handler the engine installs).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/state.h"
#include "platform/dos.h"
#include "platform/dos_date.h"

namespace engine {

// ---- Recording operations ----
void MakeDir(State& state, std::string_view path);
void RemoveDir(State& state, std::string_view path);
void ChangeDir(State& state, std::string_view path);
// Deletes every plain, read-only, hidden or system file matching; nothing matching records 2;
// the first failing delete records its code and ends the run (earlier deletions stand).
void DeleteFiles(State& state, std::string_view name_or_pattern);
// Removes what stands under the name of one of the installer's own temporary files, by that
// one name: a file, a link (never what it leads to, and one that leads nowhere on the drive
// too) or an empty directory. Nothing there is
// no failure and is not logged; anything else records its code.
void RemoveTemporaryFile(State& state, std::string_view name);
void RenameFile(State& state, std::string_view from, std::string_view to);
// Renames `from` over an existing `to` in one step; a read-only `to` records 5.
void ReplaceFile(State& state, std::string_view from, std::string_view to);
// A block of bytes / 16 + 1 paragraphs: its segment, or 0 with LastError 7.
uint16_t AllocBlock(State& state, uint32_t bytes);
// 0, or -1 for a segment that is not an allocated block.
int FreeBlock(State& state, uint16_t segment);

// ---- Result-code operations ----
int FindFirst(State& state, std::string_view pattern, uint8_t mask,
              platform::DosFindRecord& record);
int FindNext(State& state, platform::DosFindRecord& record);
// drive1: 1 = A, 0 = current. invalid is set for a drive DOS does not know (or cannot read).
void DiskFreeSpace(State& state, int drive1, uint32_t& total_bytes, uint32_t& free_bytes,
                   bool& invalid);
int IsFixedDisk(State& state, int drive1);
void SelectDrive(State& state, int drive0);

// CopyFile results.
inline constexpr int kCopyDone = 0;
inline constexpr int kCopyOpenFailed = 1;
inline constexpr int kCopyCreateFailed = 2;
inline constexpr int kCopyReadFailed = 3;
inline constexpr int kCopyWriteFailed = 4;
inline constexpr int kCopyDiskFull = 5;
// Copies the source to the target; the memory block at `buffer_segment` must exist, though the
// host moves the bytes in larger steps of its own. The target gets the source's attributes plus
// archive, and its date and time whatever happened; a partly written new target stays. An
// existing target is replaced only by a complete copy, written as COPY.$$$ beside it: on any
// failure the old file stays as it was (a read-only one is refused, 2). A target that is the
// source itself is refused (2).
int CopyFile(State& state, std::string_view source, std::string_view target,
             uint16_t buffer_segment, uint32_t buffer_size);

// Handle operations: the handle or byte count, or -(DOS code).
int CreateFile(State& state, std::string_view name, uint8_t attributes);
int OpenFile(State& state, std::string_view name, int access_mode);
int32_t ReadFile(State& state, int handle, uint32_t count, void* buffer);
// Fewer bytes than asked means the disk is full.
int32_t WriteFile(State& state, int handle, uint32_t count, const void* buffer);
int CloseFile(State& state, int handle);
// Get (set = false) fills date and time only on success; set stamps the file. The DOS code.
int FileDateTime(State& state, int handle, bool set, uint16_t& date, uint16_t& time);

using platform::DosDateTime;
using platform::PackDosDate;
using platform::UnpackDosDate;

// ---- Path helpers ----
// 1-based position of the last "\" (else of the last ":"), 0 when neither, -1 for "".
int DirPartLength(std::string_view path);
// "\" at the end gets "*.*"; the name of a directory gets "\*.*"; anything else stays.
void MakeSearchPattern(State& state, std::string& path);
// The target name for a found name under a name pattern (SETUP.EXE, *.BAK -> SETUP.BAK). A
// name without extension comes out with a trailing dot, which DOS takes as the plain name.
std::string ApplyNamePattern(std::string_view found_name, std::string_view name_pattern);

}  // namespace engine
