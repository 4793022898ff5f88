// The script is looked up through the image drive itself, so the launcher finds it exactly as
// the installer's drive will show it.
#include "cli/diskette_images.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "engine/core.h"
#include "platform/dos_names.h"
#include "platform/fat_image_drive.h"
#include "platform/fat_image_posix.h"
#include "platform/host_drive_posix.h"

namespace cli {

namespace fs = std::filesystem;

bool IsDisketteImage(const std::string& host_path) {
  struct stat st {};
  return platform::IsImageName(fs::path(host_path).filename().string()) &&
         lstat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FindImageScript(const std::string& image_path, std::string& dos_name, std::string& error) {
  auto drive = platform::MakeImageFileDrive(image_path);
  std::unique_ptr<platform::DriveDirectory> root;
  std::vector<platform::ListedEntry> entries;
  if (drive->OpenRoot(root) != 0 || root->List(entries) != 0) {
    error = "diskette image " + image_path + " holds no FAT12 or FAT16 diskette that can be read";
    return false;
  }
  std::vector<std::string> scripts;
  for (const platform::ListedEntry& e : entries) {
    const std::string name = platform::dos_names::FoldName(e.dos_spelling);
    if (e.kind == platform::EntryInfo::Kind::kFile && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".FIL") == 0) {
      scripts.push_back(name);
    }
  }
  std::sort(scripts.begin(), scripts.end());
  if (scripts.size() == 1 ||
      std::find(scripts.begin(), scripts.end(), "INSTALL.FIL") != scripts.end()) {
    dos_name = scripts.size() == 1 ? scripts[0] : "INSTALL.FIL";
    return true;
  }
  if (scripts.empty()) {
    error = "diskette image " + image_path + " holds no .FIL script in its root";
  } else {
    error = "diskette image " + image_path + " holds several .FIL scripts and no INSTALL.FIL:";
    for (const std::string& s : scripts) error += " " + s;
  }
  return false;
}

std::vector<std::string> SiblingImages(const std::string& image_path) {
  std::error_code ec;
  const fs::path own = fs::absolute(image_path, ec).lexically_normal();
  if (ec) return {};
  const std::string stem = own.stem().string();
  if (stem.size() < 2 || stem.back() != '1') return {};
  struct Candidate {
    std::string stem;
    fs::path path;
    bool image;
  };
  std::vector<Candidate> candidates;
  for (const auto& entry : fs::directory_iterator(own.parent_path(), ec)) {
    const std::string path = entry.path().string();
    if (IsDisketteImage(path)) {
      candidates.push_back({entry.path().stem().string(), entry.path(), true});
    } else if (entry.is_directory(ec)) {
      candidates.push_back({entry.path().filename().string(), entry.path(), false});
    }
  }
  std::vector<std::string> disks;
  for (int number = 2;; ++number) {
    const std::string wanted = stem.substr(0, stem.size() - 1) + std::to_string(number);
    const fs::path* found = nullptr;
    int found_rank = 0;
    for (const Candidate& c : candidates) {
      // Images before folders, the same spelling before another letter case.
      int rank = (c.image ? 2 : 0) + (c.stem == wanted ? 1 : 0);
      if (engine::FoldUpper(c.stem) != engine::FoldUpper(wanted)) continue;
      if (!found || rank > found_rank || (rank == found_rank && c.path < *found)) {
        found = &c.path;
        found_rank = rank;
      }
    }
    if (!found) break;
    disks.push_back(found->string());
  }
  return disks;
}

std::unique_ptr<platform::Drive> MediumAt(const std::string& host_path) {
  if (IsDisketteImage(host_path)) return platform::MakeImageFileDrive(host_path);
  return platform::MakeHostDrive(host_path);
}

}  // namespace cli
