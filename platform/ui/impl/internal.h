// Private parts of the framework shared by its source files: the table of
// windows by handle, the modal-loop stack with the exception carried out of
// handlers, and the widget classes that stand for dialogs.
#pragma once

#include "ui.h"

#include <QDialog>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <map>

class QButtonGroup;
class QTimer;

namespace ui {

struct Image_t::Impl_t {
  QImage image;
  int depth = 0;
};

struct Painter_t::Impl_t {
  QPainter& painter;
};

namespace detail {

// Gives focused push buttons a focus frame (style.cpp).
void InstallFocusFrames();

struct Node_t {
  Handle_t handle = 0;
  QPointer<QWidget> widget;
  ControlKind_t kind = ControlKind_t::Text;
  int id = -1;
  std::uint32_t flags = 0;
  Dialog_t* dialog = nullptr;  // dialogs only
  BaseUnits_t units;           // dialogs only
  std::function<void(Painter_t&)> paint;
  std::function<void(unsigned)> timer;
  std::map<unsigned, QTimer*> timers;
  QButtonGroup* radioGroup = nullptr;
  QImage icon;
  int droppedWidth = 0;
};

// Registers a widget under a new handle; the entry goes when the widget does.
Node_t& Register(QWidget* widget, ControlKind_t kind, int id, std::uint32_t flags);
// UI thread: the entry of a live window, or null.
Node_t* Find(Handle_t handle);
Node_t* NodeOf(const QWidget* widget);
// As Find, but a missing window is a ProgramError_t.
Node_t& Require(Handle_t handle);
// Forgets a widget and everything inside it at once (before it is deleted).
void UnregisterTree(QWidget* widget);
bool Post(Handle_t handle, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

// The nearest registered ancestor (not the widget itself).
Node_t* ParentNode(const QWidget* widget);
// The dialogs that contain a widget within its window, innermost first (the
// widget itself when it is a dialog); the window's owner is not among them.
std::vector<Node_t*> DialogChain(const QWidget* widget);

// Runs a handler that Qt called; an exception is kept and ends the
// innermost modal loop.
void Guard(const std::function<void()>& fn) noexcept;
void RethrowPending();
bool InsideHandler();
// Runs a modal loop until quit; rethrows what a handler threw meanwhile.
void RunLoop(QEventLoop& loop);
// The innermost running loop's owner window, if any.
Window_t InnermostModal();
void PushModal(Handle_t owner);
void PopModal();

// Sends a control's notification to its dialog.
void Notify(const QWidget* control, unsigned code);

QString ToQ(const std::wstring& s);
std::wstring FromQ(const QString& s);
bool LoadResource(std::string_view kind, std::uint32_t id, std::string& data);

// The widget of a dialog: top-level (QDialog) or child (plain widget).
template <class Base>
class Surface_t : public Base {
 public:
  explicit Surface_t(QWidget* parent) : Base(parent) {}
  Dialog_t* dialog = nullptr;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override { QWidget::keyPressEvent(e); }
};

using TopSurface_t = Surface_t<QDialog>;
using ChildSurface_t = Surface_t<QWidget>;

void ShowSystemMenu(Dialog_t& dialog, QWidget* widget, const QPoint& globalPos);
// A text field's own menu (Undo ... Select All) followed by the commands of
// its window's menu, at a point of the screen or at the field's cursor.
void ShowFieldMenu(QWidget* field, const QPoint& globalPos);
void ShowFieldMenuAtCursor(QWidget* field);
// A top-level window that is not resizable takes its size as fixed.
void FixSizeForShow(QWidget* w, std::uint32_t flags);
// The outer rectangle of a top-level window as the window manager frames it
// now. QWidget keeps the frame it read at the last resize or move, which may
// predate the manager's frame; a fixed-size window may never get another.
QRect OuterGeometry(const QWidget* w);
// Moves a top-level window so that its outer rectangle starts at p.
void MoveOuter(QWidget* w, const QPoint& p);

}  // namespace detail
}  // namespace ui
