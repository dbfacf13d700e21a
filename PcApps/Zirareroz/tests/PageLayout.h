// The layout of a wizard page as the user sees it: every control shown lies
// inside the page less the wizard's margin (the 7 dialog units its buttons
// keep from the window's edge) and inside the dialog that holds it (an
// embedded picker, a settings panel), and shows its whole text: a one-line
// caption within its width, a wrapped text within its height.
#pragma once

#include "KW_WizardSheet.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QStackedWidget>

#include <string>

namespace kwtest {

inline std::string Describe(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The controls of a page (and of the dialogs inside it) hold its rules;
// margin in pixels.
inline ::testing::AssertionResult PageLayoutHolds(QWidget* page, const QSize& margin, const std::string& name) {
  const QRect inside = page->rect().adjusted(margin.width(), margin.height(), -margin.width(), -margin.height());
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  bool failed = false;
  const auto fail = [&](QWidget* w, const std::string& what) {
    if (!failed) result = ::testing::AssertionFailure() << name << ":";
    failed = true;
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    result << "\n  " << w->metaObject()->className() << " \"" << text.left(40).toStdString() << "\" at "
           << Describe(QRect(w->mapTo(page, QPoint(0, 0)), w->size())) << ": " << what;
  };
  // A dialog's surface is a plain widget; the parts of a control (a list's
  // scroll bars, a combo box's popup) are not controls of their own.
  const auto isSurface = [page](const QWidget* w) {
    return w == page || std::string(w->metaObject()->className()) == "QWidget";
  };
  for (QWidget* w : page->findChildren<QWidget*>()) {
    QWidget* holder = w->parentWidget();
    if (!w->isVisibleTo(page) || holder == nullptr || !isSurface(holder)) continue;
    const QRect at(w->mapTo(page, QPoint(0, 0)), w->size());
    if (!inside.contains(at)) fail(w, "outside the page's margin " + Describe(inside));
    if (holder != page && !holder->rect().contains(w->geometry())) {
      fail(w, "outside its dialog " + Describe(QRect(holder->mapTo(page, QPoint(0, 0)), holder->size())));
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty() && b->sizeHint().width() > b->width()) {
      fail(w, "its text needs " + std::to_string(b->sizeHint().width()) + " pixels across");
    }
    if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) {
      if (!l->wordWrap() && l->sizeHint().width() > l->width()) {
        fail(w, "its text needs " + std::to_string(l->sizeHint().width()) + " pixels across");
      } else if (l->wordWrap() && l->heightForWidth(l->width()) > l->height()) {
        fail(w, "its text needs " + std::to_string(l->heightForWidth(l->width())) + " pixels down");
      }
    }
  }
  return result;
}

// The page the wizard shows now.
inline ::testing::AssertionResult ShownPageLayoutHolds(kw::WizardFrame_t& frame) {
  const QString title = QString::fromStdWString(frame.GetWindow().GetWindowText());
  QStackedWidget* stack = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->windowTitle() == title) stack = top->findChild<QStackedWidget*>();
  }
  QWidget* page = stack ? stack->currentWidget() : nullptr;
  ui::PropertyPage_t* active = frame.GetSheet().GetActivePage();
  if (page == nullptr || active == nullptr) return ::testing::AssertionFailure() << "no page shown";
  const ui::Rect_t margin = active->MapDialogRect({0, 0, 7, 7});
  return PageLayoutHolds(page, QSize(margin.Width(), margin.Height()), "page " + std::to_string(active->GetTemplateId()));
}

}  // namespace kwtest
