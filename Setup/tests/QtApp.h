// One Qt application for the tests that make windows (offscreen unless a
// display is given).
#pragma once

#include <QApplication>

namespace setup::test {

inline void EnsureQtApp() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "setup_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

}  // namespace setup::test
