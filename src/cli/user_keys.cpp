// The keys are taken out of the keyboard path after the key log (--save-keys) has them, so a
// replay changes diskettes and takes pictures as the run did.
#include "cli/user_keys.h"

#include <cstdio>
#include <utility>

#include "platform/key_script.h"
#include "platform/screenshot.h"
#include "platform/terminal.h"

namespace cli {

namespace {

constexpr char kKeys[] = "Ctrl-F4 next diskette, Ctrl-F5 screenshot, Ctrl-] quit";
constexpr int kMostPictures = 9999;

}  // namespace

UserKeys::UserKeys(std::unique_ptr<platform::Keyboard> inner, platform::VirtualPc& pc,
                   UserKeySettings settings)
    : inner_(std::move(inner)), pc_(pc), settings_(std::move(settings)) {}

// Passes on keys from the inner keyboard, except diskette and screenshot keys, which are acted on
// here and give 0 to the caller instead of their code.
int16_t UserKeys::ReadKey() {
  const int16_t code = inner_->ReadKey();
  platform::Dos& dos = pc_.dos;
  const char letter = settings_.letter;
  // Diskette numbers start at 1 and drive indexes at 0, hence number - 1. A number of 0 means the
  // code is no insert key and falls through to the tests below.
  if (int number = platform::InsertedDisketteNumber(code)) {
    if (!dos.InsertDiskette(letter, number - 1)) {
      pc_.Log("INSERT:" + std::to_string(number) + ": drive " + letter + ": has no diskette " +
              std::to_string(number));
    } else {
      ++pc_.diskettes_changed_by_hand;
    }
    return 0;
  }
  if (code == platform::key::kCtrlF4) {
    // The count test keeps the modulo from dividing by zero. With three diskettes and index 2
    // inserted, (2 + 1) % 3 gives 0, so the set wraps round to diskette 1.
    const int count = dos.DisketteCount(letter);
    if (count > 0 && dos.InsertDiskette(letter, (dos.InsertedDiskette(letter) + 1) % count))
      ++pc_.diskettes_changed_by_hand;
    return 0;
  }
  if (code == platform::key::kCtrlF5) {
    Screenshot();
    return 0;
  }
  return code;
}

std::string UserKeys::SetText() const {
  const int count = pc_.dos.DisketteCount(settings_.letter);
  return count == 1 ? "diskette 1" : "diskettes 1-" + std::to_string(count);
}

// Does nothing without a terminal, so what must be kept goes to the log as well.
void UserKeys::Title(const std::string& first_part) {
  if (settings_.terminal) {
    platform::SetTerminalTitle(first_part + " - " + kKeys);
  }
}

void UserKeys::Start() {
  pc_.Log(std::string("drive ") + settings_.letter + ": diskette 1 of a set of " +
          std::to_string(pc_.dos.DisketteCount(settings_.letter)));
  Title("filrun " + settings_.installer_name + ": " + SetText());
}

// Refreshes the title for the diskette asked for; a wanted of 0 names none in particular and is
// never reported missing.
void UserKeys::DiskettePrompt(int wanted) {
  // Runs before the count is read, so that diskettes it adds to the set are counted at this
  // prompt.
  if (settings_.find_diskettes) settings_.find_diskettes();
  const int count = pc_.dos.DisketteCount(settings_.letter);
  if (wanted == 0 || (wanted >= 1 && wanted <= count)) {
    // Forgetting the missing number lets a later shortage of the same diskette be logged again.
    missing_logged_ = 0;
    Title("filrun " + settings_.installer_name + ": " + SetText());
    return;
  }
  std::string text =
      "no diskette " + std::to_string(wanted) + " in the set (" + SetText() + " found)";
  // Repeated prompts for the same missing diskette log it once, though the title is set each time.
  if (missing_logged_ != wanted) {
    missing_logged_ = wanted;
    pc_.Log(text);
  }
  // With stem "disk", extension ".img" and wanted 4, the hint reads "add disk4.img and press
  // Enter".
  if (!settings_.set_stem.empty() && wanted > 0) {
    text += ": add " + settings_.set_stem + std::to_string(wanted) + settings_.set_extension +
            " and press Enter";
  }
  Title("filrun: " + text);
}

// Each step runs only while error is empty, so the first failure is the one logged and shown in
// the title.
void UserKeys::Screenshot() {
  std::string error = settings_.picture_refusal;
  // The font is loaded at the first picture and kept; after a failed load the flag stays false and
  // the next key press tries again.
  if (error.empty() && !font_loaded_) {
    if (!platform::PngSupported()) {
      error = "this filrun was built without libpng";
    } else if (settings_.font_path ? platform::LoadConsoleFont(*settings_.font_path, font_, error)
                                   : platform::LoadDefaultConsoleFont(font_, error)) {
      font_loaded_ = true;
    }
  }
  if (error.empty()) {
    const std::vector<platform::Rgb> pixels = platform::RenderScreen(pc_.screen, font_);
    // Starts true so that the loop is entered, and so that a counter already at 9999 is reported
    // as all names taken.
    bool exists = true;
    while (exists && pictures_ < kMostPictures) {
      char name[32];
      // The counter outlives the call, so the next picture starts after the last number tried. If
      // filrun-0001.png exists, the loop moves on to 0002; a failure with exists false ends it and
      // keeps the writer's error.
      std::snprintf(name, sizeof name, "filrun-%04d.png", ++pictures_);
      const std::string path = settings_.picture_dir + "/" + name;
      if (platform::WriteNewPng(path, pixels, platform::kScreenshotWidth,
                                platform::kScreenshotHeight, exists, error)) {
        pc_.Log("screenshot: " + path);
        Title("filrun: screenshot " + path);
        return;
      }
    }
    if (exists) error = "filrun-0001.png to filrun-9999.png all exist in " + settings_.picture_dir;
  }
  pc_.Log("no screenshot: " + error);
  Title("filrun: no screenshot: " + error);
}

}  // namespace cli
