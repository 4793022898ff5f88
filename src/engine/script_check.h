// The script checker behind `filrun --check`: a script and the scripts it chains to by a fixed
// name, read as the loader reads them and split as the interpreter splits them, but never run.
// Each problem names the file and line the interpreter would stop at (or mis-read).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct ScriptProblem {
  std::string file;  // DOS path of the script
  int line = 0;      // 1-based, as an editor counts CR-ended lines
  std::string message;
};

// The bytes of a file by its DOS path; nullopt when no such file can be read.
using ScriptReader = std::function<std::optional<std::string>(const std::string& dos_path)>;

// The script's own problems; `chained` receives the fixed names its SCRIPT lines load (after
// "~0" is replaced by `program_dir` without its trailing "\"), with their line numbers.
std::vector<ScriptProblem> CheckScriptText(std::string_view dos_path, std::string_view bytes,
                                           std::string_view program_dir,
                                           std::vector<std::pair<int, std::string>>* chained);

// The script at `dos_path` and every script reached from it; a chain target that cannot be
// read is a problem of the SCRIPT line naming it. `current_dir` ("A:\") completes names
// without a drive or directory, as the kernel does for the interpreter; only its drive, the
// installer's, is looked at.
std::vector<ScriptProblem> CheckScripts(const std::string& dos_path, const std::string& program_dir,
                                        const std::string& current_dir, const ScriptReader& read);

// The lines of a script file before the loader cleans them: each ends at a CR, an LF right
// after it belongs to the line end, the last needs none.
std::vector<std::string> SplitScriptLines(std::string_view bytes);

}  // namespace engine
