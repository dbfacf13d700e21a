// Where a message box lands once its showing has placed it.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRect>
#include <QWindow>

#include <functional>

namespace tst {

// The outer rectangle of the message box that `show` opens (and whose loop
// it runs), once the box has been placed; the box is then answered with OK.
// Whatever the box's showing set going (its frame, then its place) is served
// by a few rounds of its loop before it is looked at.
inline QRect PlacedBoxFrame(const std::function<void()>& show) {
  QRect seen;
  int shown = 0;
  int tries = 0;
  std::function<void()> look = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    const bool ready = box && box->windowHandle() && ++shown >= 5;
    if (!ready && ++tries < 200) {
      QMetaObject::invokeMethod(qApp, look, Qt::QueuedConnection);
      return;
    }
    if (!box) return;
    seen = box->windowHandle()->frameGeometry();
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      ok->click();
    } else {
      box->accept();
    }
  };
  QMetaObject::invokeMethod(qApp, look, Qt::QueuedConnection);
  show();
  return seen;
}

}  // namespace tst
