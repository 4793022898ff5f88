// The system checks VIDEO, CPU, DOS, MOUSE and MEMORY: each compares one of the start-up
// measurements in State (AdapterClass, CpuType, DosVersion, MousePresent/MouseVersion,
// MemorySize) with the script's requirement and sets AnswerFlag; nothing else changes.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "actions/commands.h"
#include "engine/core.h"

namespace actions {
namespace {

struct VideoName {
  std::string_view name;
  uint16_t classes;  // bit c set: AdapterClass c satisfies the name
};

constexpr uint16_t Classes(std::initializer_list<int> codes) {
  uint16_t mask = 0;
  for (int code : codes) mask = static_cast<uint16_t>(mask | 1u << code);
  return mask;
}

// Codes 1, 2, 4, 10 and 11 satisfy none of the names.
constexpr std::array<VideoName, 4> kVideoNames{{
    {"CGA", Classes({3, 5, 6, 7, 8, 9})},
    {"EGA", Classes({5, 6, 7})},
    {"VGA", Classes({6, 7})},
    {"MCGA", Classes({6, 7, 8, 9})},
}};

int16_t LowWord(int32_t value) {
  return static_cast<int16_t>(value);
}

// "3.3" and "3.30" require 330, "3.05" 305, "5" 500; only the first two digits after the point
// count, and text without digits requires 0. 16-bit arithmetic, as the comparisons are.
int16_t RequiredVersion(std::string_view text) {
  std::string_view major = text;
  std::string minor = "00";
  if (size_t dot = text.find('.'); dot != std::string_view::npos) {
    major = text.substr(0, dot);
    minor = (std::string(text.substr(dot + 1)) + "00").substr(0, 2);
  }
  uint32_t required = static_cast<uint32_t>(engine::ReadNumber(major)) * 100u +
                      static_cast<uint32_t>(engine::ReadNumber(minor));
  return static_cast<int16_t>(required);
}

}  // namespace

void HandleVideo(State& state) {
  std::string name = engine::FoldUpper(state.ArgList[0]);
  for (const VideoName& video : kVideoNames) {
    if (video.name != name) continue;
    bool in_set = state.AdapterClass >= 0 && state.AdapterClass < 16 &&
                  (video.classes >> state.AdapterClass & 1u) != 0;
    state.AnswerFlag = in_set ? 1 : 0;
    return;
  }
  FatalOnLine(state, "Invalid monitor type on line ");
}

void HandleCpu(State& state) {
  std::string name = engine::FoldUpper(state.ArgList[0]);
  if (name == "286") {
    state.AnswerFlag = (state.CpuType == 286 || state.CpuType == 386) ? 1 : 0;
  } else if (name == "386") {
    state.AnswerFlag = state.CpuType == 386 ? 1 : 0;
  } else {
    FatalOnLine(state, "Invalid CPU type on line ");
  }
}

void HandleDos(State& state) {
  state.AnswerFlag = RequiredVersion(state.ArgList[0]) > state.DosVersion ? 0 : 1;
}

void HandleMouse(State& state) {
  bool too_old = RequiredVersion(state.ArgList[0]) > state.MouseVersion;
  state.AnswerFlag = (!state.MousePresent || too_old) ? 0 : 1;
}

void HandleMemory(State& state) {
  state.AnswerFlag = LowWord(engine::ReadNumber(state.ArgList[0])) > state.MemorySize ? 0 : 1;
}

}  // namespace actions
