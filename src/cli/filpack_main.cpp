// filpack: compresses, expands and checks files in the installer's formats.
#include <cstdio>

int main() {
  std::fputs("filpack: not built yet\n", stderr);
  return 1;
}
