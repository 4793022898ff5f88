// The user's hand outside the installer: the keys that change the installer's diskette or take
// a picture of the screen, which never reach the installer, and the terminal's title, which
// always names them and the way out, and says what a diskette prompt is waiting for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/console_font.h"
#include "platform/virtual_pc.h"

namespace cli {

struct UserKeySettings {
  char letter = 'A';           // the installer's drive
  std::string installer_name;  // for the title
  bool terminal = false;       // there is a title to set
  // Where Ctrl-F5 writes its pictures, or why it writes none.
  std::string picture_dir;
  std::string picture_refusal;
  std::optional<std::string> font_path;
  // Looks for the installer's diskette set again; null when the set was named on the command
  // line. `set_stem` is the host path of the set's folders without their number ("dist/DISK").
  std::function<void()> find_diskettes;
  std::string set_stem;
  std::string set_extension;  // ".IMG" for a set of diskette images
};

class UserKeys : public platform::Keyboard {
 public:
  UserKeys(std::unique_ptr<platform::Keyboard> inner, platform::VirtualPc& pc,
           UserKeySettings settings);
  // INSERT:N of a key script puts diskette N of the installer's set in, Ctrl-F4 the next one
  // (after the last, the first), Ctrl-F5 writes a picture of the screen; none reaches the
  // installer.
  int16_t ReadKey() override;
  // The diskette set in the log and the title, at the start of the run.
  void Start();
  // A diskette prompt asks for diskette `wanted`, as it appears and at each Enter on it; 0 once
  // it is answered.
  void DiskettePrompt(int wanted);

 private:
  void Title(const std::string& first_part);
  std::string SetText() const;
  void Screenshot();

  std::unique_ptr<platform::Keyboard> inner_;
  platform::VirtualPc& pc_;
  UserKeySettings settings_;
  int missing_logged_ = 0;  // the diskette the log last said was missing
  int pictures_ = 0;        // the last picture's number
  platform::ConsoleFont font_;
  bool font_loaded_ = false;
};

}  // namespace cli
