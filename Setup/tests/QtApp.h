// One Qt application for the tests that make windows (offscreen unless a
// display is given).
#pragma once

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QWindow>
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

// The same click as the window system gives it: queued, taken whenever the
// program next looks at its events.
inline void PostClick(QWidget* w) {
  if (w == nullptr) return;
  const QPointF p(3, 3);
  QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton,
                                                 Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton,
                                                 Qt::NoButton, Qt::NoModifier));
}

// A close of the window (its title bar's button, Alt+F4) as the window
// system asks for it.
inline void PostClose(QWidget* w) {
  if (w == nullptr) return;
  QObject* target = w->windowHandle() ? static_cast<QObject*>(w->windowHandle()) : static_cast<QObject*>(w);
  QCoreApplication::postEvent(target, new QCloseEvent);
}

}  // namespace setup::test
