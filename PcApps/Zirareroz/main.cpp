// Program entry.
#include <cstdio>

int main() {
  std::fputs("zirareroz: the wizard is not part of this build yet.\n", stderr);
  return 0;
}
