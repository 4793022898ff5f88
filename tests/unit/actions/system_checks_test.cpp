// The system checks over a State whose measurements the test sets directly.
#include <gtest/gtest.h>

#include <string>

#include "actions/commands.h"
#include "engine/core.h"
#include "engine/state.h"
#include "platform/virtual_pc.h"

namespace {

using engine::State;

// Runs one check with a single argument and returns its answer. AnswerFlag starts at -1, which
// matches neither 0 nor 1, so a handler that forgets to set it fails the comparison. The rest of
// the State carries over from call to call.
int Answer(State& state, engine::Handler handler, const std::string& argument) {
  state.ArgList[0] = argument;
  state.ArgCount = 1;
  state.AnswerFlag = -1;
  handler(state);
  return state.AnswerFlag;
}

// The classes are not a simple ladder: 6 and 7 satisfy all four names, 5 stops at EGA, and 8 and 9
// satisfy CGA and MCGA but neither EGA nor VGA.
TEST(SystemChecks, VideoNamesOverEveryAdapterClass) {
  // Per class: CGA, EGA, VGA, MCGA.
  struct Row {
    int adapter_class;
    int cga, ega, vga, mcga;
  };
  const Row rows[] = {
      {1, 0, 0, 0, 0}, {2, 0, 0, 0, 0},  {3, 1, 0, 0, 0},  {4, 0, 0, 0, 0},
      {5, 1, 1, 0, 0}, {6, 1, 1, 1, 1},  {7, 1, 1, 1, 1},  {8, 1, 0, 0, 1},
      {9, 1, 0, 0, 1}, {10, 0, 0, 0, 0}, {11, 0, 0, 0, 0},
  };
  State state;
  for (const Row& row : rows) {
    state.AdapterClass = static_cast<int16_t>(row.adapter_class);
    SCOPED_TRACE("class " + std::to_string(row.adapter_class));
    EXPECT_EQ(Answer(state, actions::HandleVideo, "CGA"), row.cga);
    EXPECT_EQ(Answer(state, actions::HandleVideo, "EGA"), row.ega);
    EXPECT_EQ(Answer(state, actions::HandleVideo, "VGA"), row.vga);
    EXPECT_EQ(Answer(state, actions::HandleVideo, "MCGA"), row.mcga);
  }
  // Names match in any mix of small and capital letters.
  state.AdapterClass = 7;
  EXPECT_EQ(Answer(state, actions::HandleVideo, "vga"), 1);
  EXPECT_EQ(Answer(state, actions::HandleVideo, "mCgA"), 1);
}

// A processor meets its own requirement and lower ones: a 386 answers 1 to both names, a 286 only
// to the first.
TEST(SystemChecks, CpuOverEveryProcessor) {
  struct Row {
    int cpu_type;
    int need_286, need_386;
  };
  const Row rows[] = {{86, 0, 0}, {286, 1, 0}, {386, 1, 1}};
  State state;
  for (const Row& row : rows) {
    state.CpuType = static_cast<int16_t>(row.cpu_type);
    SCOPED_TRACE("cpu " + std::to_string(row.cpu_type));
    EXPECT_EQ(Answer(state, actions::HandleCpu, "286"), row.need_286);
    EXPECT_EQ(Answer(state, actions::HandleCpu, "386"), row.need_386);
  }
}

// Versions compare as major times 100 plus two minor digits. "3.5" therefore means 350 and fails
// against 349, "3.05" means 305, and the third digit of "6.221" is dropped. Text without digits
// counts as 0, which version 0 meets. "400" gives 40000, which as a signed 16-bit number is
// -25536, so version 0 meets it too.
TEST(SystemChecks, DosAndMouseVersionForms) {
  struct Row {
    const char* required;
    int version;
    int answer;
  };
  const Row rows[] = {
      {"3.3", 330, 1},   {"3.30", 330, 1},
      {"3.31", 330, 0},  {"3.05", 305, 1},
      {"3.05", 304, 0},  {"3.5", 349, 0},
      {"3.5", 350, 1},   {"5", 622, 1},
      {"5", 499, 0},     {"6.22", 622, 1},
      {"6.221", 622, 1}, {"7", 622, 0},
      {"abc", 0, 1},     {"", 0, 1},
      {"3.", 300, 1},    {"3.", 299, 0},
      {".5", 50, 1},     {".5", 49, 0},
      {"0", 0, 1},       {"400", 0, 1} /* 40000 wraps below 0 */,
  };
  State state;
  // Needed for the shared rows: without a driver HandleMouse answers 0 whatever the versions are.
  state.MousePresent = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("required \"") + row.required + "\", version " +
                 std::to_string(row.version));
    state.DosVersion = static_cast<int16_t>(row.version);
    state.MouseVersion = static_cast<int16_t>(row.version);
    EXPECT_EQ(Answer(state, actions::HandleDos, row.required), row.answer);
    EXPECT_EQ(Answer(state, actions::HandleMouse, row.required), row.answer);
  }
}

TEST(SystemChecks, MouseWithoutDriverAlwaysFails) {
  State state;
  state.MousePresent = false;
  // Version 0 would satisfy a requirement of "0", so the 0 answered below can only come from
  // MousePresent. Setting that flag alone turns the answer to 1.
  state.MouseVersion = 0;
  EXPECT_EQ(Answer(state, actions::HandleMouse, "6.0"), 0);
  EXPECT_EQ(Answer(state, actions::HandleMouse, "0"), 0);
  state.MousePresent = true;
  EXPECT_EQ(Answer(state, actions::HandleMouse, "0"), 1);
}

// Only the low 16 bits of the requirement count, read as signed: 65536 becomes 0 and 40000 becomes
// -25536, both below 640. The &H prefix marks hexadecimal.
TEST(SystemChecks, MemoryComparesLowWordSigned) {
  State state;
  state.MemorySize = 640;
  EXPECT_EQ(Answer(state, actions::HandleMemory, "512"), 1);
  EXPECT_EQ(Answer(state, actions::HandleMemory, "640"), 1);
  EXPECT_EQ(Answer(state, actions::HandleMemory, "641"), 0);
  EXPECT_EQ(Answer(state, actions::HandleMemory, "65536"), 1);  // low word 0
  EXPECT_EQ(Answer(state, actions::HandleMemory, "40000"), 1);  // low word negative
  EXPECT_EQ(Answer(state, actions::HandleMemory, "&H281"), 0);  // 641
}

TEST(SystemChecks, ChecksLeaveFailFlagAlone) {
  State state;
  // Preset to 1 so that a check which reset the flag would be noticed.
  state.FailFlag = 1;
  Answer(state, actions::HandleDos, "3.3");
  Answer(state, actions::HandleMemory, "1");
  EXPECT_EQ(state.FailFlag, 1);
}

// "86" is refused as a requirement although CpuType itself can be 86.
TEST(SystemChecks, UnknownNamesAreFatalWithTheLineNumber) {
  struct Row {
    engine::Handler handler;
    const char* argument;
    const char* message;
  };
  const Row rows[] = {
      {actions::HandleVideo, "SVGA", "\r\nInvalid monitor type on line 17\r\n"},
      {actions::HandleVideo, "", "\r\nInvalid monitor type on line 17\r\n"},
      {actions::HandleCpu, "86", "\r\nInvalid CPU type on line 17\r\n"},
      {actions::HandleCpu, "486", "\r\nInvalid CPU type on line 17\r\n"},
  };
  for (const Row& row : rows) {
    platform::VirtualPc pc;
    std::string out;
    // The fatal message goes out through the machine, so this test needs a pc and has to capture
    // its output before the handler runs.
    pc.standard_output = [&out](std::string_view bytes) { out.append(bytes); };
    State state;
    state.pc = &pc;
    state.CurrentLine = 17;
    // A value no check answers with, so finding it again shows the flag was not written. The
    // handler is called directly because Answer would overwrite it with -1.
    state.AnswerFlag = 5;
    state.ArgList[0] = row.argument;
    EXPECT_THROW(row.handler(state), engine::ProgramEnded) << row.argument;
    EXPECT_EQ(out, row.message);
    EXPECT_EQ(state.AnswerFlag, 5);
  }
}

}  // namespace
