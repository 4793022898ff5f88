// The command line of filrun as a value: what the virtual PC gets (drives, diskettes, free
// space, the machine profile, environment, printer) and how the run is driven (headless, keys,
// snapshots, log). Parsing is pure; host paths are checked by the launcher afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/virtual_pc.h"

namespace cli {

// A headless run has nobody watching it: a script that loops ends after this many lines.
inline constexpr int64_t kDefaultMaxLines = 10'000'000;

// In a headless recording every key the installer reads takes this long, as if typed.
inline constexpr int kDefaultCastKeyDelayMs = 600;

struct FixedDiskOption {
  char letter;
  std::string host_dir;
};

struct DisketteDriveOption {
  char letter;
  std::vector<std::string> host_dirs;  // empty: a drive with no diskette
};

// The command interpreter of SHELL and RUN: none (a Linux host has no DOS one) or DOSBox.
enum class DosRunner { kNone, kDosbox };

struct FilrunOptions {
  std::vector<FixedDiskOption> fixed_disks;
  std::vector<DisketteDriveOption> diskette_drives;
  std::vector<std::string> extra_disks;  // further diskettes of the installer's drive
  char install_drive = 'A';
  std::vector<std::pair<char, uint64_t>> free_bytes;
  std::vector<char> write_protected;
  platform::MachineProfile machine;
  std::vector<std::pair<std::string, std::string>> env;  // an empty value removes
  platform::PrinterSetting printer;
  bool headless = false;
  std::optional<std::string> keys_path;  // "-": standard input
  std::optional<std::string> record_dir;
  bool record_every_change = false;  // also a snapshot before each command that changed the screen
  bool png = false;                  // a picture beside every snapshot
  std::optional<std::string> font_path;
  std::optional<std::string> save_keys_path;  // the keys the installer read, as a key script
  // --png-of SNAPSHOT OUT: draws a snapshot file and runs nothing.
  std::optional<std::pair<std::string, std::string>> png_of;
  std::optional<std::string> log_path;
  std::optional<std::string> cast_path;  // asciicast v2 of the run
  std::optional<std::string> gif_path;   // animated GIF of the run
  std::optional<int> cast_key_delay_ms;  // unset: kDefaultCastKeyDelayMs
  DosRunner dos_runner = DosRunner::kNone;
  std::optional<int64_t> max_lines;  // unset: kDefaultMaxLines in headless mode, else none
  unsigned timeout_seconds = 0;      // 0: none
  bool help = false;
  bool version = false;
  bool check = false;   // --check: the script is checked, not run
  bool strict = false;  // a warning ends the run with its own exit status
  // The undo record: where (default: a new one under the state directory), or none.
  std::optional<std::string> undo_record_dir;
  bool no_undo_record = false;
  bool dry_run = false;             // the run is taken back at its end
  std::optional<std::string> undo;  // --undo RECORD|last: runs nothing
  bool undo_list = false;
  bool force = false;  // --undo takes back places changed since the run too
  std::string installer;
};

struct ParsedOptions {
  FilrunOptions options;
  std::string error;  // one line; empty when the command line is good
};

// `args` without the program name.
ParsedOptions ParseFilrunOptions(const std::vector<std::string>& args);

// --help: the options with what they do, and the exit statuses.
std::string FilrunUsage();

// "6.22" -> 622, "3.3" -> 330 (the DOS rule: one minor digit means tens); nullopt when malformed.
std::optional<int> ParseVersion(std::string_view text);

}  // namespace cli
