// filrun: runs an install script on the virtual PC.
#include <cstdio>

int main() {
  std::fputs("filrun: not built yet\n", stderr);
  return 1;
}
