/*
 * Walks a DOS path down the host tree one name at a time. HostFileOf settles the drive, starts at
 * its host directory and reduces the path to plain parts, then asks EntriesShownAs for the host
 * entry behind each. Nothing is cached, so each call reads the directories again.
 */
#include "cli/host_names.h"

#include <system_error>

#include "engine/core.h"
#include "platform/dos_names.h"
#include "platform/host_fs_posix.h"

namespace cli {

namespace fs = std::filesystem;

std::vector<fs::path> EntriesShownAs(const fs::path& dir, const std::string& dos_name) {
  std::vector<fs::path> found;
  std::error_code ec;
  // With ec, a directory that cannot be opened gives an empty result instead of an exception.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::optional<std::string> spelling =
        platform::host_fs::DosSpelling(entry.path().filename().string());
    if (spelling && platform::dos_names::FoldName(*spelling) == dos_name) {
      found.push_back(entry.path());
    }
  }
  return found;
}

std::optional<std::string> HostFileOf(const platform::Dos& dos, std::string_view dos_path) {
  int drive0 = dos.CurrentDrive();
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    const std::string letter = engine::FoldUpper(dos_path.substr(0, 1));
    drive0 = letter[0] - 'A';
    dos_path.remove_prefix(2);
  }
  if (drive0 < 0 || drive0 >= 26) return std::nullopt;
  std::string host_root;
  for (const platform::Dos::HostDrive& drive : dos.HostDrives()) {
    if (drive.letter == 'A' + drive0) host_root = drive.host_dir;
  }
  if (host_root.empty()) return std::nullopt;
  std::vector<std::string> parts;
  auto add_parts = [&parts](std::string_view path) {
    while (!path.empty()) {
      const size_t slash = path.find('\\');
      const std::string_view part = path.substr(0, slash);
      if (part == "..") {
        // At the root, ".." has nothing to remove and is dropped.
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.emplace_back(part);
      }
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
  };
  // The current directory goes first: in SETUP\DATA, ..\A.FIL becomes SETUP, A.FIL.
  // CurrentDirectory takes 1 for A:, hence drive0 + 1.
  if (!dos_path.starts_with('\\')) {
    std::string current;
    if (dos.CurrentDirectory(drive0 + 1, current) != 0) return std::nullopt;
    add_parts(current);
  }
  add_parts(dos_path);
  fs::path host = host_root;
  for (const std::string& part : parts) {
    std::vector<fs::path> found = EntriesShownAs(host, platform::dos_names::FoldName(part));
    // With several matches, picking one could name the wrong file.
    if (found.size() != 1) return std::nullopt;
    host = found[0];
  }
  return host.string();
}

}  // namespace cli
