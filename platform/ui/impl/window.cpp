// Operations on windows named by handle, images and painting.
#include "internal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QAbstractItemView>

namespace ui {

using namespace detail;

namespace {

// Callers use the result without a null test, so the handle must name a window that still exists.
// Code that may meet a closed one asks Find instead, as IsWindow and TimerFired do.
QWidget* W(Handle_t h) { return Require(h).widget; }

// The handle's widget as the Qt class an operation needs. A mismatch throws ProgramError_t with
// the caller's own words in it, such as "window 12 is not a button", so callers use the pointer
// untested.
template <class T>
T* As(Handle_t h, const char* what) {
  auto* t = qobject_cast<T*>(W(h));
  if (!t) throw ProgramError_t(std::string("window ") + std::to_string(h) + " is not a " + what);
  return t;
}

// Multi-line edits keep "\r\n" line ends in their text, as the desktop's do.
QString ToEditText(const std::wstring& s) {
  // Folded to bare line feeds for Qt; GetWindowText turns each one back into the pair. A text set
  // with a lone "\n" therefore reads back with "\r\n".
  QString q = ToQ(s);
  q.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return q;
}

// A word wider than a wrapping text's line breaks where the line ends, as the
// desktop's static texts break it, instead of running past the edge.
QString BreakableWords(const QString& text, const QFontMetrics& fm, int width) {
  // A label without a width yet would make every word count as too wide.
  if (width <= 0) return text;
  QString out;
  QString word;
  // Ends the word gathered so far. It has to run at each space and once more after the loop, or
  // the last word would be lost.
  const auto flush = [&] {
    if (fm.horizontalAdvance(word) > width) {
      for (int i = 0; i < word.size(); ++i) {
        out += word[i];
        // A zero-width space lets Qt break the line here without showing anything: a too wide
        // "abcd" gets three, none after the "d". A surrogate pair is one character and must not be
        // split, so no mark follows its first half.
        if (i + 1 < word.size() && !word[i].isHighSurrogate()) out += QChar(0x200B);
      }
    } else {
      out += word;
    }
    word.clear();
  };
  for (const QChar c : text) {
    if (c.isSpace()) {
      flush();
      out += c;
    } else {
      word += c;
    }
  }
  flush();
  return out;
}

// Rect_t's right and bottom lie one past the last pixel, while QRect::right() is the last pixel
// itself. A QRect at 10,20 of size 30 by 40 becomes {10, 20, 40, 60}; right() would have given 39.
Rect_t FromQRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// The window's own parent (registered) in whose client coordinates it moves.
QWidget* RegisteredParent(QWidget* w) {
  Node_t* p = ParentNode(w);
  return p ? p->widget.data() : nullptr;
}

// Positions are given relative to the registered parent, but QWidget::move wants them relative to
// the Qt parent, and an unregistered container may sit between the two. With such a container at
// 0,30 the point 10,50 becomes 10,20.
QPoint ParentClientToLocal(QWidget* w, const QPoint& p) {
  QWidget* reg = RegisteredParent(w);
  QWidget* qtParent = w->parentWidget();
  if (!reg || !qtParent || reg == qtParent) return p;
  return qtParent->mapFrom(reg, p);
}

// Works from the handle, not from a node pointer, since the window may be gone when the timer
// fires; the tick is then dropped. A dialog gets it as WM_TIMER, and a handler set by
// SetTimerHandler is used only for windows without a dialog.
void TimerFired(Handle_t h, unsigned id) {
  Node_t* n = Find(h);
  if (!n) return;
  if (n->dialog) {
    Dialog_t* d = n->dialog;
    Guard([&] { d->HandleMessage(WM_TIMER, id, 0); });
  } else if (n->timer) {
    // Called through a copy, because the handler may replace itself or close its window, which
    // would destroy the function while it runs.
    auto fn = n->timer;
    Guard([&] { fn(id); });
  }
}

}  // namespace

bool Window_t::IsWindow() const { return Find(m_handle) != nullptr; }

ControlKind_t Window_t::GetKind() const { return Require(m_handle).kind; }
int Window_t::GetDlgCtrlID() const { return Require(m_handle).id; }
void Window_t::SetDlgCtrlID(int id) const { Require(m_handle).id = id; }

Window_t Window_t::GetParent() const {
  Node_t* p = ParentNode(W(m_handle));
  return Window_t(p ? p->handle : 0);
}

// When Qt's top-level widget is not registered, the window itself is the answer, so the result
// names a window in either case.
Window_t Window_t::GetTopLevelParent() const {
  QWidget* top = W(m_handle)->window();
  Node_t* n = NodeOf(top);
  return Window_t(n ? n->handle : m_handle);
}

Window_t Window_t::GetDlgItem(int id) const {
  QWidget* self = W(m_handle);
  // Breadth first over registered descendants, not looking inside other dialogs.
  std::vector<QWidget*> level{self};
  while (!level.empty()) {
    std::vector<QWidget*> next;
    for (QWidget* w : level) {
      for (QObject* o : w->children()) {
        auto* c = qobject_cast<QWidget*>(o);
        if (!c) continue;
        Node_t* n = NodeOf(c);
        if (!n) {
          next.push_back(c);  // a container of our own, such as the sheet's stack
          continue;
        }
        // A registered window is compared but never queued, so its own children stay out of reach.
        // Where two windows share an id, the one on the nearer level wins, then the earlier child.
        if (n->id == id) return Window_t(n->handle);
      }
    }
    level = std::move(next);
  }
  return {};
}

// Null for a plain control and also for a handle that names nothing; this one does not throw.
Dialog_t* Window_t::GetDialog() const {
  Node_t* n = Find(m_handle);
  return n ? n->dialog : nullptr;
}

// The dialog test comes first, then the widget's class decides. Kinds without a text, such as
// progress bars, give an empty string.
std::wstring Window_t::GetWindowText() const {
  Node_t& n = Require(m_handle);
  QWidget* w = n.widget;
  if (n.dialog) return FromQ(w->windowTitle());
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return FromQ(b->text());
  if (auto* e = qobject_cast<QLineEdit*>(w)) return FromQ(e->text());
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
    QString t = e->toPlainText();
    t.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return FromQ(t);
  }
  if (auto* c = qobject_cast<QComboBox*>(w)) return FromQ(c->currentText());
  if (auto* g = qobject_cast<QGroupBox*>(w)) return FromQ(g->title());
  // Read from the property SetWindowText fills, because the label's own text may have lost its "&"
  // marks and gained break characters.
  if (auto* l = qobject_cast<QLabel*>(w)) return FromQ(l->property("zr_text").toString());
  return {};
}

void Window_t::SetWindowText(const std::wstring& text) const {
  Node_t& n = Require(m_handle);
  QWidget* w = n.widget;
  if (n.dialog) {
    w->setWindowTitle(ToQ(text));
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(ToQ(text));
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(ToQ(text));  // EN_CHANGE follows, as for the desktop's edits
  } else if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
    e->setPlainText(ToEditText(text));
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(ToQ(text));
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    // Keeps the caller's text unaltered for GetWindowText; what follows changes only the copy on
    // display.
    l->setProperty("zr_text", ToQ(text));
    QString shown = ToQ(text);
    if (!(n.flags & kNoPrefix) && !l->buddy()) {
      // Without a buddy the label would show the mnemonic marks.
      QString plain;
      for (int i = 0; i < shown.size(); ++i) {
        // Drops the mark and keeps the character after it, so "Save && &Exit" shows as "Save &
        // Exit". A lone "&" at the very end has nothing to mark and stays.
        if (shown[i] == QLatin1Char('&') && i + 1 < shown.size()) ++i;
        plain += shown[i];
      }
      shown = plain;
    }
    // Done after the marks are gone, so that the words are measured as shown. The breaks suit the
    // width the label has at this moment, so a label should get its size before its text.
    if (l->wordWrap()) shown = BreakableWords(shown, l->fontMetrics(), l->width());
    l->setText(shown);
  }
  // Qt emits change signals before the setters return, so handlers have already run by now. What
  // they left pending is thrown from here, outside Qt's own calls.
  RethrowPending();
}

void Window_t::EnableWindow(bool enable) const { W(m_handle)->setEnabled(enable); }
// Qt disables children along with their parent, so a control in a disabled dialog reports false
// even if it was never disabled itself.
bool Window_t::IsWindowEnabled() const { return W(m_handle)->isEnabled(); }

void Window_t::ShowWindow(bool show) const {
  Node_t& n = Require(m_handle);
  QWidget* w = n.widget;
  if (show && n.dialog) FixSizeForShow(w, n.flags);
  w->setVisible(show);
}

// Likewise depends on the ancestors: a control in a window not yet shown is not visible.
bool Window_t::IsWindowVisible() const { return W(m_handle)->isVisible(); }

void Window_t::SetFocus() const {
  QWidget* w = W(m_handle);
  // Only a visible window is activated. In a hidden one, setFocus still records which control gets
  // the focus later.
  if (QWidget* top = w->window(); top->isVisible()) top->activateWindow();
  w->setFocus(Qt::OtherFocusReason);
}

bool Window_t::HasFocus() const {
  QWidget* w = W(m_handle);
  // Asks which control holds the focus within its window, not within the application, so the
  // answer stays true while another window is active.
  return w->window()->focusWidget() == w;
}

// Put together from the widget's present state and the node's flags on each call. Only dialogs
// report the menu and frame bits.
std::uint32_t Window_t::GetStyle() const {
  Node_t& n = Require(m_handle);
  QWidget* w = n.widget;
  std::uint32_t s = 0;
  if (!w->isWindow()) s |= WS_CHILD;
  if (w->isVisible()) s |= WS_VISIBLE;
  if (!w->isEnabled()) s |= WS_DISABLED;
  if (n.dialog) {
    if (n.flags & kSysMenu) s |= WS_SYSMENU;
    if (n.flags & kThickFrame) s |= WS_THICKFRAME;
    s |= WS_CLIPCHILDREN;
  }
  return s;
}

void Window_t::ModifyStyle(std::uint32_t remove, std::uint32_t add) const {
  Node_t& n = Require(m_handle);
  if (!n.dialog) return;
  QWidget* w = n.widget;
  // Removal goes first, so a bit named in both arguments ends up set. Of all style bits only these
  // two are acted on.
  if (remove & WS_SYSMENU) n.flags &= ~kSysMenu;
  if (add & WS_SYSMENU) n.flags |= kSysMenu;
  if (remove & WS_THICKFRAME) n.flags &= ~kThickFrame;
  if (add & WS_THICKFRAME) n.flags |= kThickFrame;
  // A child dialog has no frame of its own, so for it the change ends with the stored flags, which
  // GetStyle reports.
  if (w->isWindow()) {
    const bool visible = w->isVisible();
    w->setWindowFlag(Qt::WindowCloseButtonHint, n.flags & kSysMenu);
    w->setWindowFlag(Qt::WindowSystemMenuHint, n.flags & kSysMenu);
    if (n.flags & kThickFrame) {
      // Qt expresses a fixed size as equal minimum and maximum sizes, so both limits must be
      // lifted before the user can resize the window.
      w->setMinimumSize(0, 0);
      w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else if (w->isVisible()) {
      w->setFixedSize(w->size());
    }
    if (visible) w->show();  // changing flags hides a window
  }
}

unsigned Window_t::GetDlgCode() const {
  Node_t& n = Require(m_handle);
  switch (n.kind) {
    case ControlKind_t::Button: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    case ControlKind_t::DefButton: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    case ControlKind_t::Check: return DLGC_BUTTON;
    case ControlKind_t::Radio: return DLGC_BUTTON | DLGC_RADIOBUTTON;
    case ControlKind_t::Edit: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case ControlKind_t::Combo: return DLGC_WANTCHARS | DLGC_WANTARROWS;
    case ControlKind_t::Text:
    case ControlKind_t::Frame:
    case ControlKind_t::Icon:
    case ControlKind_t::Group: return DLGC_STATIC;
    default: return 0;
  }
}

Rect_t Window_t::GetWindowRect() const {
  QWidget* w = W(m_handle);
  // A top-level window is reported with its frame, in screen coordinates. A child has no such
  // frame, so its mapped corner and size are enough.
  if (w->isWindow()) return FromQRect(OuterGeometry(w));
  const QPoint tl = w->mapToGlobal(QPoint(0, 0));
  return {tl.x(), tl.y(), tl.x() + w->width(), tl.y() + w->height()};
}

Rect_t Window_t::GetClientRect() const {
  QWidget* w = W(m_handle);
  return {0, 0, w->width(), w->height()};
}

Point_t Window_t::ScreenToClient(Point_t p) const {
  const QPoint q = W(m_handle)->mapFromGlobal(QPoint(p.x, p.y));
  return {q.x(), q.y()};
}

// Only the corner is mapped and the size carried over. In a window whose client area starts at
// screen 100,200, {110, 220, 150, 240} becomes {10, 20, 50, 40}.
Rect_t Window_t::ScreenToClient(Rect_t r) const {
  const Point_t tl = ScreenToClient(Point_t{r.left, r.top});
  return {tl.x, tl.y, tl.x + r.Width(), tl.y + r.Height()};
}

Point_t Window_t::ClientToScreen(Point_t p) const {
  const QPoint q = W(m_handle)->mapToGlobal(QPoint(p.x, p.y));
  return {q.x(), q.y()};
}

// SWP_NOZORDER keeps the empty first argument from being looked at. A child's rectangle is
// relative to its registered parent, a top-level window's is its outer one on the screen.
void Window_t::MoveWindow(const Rect_t& r, bool repaint) const {
  SetWindowPos({}, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER | (repaint ? 0u : SWP_NOREDRAW));
}

// Size, then position, then stacking, then visibility, so a window shown by this call appears with
// its new geometry. Hiding comes last and wins if both show and hide are asked for.
void Window_t::SetWindowPos(Window_t insertAfter, int x, int y, int cx, int cy, unsigned flags) const {
  Node_t& n = Require(m_handle);
  QWidget* w = n.widget;
  if (!(flags & SWP_NOSIZE)) {
    QSize client(cx < 0 ? 0 : cx, cy < 0 ? 0 : cy);
    if (w->isWindow()) {
      // The size given for a top-level window includes its frame, but Qt's resize counts the
      // inside only. With a frame taking 10 by 30, an outer 300 by 200 leaves 290 by 170.
      const QSize frame = OuterGeometry(w).size() - w->size();
      client -= frame;
      // A visible dialog without a thick frame is held at a fixed size, and resize alone would be
      // clamped to the old one, so the limits move first. expandedTo keeps a size smaller than the
      // frame from going negative.
      if (!(n.flags & kThickFrame) && n.dialog && w->isVisible()) w->setFixedSize(client.expandedTo(QSize(0, 0)));
    }
    w->resize(client.expandedTo(QSize(0, 0)));
  }
  if (!(flags & SWP_NOMOVE)) {
    if (w->isWindow()) {
      MoveOuter(w, QPoint(x, y));
    } else {
      w->move(ParentClientToLocal(w, QPoint(x, y)));
    }
  }
  if (!(flags & SWP_NOZORDER) && insertAfter) {
    QWidget* other = W(insertAfter.GetHandle());
    // Places the window directly beneath the other one. Qt can stack only siblings, so a window
    // with a different parent leaves the order as it was.
    if (other->parentWidget() == w->parentWidget()) w->stackUnder(other);
  }
  if (flags & SWP_SHOWWINDOW) {
    if (n.dialog) FixSizeForShow(w, n.flags);
    w->show();
  }
  if (flags & SWP_HIDEWINDOW) w->hide();
}

// Asks for a paint later and returns at once; Qt merges several such requests. UpdateWindow below
// paints before it returns.
void Window_t::Invalidate() const { W(m_handle)->update(); }
void Window_t::UpdateWindow() const { W(m_handle)->repaint(); }

void Window_t::SetIcon(const Image_t& image) const {
  Node_t& n = Require(m_handle);
  // Stored for every kind of window, so GetIcon can return it even where nothing displays it.
  n.icon = image.GetImpl().image;
  if (n.widget->isWindow()) n.widget->setWindowIcon(QIcon(QPixmap::fromImage(n.icon)));
  if (auto* l = qobject_cast<QLabel*>(n.widget.data()); l && n.kind == ControlKind_t::Icon) {
    l->setPixmap(QPixmap::fromImage(n.icon));
  }
}

Image_t Window_t::GetIcon() const {
  Node_t& n = Require(m_handle);
  Image_t out;
  out.GetImpl().image = n.icon;
  // Comes from Qt's picture, so it can differ from the depth Decode read out of a bitmap's header.
  out.GetImpl().depth = n.icon.depth();
  return out;
}

Image_t Window_t::Grab() const {
  QWidget* w = W(m_handle);
  Image_t out;
  auto& impl = out.GetImpl();
  impl.image = w->grab().toImage();
  impl.depth = impl.image.depth();
  return out;
}

int Window_t::GetTextHeight() const {
  QWidget* w = W(m_handle);
  // The height of a wrapping text depends on its width, which sizeHint does not take from the
  // label's present size.
  if (auto* l = qobject_cast<QLabel*>(w); l && l->wordWrap()) return l->heightForWidth(l->width());
  return w->sizeHint().height();
}

// A dialog receives every message. Other windows know just the two below, and anything else
// returns 0 without effect.
std::intptr_t Window_t::SendMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) const {
  Node_t& n = Require(m_handle);
  if (n.dialog) return n.dialog->HandleMessage(message, wParam, lParam);
  if (message == WM_SETFOCUS) SetFocus();
  if (message == WM_TIMER && n.timer) n.timer(static_cast<unsigned>(wParam));
  return 0;
}

bool Window_t::PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) const {
  return Post(m_handle, message, wParam, lParam);
}

// Each id has one QTimer per window. Setting a running one again restarts it with the new interval
// instead of adding a second, and it repeats until killed.
unsigned Window_t::SetTimer(unsigned id, unsigned ms) const {
  Node_t& n = Require(m_handle);
  auto it = n.timers.find(id);
  QTimer* t = it != n.timers.end() ? it->second : nullptr;
  if (!t) {
    // The widget owns the timer, so the ticks stop when the window is destroyed.
    t = new QTimer(n.widget);
    // Captures the handle by value, as this Window_t may be a temporary that is long gone when the
    // timer fires.
    const Handle_t h = m_handle;
    QObject::connect(t, &QTimer::timeout, [h, id] { TimerFired(h, id); });
    n.timers[id] = t;
  }
  t->start(static_cast<int>(ms));
  return id;
}

void Window_t::KillTimer(unsigned id) const {
  Node_t& n = Require(m_handle);
  auto it = n.timers.find(id);
  if (it == n.timers.end()) return;
  delete it->second;
  // The entry must go along with the timer, or the next SetTimer for this id would start a deleted
  // object.
  n.timers.erase(it);
}

// The button's handlers run before click returns, and whatever they left pending is thrown on the
// next line. Qt ignores a click on a disabled button.
void Window_t::Click() const {
  As<QAbstractButton>(m_handle, "button")->click();
  RethrowPending();
}

int Window_t::GetCheck() const {
  auto* b = As<QAbstractButton>(m_handle, "button");
  if (auto* c = qobject_cast<QCheckBox*>(b)) {
    return c->checkState() == Qt::Checked ? BST_CHECKED
           : c->checkState() == Qt::PartiallyChecked ? BST_INDETERMINATE
                                                     : BST_UNCHECKED;
  }
  return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void Window_t::SetCheck(int state) const {
  Node_t& n = Require(m_handle);
  auto* b = As<QAbstractButton>(m_handle, "button");
  if (auto* c = qobject_cast<QCheckBox*>(b)) {
    c->setCheckState(state == BST_CHECKED ? Qt::Checked : state == BST_INDETERMINATE ? Qt::PartiallyChecked : Qt::Unchecked);
    return;
  }
  // The desktop lets a program clear every button of a group.
  QButtonGroup* g = n.radioGroup;
  // Qt refuses to uncheck the checked button of an exclusive group, so exclusivity is off for the
  // change. Meanwhile checking this button clears no other one, which is left to the caller.
  if (g) g->setExclusive(false);
  b->setChecked(state == BST_CHECKED);
  if (g) g->setExclusive(true);
}

int Window_t::GetState() const { return GetCheck() | (HasFocus() ? BST_FOCUS : 0); }

void Window_t::SetLimitText(int chars) const {
  // Zero or less lifts the limit to 32767, Qt's own default. Windows other than single-line edits
  // ignore the call.
  if (auto* e = qobject_cast<QLineEdit*>(W(m_handle))) e->setMaxLength(chars <= 0 ? 32767 : chars);
}

void Window_t::SetSel(int start, int end) const {
  QWidget* w = W(m_handle);
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    // A negative end means the end of the text. Qt takes a length, not an end, so 2 and 5 select
    // three characters.
    if (end < 0) end = e->text().size();
    e->setSelection(start, end - start);
  } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
    // Selecting everything is the one request a multi-line edit acts on; other ranges leave its
    // selection alone.
    if (start == 0 && end < 0) p->selectAll();
  }
}

void Window_t::SetReadOnly(bool readOnly) const {
  QWidget* w = W(m_handle);
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setReadOnly(readOnly);
  if (auto* p = qobject_cast<QPlainTextEdit*>(w)) p->setReadOnly(readOnly);
}

int Window_t::AddString(const std::wstring& text) const {
  auto* c = As<QComboBox>(m_handle, "drop-down list");
  c->addItem(ToQ(text));
  return c->count() - 1;
}

void Window_t::ResetContent() const { As<QComboBox>(m_handle, "drop-down list")->clear(); }
int Window_t::GetCount() const { return As<QComboBox>(m_handle, "drop-down list")->count(); }
int Window_t::GetCurSel() const { return As<QComboBox>(m_handle, "drop-down list")->currentIndex(); }

bool Window_t::SetCurSel(int index) const {
  auto* c = As<QComboBox>(m_handle, "drop-down list");
  // An index out of range clears the selection and reports failure, while -1 clears it on purpose
  // and succeeds. With three entries, 3 gives false and -1 gives true.
  if (index < -1 || index >= c->count()) {
    c->setCurrentIndex(-1);
    return index == -1;
  }
  c->setCurrentIndex(index);
  return true;
}

std::wstring Window_t::GetLBText(int index) const {
  return FromQ(As<QComboBox>(m_handle, "drop-down list")->itemText(index));
}

void Window_t::SetDroppedWidth(int pixels) const {
  Node_t& n = Require(m_handle);
  auto* c = As<QComboBox>(m_handle, "drop-down list");
  n.droppedWidth = pixels;
  c->view()->setMinimumWidth(pixels);
}

int Window_t::GetDroppedWidth() const {
  Node_t& n = Require(m_handle);
  // The list is never reported narrower than its control: a stored 120 on a control 200 wide gives
  // 200.
  return std::max(n.droppedWidth, n.widget->width());
}

int Window_t::MeasureText(const std::wstring& text) const {
  return W(m_handle)->fontMetrics().horizontalAdvance(ToQ(text));
}

int Window_t::GetAverageCharWidth() const {
  return W(m_handle)->fontMetrics().averageCharWidth();
}

void Window_t::SetRange(int lower, int upper) const { As<QProgressBar>(m_handle, "progress bar")->setRange(lower, upper); }
// Qt ignores a value outside the range, so the range has to be set first.
void Window_t::SetPos(int pos) const { As<QProgressBar>(m_handle, "progress bar")->setValue(pos); }
int Window_t::GetPos() const {
  auto* p = As<QProgressBar>(m_handle, "progress bar");
  // A fresh or reset QProgressBar holds one less than its minimum, so with a range from 0 to 100
  // the raw value of -1 is reported as 0.
  return p->value() < p->minimum() ? p->minimum() : p->value();
}

void SetPaintHandler(Window_t window, std::function<void(Painter_t&)> handler) {
  Node_t& n = Require(window.GetHandle());
  n.paint = std::move(handler);
  // Without this, the new handler would draw nothing until something else caused a paint.
  n.widget->update();
}

void SetTimerHandler(Window_t window, std::function<void(unsigned)> handler) {
  Require(window.GetHandle()).timer = std::move(handler);
}

Color_t GetSysColor(int index) {
  const QPalette p = QApplication::palette();
  QColor c;
  switch (index) {
    case COLOR_SCROLLBAR: c = p.color(QPalette::Midlight); break;
    case COLOR_WINDOW: c = p.color(QPalette::Base); break;
    case COLOR_WINDOWTEXT: c = p.color(QPalette::WindowText); break;
    case COLOR_HIGHLIGHT: c = p.color(QPalette::Highlight); break;
    // Any index not listed gets the button colour rather than an error.
    default: c = p.color(QPalette::Button); break;
  }
  return Rgb(static_cast<unsigned>(c.red()), static_cast<unsigned>(c.green()), static_cast<unsigned>(c.blue()));
}

int GetSystemMetric(int index) {
  switch (index) {
    case SM_CXVSCROLL: return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    case SM_CXEDGE: return 2;
    default: return 0;
  }
}

// ---- images ----
Image_t::Image_t() : m_impl(std::make_shared<Impl_t>()) {}
Image_t::~Image_t() = default;
// Copies share one picture through m_impl, so a change made through GetImpl shows in all of them.
Image_t::Image_t(const Image_t&) = default;
Image_t& Image_t::operator=(const Image_t&) = default;

bool Image_t::Decode(std::string_view bytes, Image_t& out) {
  // A fresh object instead of refilling the old one, so earlier copies of out keep their picture.
  // It also leaves out null when decoding fails.
  out = Image_t();
  if (bytes.empty()) return false;
  QImage img;
  if (!img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()))) return false;
  out.m_impl->image = img;
  out.m_impl->depth = img.depth();
  // A bitmap file says its own depth; the decoded picture is wider.
  if (bytes.size() >= 30 && bytes[0] == 'B' && bytes[1] == 'M') {
    // The low byte comes first, so 24 followed by 0 means 24. The casts keep bytes from 0x80 up
    // from turning negative, and the length test above covers both bytes.
    out.m_impl->depth = static_cast<unsigned char>(bytes[28]) | (static_cast<unsigned char>(bytes[29]) << 8);
  }
  return true;
}

bool Image_t::IsNull() const { return m_impl->image.isNull(); }
int Image_t::Width() const { return m_impl->image.width(); }
int Image_t::Height() const { return m_impl->image.height(); }
int Image_t::Depth() const { return m_impl->depth; }

// Transparency is dropped. The coordinates must lie inside the picture.
Color_t Image_t::PixelAt(int x, int y) const {
  const QColor c = m_impl->image.pixelColor(x, y);
  return Rgb(static_cast<unsigned>(c.red()), static_cast<unsigned>(c.green()), static_cast<unsigned>(c.blue()));
}

bool Image_t::SavePng(const std::string& path) const { return m_impl->image.save(QString::fromStdString(path), "PNG"); }

// ---- painting ----
namespace {
// Red sits in the lowest byte: 0xFF8040 is red 0x40, green 0x80 and blue 0xFF.
QColor ToQColor(Color_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
}  // namespace

void Painter_t::FillRect(const Rect_t& r, Color_t color) {
  m_impl.painter.fillRect(QRect(r.left, r.top, r.Width(), r.Height()), ToQColor(color));
}

void Painter_t::SetPen(Color_t color, int width) { m_impl.painter.setPen(QPen(ToQColor(color), width)); }
void Painter_t::SetBrush(Color_t color) { m_impl.painter.setBrush(ToQColor(color)); }

// Returns what was in use before, in a form that can be passed back here to restore it. Only
// colour, width and absence survive the trip; a dash pattern or brush texture would not.
DrawObject_t Painter_t::SelectObject(const DrawObject_t& object) {
  QPainter& qp = m_impl.painter;
  const auto fromQ = [](const QColor& c) { return Rgb(c.red(), c.green(), c.blue()); };
  DrawObject_t previous;
  previous.kind = object.kind;
  if (object.kind == DrawObject_t::kPen) {
    // Checked before the painter is touched, so a refused pen leaves the current one in place.
    if (object.width < 0) throw ProgramError_t("a pen of negative width");
    const QPen pen = qp.pen();
    previous.color = fromQ(pen.color());
    previous.width = pen.width();
    previous.none = pen.style() == Qt::NoPen;
    qp.setPen(object.none ? QPen(Qt::NoPen) : QPen(ToQColor(object.color), object.width));
  } else {
    const QBrush brush = qp.brush();
    previous.color = fromQ(brush.color());
    previous.width = 0;
    previous.none = brush.style() == Qt::NoBrush;
    qp.setBrush(object.none ? QBrush(Qt::NoBrush) : QBrush(ToQColor(object.color)));
  }
  return previous;
}

// Qt joins the last point to the first, outlines with the current pen and fills with the current
// brush.
void Painter_t::DrawPolygon(const std::vector<Point_t>& points) {
  QPolygon poly;
  for (const Point_t& p : points) poly << QPoint(p.x, p.y);
  m_impl.painter.drawPolygon(poly);
}

void Painter_t::DrawLine(Point_t from, Point_t to) { m_impl.painter.drawLine(from.x, from.y, to.x, to.y); }

void Painter_t::DrawImage(const Image_t& image, int x, int y) { m_impl.painter.drawImage(x, y, image.GetImpl().image); }

Rect_t Painter_t::GetClipBox() const {
  // The painter's viewport, which a clip set on the painter would not narrow.
  const QRect r = m_impl.painter.viewport();
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace ui
