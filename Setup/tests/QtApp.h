// One Qt application for the tests that make windows (offscreen unless a
// display is given).
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace setup::test {

inline void EnsureQtApp() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "setup_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// A click of the left button near a widget's top left corner, as a user
// gives it.
inline void Click(QWidget* w) {
  if (w == nullptr) return;
  const QPointF p(3, 3);
  QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QCoreApplication::sendEvent(w, &release);
}

}  // namespace setup::test
