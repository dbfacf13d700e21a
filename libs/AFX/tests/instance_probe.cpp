// A fresh start of a program that takes the single-instance lock of the name
// given: exits 1 when another copy holds it, 0 when this one got it.
#include "AFX_InstanceChecker.h"

#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string name = argv[1];
  const afx::InstanceChecker_t checker(std::wstring(name.begin(), name.end()));
  return checker.IsAlreadyRunning() ? 1 : 0;
}
