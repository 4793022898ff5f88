// filrun: runs an install script on the virtual PC.
#include <string>
#include <vector>

#include "cli/launcher.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return cli::RunFilrun(args);
}
