// Dialogs: built from templates, run modally or as children, with their
// default message handling and data exchange.
#include "internal.h"
#include "ui_place.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace ui {

using namespace detail;

namespace detail {

// The base class paints first, so the dialog's drawing lands on top of it. Cleanup sets the dialog
// pointer to null before the widget goes, and the event handlers of this template test for that,
// since Qt can still deliver events to a surface waiting to be deleted.
template <class Base>
void Surface_t<Base>::paintEvent(QPaintEvent* e) {
  Base::paintEvent(e);
  if (!dialog) return;
  QPainter qp(this);
  Painter_t::Impl_t impl{qp};
  Painter_t p(impl);
  Dialog_t* d = dialog;
  Guard([&] { d->HandlePaint(p); });
}

template <class Base>
void Surface_t<Base>::resizeEvent(QResizeEvent* e) {
  Base::resizeEvent(e);
  if (!dialog) return;
  Dialog_t* d = dialog;
  // Width goes in the low 16 bits and height in the high 16, the layout OnMessage unpacks for
  // WM_SIZE: 800 by 600 becomes 0x02580320.
  const auto size = static_cast<std::intptr_t>((this->width() & 0xFFFF) | ((this->height() & 0xFFFF) << 16));
  Guard([&] { d->HandleMessage(WM_SIZE, 0, size); });
}

// Ignoring the event keeps Qt from hiding the window by itself. The request travels on as
// SC_CLOSE, then WM_CLOSE, then an IDCANCEL command, so the dialog decides whether it ends.
// Without a system menu the request has no effect.
template <class Base>
void Surface_t<Base>::closeEvent(QCloseEvent* e) {
  e->ignore();
  if (!dialog || !dialog->HasSystemMenu()) return;
  Dialog_t* d = dialog;
  Guard([&] { d->HandleMessage(WM_SYSCOMMAND, SC_CLOSE, 0); });
}

template <class Base>
void Surface_t<Base>::contextMenuEvent(QContextMenuEvent* e) {
  // A right click anywhere in the window that nothing else claims (pages and
  // sheets included) offers the window's system menu.
  QWidget* top = this->window();
  Node_t* n = NodeOf(top);
  // An ignored context-menu event is passed on by Qt to the parent widget.
  if (!n || !n->dialog || !n->dialog->HasSystemMenu()) {
    e->ignore();
    return;
  }
  ShowSystemMenu(*n->dialog, top, e->globalPos());
}

// The member bodies above are visible in this source file alone, so both bases have to be
// instantiated here for other files to link against them.
template class Surface_t<QDialog>;
template class Surface_t<QWidget>;

namespace {

// The property that marks a menu's actions standing for window commands.
constexpr char kCommandId[] = "zrSystemCommand";

// An id of 0 stands for a separator, so a real command needs another id to be choosable. The id
// travels on the action as a property, which RunMenu reads back.
void AddSystemMenu(QMenu& menu, const Dialog_t& dialog) {
  for (const Dialog_t::MenuItem_t& item : dialog.GetSystemMenu()) {
    if (item.id == 0) {
      menu.addSeparator();
    } else {
      QAction* action = menu.addAction(ToQ(item.text));
      action->setProperty(kCommandId, item.id);
      action->setEnabled(item.enabled);
    }
  }
}

// Runs a menu; a window command chosen goes to the window's dialog, if the
// window is still there once the menu has closed.
void RunMenu(QMenu& menu, QWidget* window, const QPoint& globalPos) {
  // exec() runs an event loop of its own, in which the window can be destroyed; the QPointer then
  // turns null.
  const QPointer<QWidget> held(window);
  QAction* chosen = menu.exec(globalPos);
  if (!chosen || !held) return;
  // Commands from a field's standard menu, such as Copy, carry no such property and have already
  // done their work through Qt. Their id is invalid and nothing is sent.
  const QVariant id = chosen->property(kCommandId);
  Node_t* n = NodeOf(held);
  if (!id.isValid() || !n || !n->dialog) return;
  Dialog_t* d = n->dialog;
  Guard([&] { d->HandleMessage(WM_SYSCOMMAND, static_cast<std::uintptr_t>(id.toUInt()), 0); });
}

}  // namespace

void ShowSystemMenu(Dialog_t& dialog, QWidget* widget, const QPoint& globalPos) {
  QMenu menu(widget);
  AddSystemMenu(menu, dialog);
  // With no entries added there is nothing to choose from, so no empty popup appears.
  if (menu.actions().isEmpty()) return;
  RunMenu(menu, widget->window(), globalPos);
}

void ShowFieldMenu(QWidget* field, const QPoint& globalPos) {
  // Qt makes the standard menu a child of the field. If the field is destroyed while the menu is
  // open, the menu goes with it and this pointer turns null, which makes the delete at the end
  // harmless.
  QPointer<QMenu> menu;
  if (auto* line = qobject_cast<QLineEdit*>(field)) {
    menu = line->createStandardContextMenu();
  } else if (auto* text = qobject_cast<QPlainTextEdit*>(field)) {
    menu = text->createStandardContextMenu(text->viewport()->mapFromGlobal(globalPos));
  }
  if (!menu) return;
  // The field's own commands first, then the window's: a user who opens the
  // menu inside a field finds the window menu's commands there too.
  const std::vector<Node_t*> chain = DialogChain(field);
  Node_t* top = chain.empty() ? nullptr : chain.back();
  QWidget* window = nullptr;
  // The separator is added only when commands will follow it, so the menu does not end in a stray
  // line.
  if (top && top->widget && top->widget->isWindow() && top->dialog && top->dialog->HasSystemMenu() &&
      !top->dialog->GetSystemMenu().empty()) {
    window = top->widget;
    menu->addSeparator();
    AddSystemMenu(*menu, *top->dialog);
  }
  RunMenu(*menu, window ? window : field->window(), globalPos);
  delete menu.data();
}

// Places the menu at the text cursor, for requests that come without a mouse position. If the
// field reports no valid cursor rectangle, its top left corner is used.
void ShowFieldMenuAtCursor(QWidget* field) {
  const QRect cursor = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  ShowFieldMenu(field, field->mapToGlobal(cursor.isValid() ? cursor.center() : QPoint(0, 0)));
}

}  // namespace detail

namespace {

// Tells whether a text has an access key: an ampersand followed by another character. A doubled
// ampersand is a literal one and is skipped as a pair, so "A&&B" gives false, while in "A&&&B" the
// third one marks B and gives true. One at the very end does not count. Writing the test as i + 1
// < size also keeps an empty text from wrapping below zero.
bool HasMnemonic(const std::wstring& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == L'&') {
      if (text[i + 1] != L'&') return true;
      ++i;
    }
  }
  return false;
}

// Converts both edges and subtracts, instead of converting the width. If 3 units map to 5 pixels
// and 7 units to 12, a control from 3 to 7 is 7 pixels wide and its neighbour starting at 7 begins
// at 12, with no gap or overlap from rounding.
QRect ToPixels(const ControlTemplate_t& c, const BaseUnits_t& u) {
  const int left = DluToPixelsX(c.x, u);
  const int top = DluToPixelsY(c.y, u);
  return QRect(left, top, DluToPixelsX(c.x + c.cx, u) - left, DluToPixelsY(c.y + c.cy, u) - top);
}

// Makes the Qt widget for one template entry, owned by its parent. Text and signals are left out:
// Build adds them once the widget is registered.
QWidget* MakeControl(const ControlTemplate_t& c, QWidget* parent, const BaseUnits_t& u) {
  QWidget* w = nullptr;
  QRect geometry = ToPixels(c, u);
  switch (c.kind) {
    case ControlKind_t::Text: {
      auto* l = new QLabel(parent);
      l->setWordWrap(!(c.flags & kNoWrap));
      Qt::Alignment a = Qt::AlignTop;
      a |= (c.flags & kCenter) ? Qt::AlignHCenter : (c.flags & kRight) ? Qt::AlignRight : Qt::AlignLeft;
      l->setAlignment(a);
      l->setTextFormat(Qt::PlainText);
      w = l;
      break;
    }
    case ControlKind_t::Frame: {
      auto* f = new QFrame(parent);
      if (c.flags & kEtched) {
        // An etched frame at most 2 pixels high is drawn as a line, a taller one as a box. A
        // sunken line needs a dark and a light row, hence the minimum height of 2.
        f->setFrameStyle((geometry.height() <= 2 ? QFrame::HLine : QFrame::Box) | QFrame::Sunken);
        if (geometry.height() < 2) geometry.setHeight(2);
      } else if (c.flags & kBorder) {
        f->setFrameStyle(QFrame::Box | QFrame::Plain);
      }
      w = f;
      break;
    }
    case ControlKind_t::Icon: {
      auto* l = new QLabel(parent);
      std::string data;
      Image_t img;
      // A decoded image brings its own size, which replaces the template's. If loading or decoding
      // fails, the label stays empty at the template's size.
      if (LoadResource("ICON", c.image, data) && Image_t::Decode(data, img)) {
        l->setPixmap(QPixmap::fromImage(img.GetImpl().image));
        geometry.setSize(QSize(img.Width(), img.Height()));
      }
      w = l;
      break;
    }
    case ControlKind_t::Group:
      w = new QGroupBox(parent);
      break;
    case ControlKind_t::Button:
    case ControlKind_t::DefButton: {
      auto* b = new QPushButton(parent);
      // Within a QDialog, Qt would otherwise make a focused push button the default, and Enter
      // would no longer press the one the template chose.
      b->setAutoDefault(false);
      b->setDefault(c.kind == ControlKind_t::DefButton);
      w = b;
      break;
    }
    case ControlKind_t::Check:
      w = new QCheckBox(parent);
      break;
    case ControlKind_t::Radio:
      w = new QRadioButton(parent);
      break;
    case ControlKind_t::Edit:
      if (c.flags & kMultiLine) {
        auto* e = new QPlainTextEdit(parent);
        e->setReadOnly(c.flags & kReadOnly);
        e->setLineWrapMode((c.flags & kHScroll) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        e->setVerticalScrollBarPolicy((c.flags & kVScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        e->setHorizontalScrollBarPolicy((c.flags & kHScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        // Tab moves on to the next control instead of typing a tab character, which would trap
        // keyboard users in the field.
        e->setTabChangesFocus(true);
        w = e;
      } else {
        auto* e = new QLineEdit(parent);
        e->setReadOnly(c.flags & kReadOnly);
        if (c.flags & kPassword) e->setEchoMode(QLineEdit::Password);
        // The pattern also matches an empty text, so the user can clear the field.
        if (c.flags & kNumber) e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
        e->setMaxLength(32767);
        w = e;
      }
      break;
    case ControlKind_t::Combo: {
      auto* cb = new QComboBox(parent);
      cb->setEditable(false);
      // The template's height includes the dropped list.
      geometry.setHeight(std::min(geometry.height(), cb->sizeHint().height()));
      w = cb;
      break;
    }
    case ControlKind_t::Progress: {
      auto* p = new QProgressBar(parent);
      p->setTextVisible(false);
      p->setRange(0, 100);
      p->setValue(0);
      w = p;
      break;
    }
    case ControlKind_t::Dialog:
      break;
  }
  w->setGeometry(geometry);
  // Display-only kinds refuse focus altogether, and the label search in Build relies on that to
  // pass over them. Other controls without a tab stop can still be focused by a click.
  if (c.kind == ControlKind_t::Text || c.kind == ControlKind_t::Frame || c.kind == ControlKind_t::Icon ||
      c.kind == ControlKind_t::Group || c.kind == ControlKind_t::Progress) {
    w->setFocusPolicy(Qt::NoFocus);
  } else {
    w->setFocusPolicy(c.IsTabStop() ? Qt::StrongFocus : Qt::ClickFocus);
  }
  if (c.flags & kDisabled) w->setEnabled(false);
  // An explicit hide survives the showing of the parent, and it is what FocusFirst tests with
  // isHidden().
  if (c.flags & kHidden) w->setHidden(true);
  return w;
}

// Turns Qt signals into notification codes. Qt emits clicked and activated for user actions, not
// when code changes a check mark or the current entry, whereas textChanged is also emitted for
// text set by code. Handlers of EN_CHANGE must therefore expect calls while a dialog fills its own
// fields.
void Connect(QWidget* w, ControlKind_t kind) {
  switch (kind) {
    case ControlKind_t::Button:
    case ControlKind_t::DefButton:
    case ControlKind_t::Check:
    case ControlKind_t::Radio:
      QObject::connect(static_cast<QAbstractButton*>(w), &QAbstractButton::clicked, [w] { Notify(w, BN_CLICKED); });
      break;
    case ControlKind_t::Edit:
      // A right click in a field, or the context-menu key as the desktop
      // sends it, opens the field's menu with the window's commands.
      w->setContextMenuPolicy(Qt::CustomContextMenu);
      if (auto* e = qobject_cast<QLineEdit*>(w)) {
        QObject::connect(e, &QLineEdit::textChanged, [w] { Notify(w, EN_CHANGE); });
        QObject::connect(e, &QWidget::customContextMenuRequested, [e](const QPoint& at) { ShowFieldMenu(e, e->mapToGlobal(at)); });
      } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
        QObject::connect(p, &QPlainTextEdit::textChanged, [w] { Notify(w, EN_CHANGE); });
        // Given in the viewport's coordinates.
        QObject::connect(p, &QWidget::customContextMenuRequested,
                         [p](const QPoint& at) { ShowFieldMenu(p, p->viewport()->mapToGlobal(at)); });
      }
      break;
    case ControlKind_t::Combo:
      QObject::connect(static_cast<QComboBox*>(w), qOverload<int>(&QComboBox::activated), [w] { Notify(w, CBN_SELCHANGE); });
      break;
    default:
      break;
  }
}

// Hands over the width of all 52 letters together, not an average, so nothing is rounded at this
// point.
BaseUnits_t UnitsOf(const QFont& font) {
  const QFontMetrics fm(font);
  return BaseUnitsFromFont(fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")),
                           fm.height());
}

// Focuses the first control in template order that is a tab stop, enabled and not hidden; if none
// qualifies, the focus stays as it is. isHidden() is used since isVisible() would be false for
// every control while the window is not shown yet. The tab reason makes a line edit select its
// text.
void FocusFirst(const Template_t& t, Window_t dialog) {
  for (const ControlTemplate_t& c : t.controls) {
    if (!c.IsTabStop()) continue;
    const Window_t w = dialog.GetDlgItem(c.id);
    Node_t* n = w ? Find(w.GetHandle()) : nullptr;
    if (!n || !n->widget || n->widget->isHidden() || !n->widget->isEnabled()) continue;
    n->widget->setFocus(Qt::TabFocusReason);
    return;
  }
}

}  // namespace

// ---- data exchange ----
Window_t DataExchange_t::PrepareCtrl(int id) {
  const Window_t w = m_dialog.GetDlgItem(id);
  // A wrong id is a mistake in the program, not input the user could correct, so it does not take
  // the path of Fail.
  if (!w) throw ProgramError_t("data exchange with a missing control " + std::to_string(id));
  // Remembered so that Fail can lead the user back to the control whose value was rejected.
  m_last = w;
  m_lastIsEdit = false;
  return w;
}

Window_t DataExchange_t::PrepareEditCtrl(int id) {
  const Window_t w = PrepareCtrl(id);
  // Has to follow PrepareCtrl, which clears this flag.
  m_lastIsEdit = true;
  return w;
}

// Rejects the value of the control prepared last: focuses it, selects the whole text of an edit
// field so that typing replaces it, then throws. The exception leaves DoDataExchange at once, and
// UpdateData turns it into false.
void DataExchange_t::Fail() {
  if (m_last) {
    m_last.SetFocus();
    if (m_lastIsEdit) m_last.SetSel(0, -1);
  }
  throw DataExchangeFailure_t();
}

// ---- dialogs ----
Dialog_t::Dialog_t(std::uint32_t templateId, Window_t parent) : m_templateId(templateId), m_parent(parent) {}

Dialog_t::Dialog_t(Template_t tmpl, Window_t parent)
    : m_haveTemplate(true), m_template(std::move(tmpl)), m_parent(parent) {}

// Takes the window down with the object. If it has gone already, Cleanup finds no node and does
// nothing more.
Dialog_t::~Dialog_t() { Cleanup(); }

// Looks the handle up instead of comparing it with 0, so a handle whose window has been
// unregistered counts as no window.
bool Dialog_t::HasWindow() const { return Find(m_handle) != nullptr; }

bool Dialog_t::LoadTemplate(Template_t& out) {
  // A template given in the constructor is used as long as no resource id is set; otherwise the
  // resource is loaded and parsed anew for each window.
  if (m_haveTemplate && m_templateId == 0) {
    out = m_template;
    return true;
  }
  std::string text;
  if (!LoadResource("DIALOG", m_templateId, text)) return false;
  out = ParseTemplate(text);
  return true;
}

void Dialog_t::OnCreated() {}

// Makes the window and its controls without showing them; DoModal and Create do the rest. It
// returns false when the template cannot be loaded, and throws on misuse. asChild is merely
// recorded here: the template's kChild flag or a given container decides whether the window is a
// child.
bool Dialog_t::Build(Window_t parent, bool asChild, void* container) {
  if (HasWindow()) throw ProgramError_t("the dialog already has a window");
  m_createAsChild = asChild;
  Template_t t;
  if (!LoadTemplate(t)) return false;
  m_template = std::move(t);
  const bool child = (m_template.flags & kChild) != 0 || container != nullptr;
  QWidget* parentWidget = static_cast<QWidget*>(container);
  if (!parentWidget) {
    // An explicit parent wins. A top-level dialog without one falls back to the active owner, but
    // a child does not guess and ends in the exception below.
    const Window_t owner = parent ? parent : (child ? Window_t() : GetActiveOwner());
    if (owner) parentWidget = Require(owner.GetHandle()).widget;
  }
  if (child && !parentWidget) throw ProgramError_t("a child dialog needs a parent");

  QWidget* w = nullptr;
  if (child) {
    auto* s = new ChildSurface_t(parentWidget);
    s->setAutoFillBackground(true);
    s->dialog = this;
    w = s;
  } else {
    auto* s = new TopSurface_t(parentWidget);
    // CustomizeWindowHint switches off Qt's default decorations, so close and minimise buttons
    // appear only if the template's flags ask for them.
    Qt::WindowFlags f = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (m_template.flags & kSysMenu) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (m_template.flags & kMinimizeBox) f |= Qt::WindowMinimizeButtonHint;
    s->setWindowFlags(f);
    s->setSizeGripEnabled((m_template.flags & kSizeGrip) != 0);
    s->dialog = this;
    w = s;
  }
  QFont font = QApplication::font();
  font.setPointSize(m_template.pointSize);
  w->setFont(font);
  Node_t& node = Register(w, ControlKind_t::Dialog, 0, m_template.flags);
  node.dialog = this;
  // Measured with the font just given to the window, so that positions and sizes in dialog units
  // scale with the text.
  node.units = UnitsOf(font);
  m_handle = node.handle;
  const BaseUnits_t units = node.units;
  w->setWindowTitle(ToQ(m_template.caption));

  // Controls in template order, which is also the tab order.
  std::vector<QWidget*> widgets;
  // Consecutive radio buttons share an exclusive group. A radio button with kGroup starts a new
  // one, and another control with kGroup ends the current one; controls without the flag do not
  // interrupt it. Radio A, a text, radio B gives one group, but with kGroup on the text B starts
  // its own.
  QButtonGroup* group = nullptr;
  for (const ControlTemplate_t& c : m_template.controls) {
    QWidget* cw = MakeControl(c, w, units);
    Node_t& cn = Register(cw, c.kind, c.id, c.flags);
    if (c.kind == ControlKind_t::Radio) {
      if (!group || (c.flags & kGroup)) {
        group = new QButtonGroup(w);
        group->setExclusive(true);
      }
      group->addButton(static_cast<QAbstractButton*>(cw));
      cn.radioGroup = group;
    } else if (c.flags & kGroup) {
      group = nullptr;
    }
    Connect(cw, c.kind);
    widgets.push_back(cw);
  }
  // A label's access key must lead somewhere, so its buddy becomes the next control that accepts
  // focus. For "&Name:" followed by a group box and an edit field, the box is passed over and the
  // field chosen. This needs a second pass, since the buddy is created after its label.
  for (std::size_t k = 0; k < m_template.controls.size(); ++k) {
    const ControlTemplate_t& c = m_template.controls[k];
    if (c.kind != ControlKind_t::Text || (c.flags & kNoPrefix) || !HasMnemonic(c.text)) continue;
    for (std::size_t j = k + 1; j < widgets.size(); ++j) {
      if (widgets[j]->focusPolicy() != Qt::NoFocus) {
        static_cast<QLabel*>(widgets[k])->setBuddy(widgets[j]);
        break;
      }
    }
  }
  for (std::size_t k = 0; k < m_template.controls.size(); ++k) {
    const ControlTemplate_t& c = m_template.controls[k];
    // A QLabel shows either a pixmap or a text, so setting a text would drop the image.
    if (c.kind == ControlKind_t::Icon) continue;
    Node_t* cn = NodeOf(widgets[k]);
    if (cn) Window_t(cn->handle).SetWindowText(c.text);
  }

  const QSize client(DluToPixelsX(m_template.cx, units), DluToPixelsY(m_template.cy, units));
  // A window of fixed size gets its fixed size hints once, as it is shown
  // (FixSizeForShow): a desktop that saw them change on the way may keep the
  // maximise button of a size range that existed for a moment.
  w->resize(client);
  if (!child) {
    // The frame is known only once the desktop has the window; made now,
    // window rectangles mean the same before and after it is shown.
    w->winId();
    CenterWindow(w, parentWidget);
  }
  // Called when the controls exist and have their texts, but before OnInitDialog and before the
  // window is shown.
  OnCreated();
  return true;
}

// Takes the window down in a fixed order: OnDestroy while the controls can still be reached, then
// the surfaces are cut off from their dialogs, then the nodes are unregistered, and last the
// widget is deleted. A second call finds no node and returns.
void Dialog_t::Cleanup() {
  Node_t* n = Find(m_handle);
  if (!n) {
    m_handle = 0;
    return;
  }
  QWidget* w = n->widget;
  OnDestroy();
  // Surfaces of child dialogs inside this window go with its widget tree, so they too must stop
  // sending events to their dialogs.
  for (QWidget* c : w->findChildren<QWidget*>()) {
    if (auto* s = dynamic_cast<ChildSurface_t*>(c)) s->dialog = nullptr;
  }
  if (auto* s = dynamic_cast<TopSurface_t*>(w)) s->dialog = nullptr;
  if (auto* s = dynamic_cast<ChildSurface_t*>(w)) s->dialog = nullptr;
  UnregisterTree(w);
  m_handle = 0;
  w->hide();
  // A handler may still be running inside the window.
  if (InsideHandler()) {
    // Deletion waits for the event loop, but leaving the parent takes the widget out of its tree
    // right away.
    w->setParent(nullptr);
    w->deleteLater();
  } else {
    delete w;
  }
}

void Dialog_t::DestroyWindow() { Cleanup(); }

namespace detail {

// Applies to top-level windows without kThickFrame and freezes whatever size they have now, so any
// resizing has to come before this call.
void FixSizeForShow(QWidget* w, std::uint32_t flags) {
  if (w->isWindow() && !(flags & kThickFrame)) w->setFixedSize(w->size());
}

namespace {

// The native window's margins follow the manager's frame extents as they
// are announced; a widget's own copy does not.
const QWindow* Framed(const QWidget* w) {
  // Null means that there is no native frame to ask, and callers then use the widget's own
  // geometry.
  if (!w->isWindow() || !w->isVisible() || !w->testAttribute(Qt::WA_WState_Created)) return nullptr;
  const QWindow* h = w->windowHandle();
  return h && h->handle() ? h : nullptr;
}

}  // namespace

// Adds the frame margins to the client rectangle. A client area of 400 by 300 at (100, 130) with
// margins of 4 left, right and bottom and 30 on top gives 408 by 334 at (96, 100).
QRect OuterGeometry(const QWidget* w) {
  const QWindow* h = Framed(w);
  if (!h) return w->frameGeometry();
  const QMargins m = h->frameMargins();
  return w->geometry().adjusted(-m.left(), -m.top(), m.right(), m.bottom());
}

void MoveOuter(QWidget* w, const QPoint& p) {
  if (!Framed(w)) {
    w->move(p);
    return;
  }
  // move() places the window by the widget's copy of the frame.
  const QPoint stale = w->geometry().topLeft() - w->pos();
  const QPoint now = w->geometry().topLeft() - OuterGeometry(w).topLeft();
  // Qt puts the client area at the given point plus the stale offset, so the difference from the
  // real one is added first. With a stale offset of (0, 0), a real one of (4, 30) and a target of
  // (100, 100), move() gets (104, 130) and the frame lands on (100, 100).
  w->move(p + now - stale);
}

namespace {

// Waits for the window manager's frame around a window just shown, then
// centres the window by its outer rectangle, once.
class PlaceWhenFramed_t : public QObject {
 public:
  // Being a child of the window, the object is deleted with it if no frame is ever announced.
  PlaceWhenFramed_t(QWidget* w, const QWidget* owner) : QObject(w), m_window(w), m_owner(owner) {
    w->installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Paint:
      case QEvent::WindowActivate:
        break;
      default:
        return false;
    }
    const QWindow* h = Framed(m_window);
    if (!h) return false;
    // Nothing told yet (or no manager that frames: the place Qt gave stays),
    // or read from a frame the manager has not sized around the window yet.
    const QMargins m = h->frameMargins();
    if (m.isNull() || m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0) return false;
    // Removed before the call is queued, so later events cannot queue a second centring.
    m_window->removeEventFilter(this);
    // Not from inside the window's own event: once it is through.
    QMetaObject::invokeMethod(
        this,
        [this] {
          // The owner may have gone by now; its pointer is then null and CenterWindow uses the
          // primary screen.
          if (m_window) CenterWindow(m_window, m_owner);
          deleteLater();
        },
        Qt::QueuedConnection);
    return false;
  }

 private:
  QPointer<QWidget> m_window;
  QPointer<const QWidget> m_owner;
};

}  // namespace

namespace {

// The screen that holds a point of the desktop, else the one nearest to it.
QScreen* ScreenNearest(const QPoint& p) {
  if (QScreen* s = QGuiApplication::screenAt(p)) return s;
  // A point in a gap between screens of different sizes, or off them all.
  QScreen* nearest = QGuiApplication::primaryScreen();
  // A negative value means no screen has been measured yet. Of two equally near screens the
  // earlier one is kept.
  long long best = -1;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect g = s->geometry();
    // The distance along one axis, 0 within the screen's span. For a screen from 0 to 1919, x =
    // 2000 gives 81 and x = -10 gives 10. The squares are summed as long long, which large
    // coordinates could overflow in an int.
    const long long dx = std::max({g.left() - p.x(), 0, p.x() - g.right()});
    const long long dy = std::max({g.top() - p.y(), 0, p.y() - g.bottom()});
    if (best < 0 || dx * dx + dy * dy < best) {
      best = dx * dx + dy * dy;
      nearest = s;
    }
  }
  return nearest;
}

}  // namespace

}  // namespace detail

// Centres over the owner's window if that is visible, otherwise over the usable area of the
// primary screen. Without either rectangle the window stays where it is.
void CenterWindow(QWidget* w, const QWidget* owner) {
  QRect over;
  if (owner && owner->isVisible()) over = OuterGeometry(owner->window());
  const QScreen* s = over.isEmpty() ? QGuiApplication::primaryScreen() : ScreenNearest(over.center());
  const QRect screen = s ? s->availableGeometry() : QRect();
  if (over.isEmpty()) over = screen;
  if (over.isEmpty()) return;
  const QSize size = OuterGeometry(w).size();
  // A window as large as the one it goes over takes exactly its place.
  QPoint at(over.left() + (over.width() - size.width()) / 2, over.top() + (over.height() - size.height()) / 2);
  // Never with its title bar off its screen, whatever the owner's place.
  if (!screen.isEmpty()) {
    // QRect::right() is the last pixel inside, hence the + 1. On a screen from 0 to 1919 a window
    // 800 wide wanted at 1500 is pulled back to 1120, and one wanted at -50 moves to 0. The outer
    // max lets the left and top edges win when the window is larger than the screen.
    at.setX(std::max(screen.left(), std::min(at.x(), screen.right() + 1 - size.width())));
    at.setY(std::max(screen.top(), std::min(at.y(), screen.bottom() + 1 - size.height())));
  }
  MoveOuter(w, at);
}

void CenterWhenFramed(QWidget* w, const QWidget* owner) { new PlaceWhenFramed_t(w, owner); }

// Returns the value given to EndDialog, or -1 if the template cannot be loaded or the window
// disappears before the loop starts without a result. The controls are gone on return, so callers
// read values that OnOK has exchanged into the dialog.
int Dialog_t::DoModal() {
  m_ended = false;
  m_result = -1;
  if (!Build(m_parent, false, nullptr)) return -1;
  bool pushed = false;
  try {
    // A false return means that the handler has placed the focus itself, and FocusFirst is then
    // skipped.
    const bool focus = OnInitDialog();
    ApplyMinMax();
    // OnInitDialog may already have called EndDialog or destroyed the window; the dialog is then
    // not shown at all.
    if (!m_ended && HasWindow()) {
      QWidget* w = Require(m_handle).widget;
      w->setWindowModality(Qt::ApplicationModal);
      FixSizeForShow(w, Require(m_handle).flags);
      w->show();
      w->raise();
      w->activateWindow();
      if (focus) FocusFirst(m_template, GetWindow());
      QEventLoop loop;
      m_loop = &loop;
      PushModal(m_handle);
      // Records that a PopModal is owed, so an exception thrown before the push does not remove
      // another dialog's entry.
      pushed = true;
      while (!m_ended) RunLoop(loop);
      m_loop = nullptr;
      PopModal();
      pushed = false;
    }
  } catch (...) {
    // The loop was a local of the try block and no longer exists. The pointer must be cleared
    // before Cleanup, whose OnDestroy could call EndDialog.
    m_loop = nullptr;
    if (pushed) PopModal();
    Cleanup();
    throw;
  }
  Cleanup();
  return m_result;
}

bool Dialog_t::Create(Window_t parent) {
  m_parent = parent;
  if (!Build(parent, true, nullptr)) return false;
  const bool focus = OnInitDialog();
  ApplyMinMax();
  // OnInitDialog may have destroyed the window. That still counts as success: false is returned
  // when the template could not be loaded.
  if (!HasWindow()) return true;
  QWidget* w = Require(m_handle).widget;
  // A child without kVisible stays hidden until someone shows it; a top-level window is shown
  // whatever that flag says.
  if ((m_template.flags & kVisible) || !(m_template.flags & kChild)) {
    FixSizeForShow(w, Require(m_handle).flags);
    w->show();
  }
  if (focus && w->isVisible()) FocusFirst(m_template, GetWindow());
  return true;
}

bool Dialog_t::Create(std::uint32_t templateId, Window_t parent) {
  // The id replaces any template given to the constructor, and clearing the flag makes
  // LoadTemplate read the resource.
  m_templateId = templateId;
  m_haveTemplate = false;
  return Create(parent);
}

// Records the result and stops the modal loop, but leaves the window alone: DoModal destroys it
// afterwards. The flag is what ends DoModal's loop, so a call made before the loop exists counts
// too.
void Dialog_t::EndDialog(int result) {
  m_result = result;
  m_ended = true;
  if (m_loop) static_cast<QEventLoop*>(m_loop)->exit(0);
}

void Dialog_t::ApplyMinMax() {
  Node_t* n = Find(m_handle);
  if (!n || !n->widget->isWindow() || !(n->flags & kThickFrame)) return;
  const MinMaxInfo_t info = QueryMinMaxInfo();
  QWidget* w = n->widget;
  if (info.minTrackSize) {
    // The requested minimum includes the frame, while Qt's minimum covers the client area. A
    // minimum of 400 by 300 with a frame adding 8 by 34 becomes 392 by 266.
    const QSize frame = OuterGeometry(w).size() - w->size();
    w->setMinimumSize(QSize(info.minTrackSize->cx, info.minTrackSize->cy) - frame);
  } else {
    w->setMinimumSize(0, 0);
  }
}

// Lists, in template order, the ids of the radio buttons in firstId's group, starting with firstId
// itself; given a button from the middle, it leaves out the earlier ones. The result is empty if
// that control is missing or not a radio button.
std::vector<int> Dialog_t::GetRadioGroup(int firstId) const {
  std::vector<int> ids;
  const Window_t first = GetDlgItem(firstId);
  Node_t* n = first ? Find(first.GetHandle()) : nullptr;
  if (!n || !n->radioGroup) return ids;
  bool started = false;
  for (const ControlTemplate_t& c : m_template.controls) {
    if (c.id == firstId) started = true;
    if (!started || c.kind != ControlKind_t::Radio) continue;
    const Window_t w = GetDlgItem(c.id);
    Node_t* cn = w ? Find(w.GetHandle()) : nullptr;
    if (cn && cn->radioGroup == n->radioGroup) ids.push_back(c.id);
  }
  return ids;
}

Rect_t Dialog_t::MapDialogRect(const Rect_t& r) const {
  // The units belong to the window's font, so the dialog must have its window by now.
  const BaseUnits_t u = Require(m_handle).units;
  return {DluToPixelsX(r.left, u), DluToPixelsY(r.top, u), DluToPixelsX(r.right, u), DluToPixelsY(r.bottom, u)};
}

// Runs one exchange in either direction: OnInitDialog passes false to fill the controls, OnOK
// passes true to read them. A rejected value gives false, and whatever was exchanged before it is
// not rolled back here.
bool Dialog_t::UpdateData(bool save) {
  DataExchange_t dx(*this, save);
  try {
    DoDataExchange(dx);
  } catch (const DataExchangeFailure_t&) {
    return false;
  }
  return true;
}

bool Dialog_t::HasSystemMenu() const {
  Node_t* n = Find(m_handle);
  // Before the window exists, the flags of the stored template answer instead.
  return n ? (n->flags & kSysMenu) != 0 : (m_template.flags & kSysMenu) != 0;
}

void Dialog_t::AppendSystemMenuItem(unsigned id, const std::wstring& text, bool enabled) {
  m_systemMenu.push_back({id, text, enabled});
}
void Dialog_t::AppendSystemMenuSeparator() { m_systemMenu.push_back({0, {}, true}); }

int Dialog_t::GetDefID() const {
  for (const ControlTemplate_t& c : m_template.controls) {
    if (c.kind == ControlKind_t::DefButton) return c.id;
  }
  return 0;
}

// Handlers are searched in the order they were added and the first match ends the search, so a
// second one for the same id and code does not run.
void Dialog_t::OnCommandDo(int id, unsigned code, std::function<void()> handler) {
  m_commands.push_back({id, code, std::move(handler)});
}

// A handler added here runs in place of the built-in treatment of its message in OnMessage.
void Dialog_t::OnMessageDo(unsigned message, std::function<std::intptr_t(std::uintptr_t, std::intptr_t)> handler) {
  m_messages.emplace_back(message, std::move(handler));
}

// Drops the information whether the message was handled; an unhandled one yields 0.
std::intptr_t Dialog_t::HandleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  std::intptr_t result = 0;
  OnMessage(message, wParam, lParam, result);
  return result;
}

bool Dialog_t::PreTranslateMessage(const Message_t&) { return false; }

MinMaxInfo_t Dialog_t::QueryMinMaxInfo() {
  MinMaxInfo_t info;
  OnGetMinMaxInfo(info);
  return info;
}

bool Dialog_t::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog_t::DoDataExchange(DataExchange_t&) {}

void Dialog_t::OnOK() {
  // With a rejected value the dialog stays open, and Fail has already put the focus on the control
  // concerned.
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void Dialog_t::OnCancel() { EndDialog(IDCANCEL); }

// Registered handlers come before the defaults, so one for IDOK or IDCANCEL replaces OnOK or
// OnCancel, and it then has to end the dialog itself.
bool Dialog_t::OnCommand(int id, unsigned code) {
  for (const CommandHandler_t& h : m_commands) {
    if (h.id == id && h.code == code) {
      auto fn = h.fn;  // the handler may add handlers
      fn();
      return true;
    }
  }
  if (code == BN_CLICKED && id == IDOK) {
    OnOK();
    return true;
  }
  if (code == BN_CLICKED && id == IDCANCEL) {
    OnCancel();
    return true;
  }
  return false;
}

bool Dialog_t::OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam, std::intptr_t& result) {
  for (const auto& [m, fn] : m_messages) {
    if (m == message) {
      // Copied because the handler may register more, which can move the vector's elements while
      // the function is running. The loop is left right after the call, so no stale reference is
      // used.
      auto handler = fn;
      result = handler(wParam, lParam);
      return true;
    }
  }
  switch (message) {
    case WM_COMMAND:
      // The control's id is in the low 16 bits and the notification code in the next 16. Both come
      // out as 0 to 65535, so an id of -1 would arrive as 65535.
      return OnCommand(static_cast<int>(wParam & 0xFFFF), static_cast<unsigned>((wParam >> 16) & 0xFFFF));
    case WM_TIMER:
      OnTimer(static_cast<unsigned>(wParam));
      return true;
    case WM_SYSCOMMAND:
      OnSysCommand(static_cast<unsigned>(wParam), lParam);
      return true;
    case WM_CLOSE:
      OnClose();
      return true;
    case WM_SIZE:
      OnSize(static_cast<int>(lParam & 0xFFFF), static_cast<int>((lParam >> 16) & 0xFFFF));
      return true;
    case WM_SETFOCUS:
      if (HasWindow()) {
        FocusFirst(m_template, GetWindow());
        // If no control could take the focus, the window itself does, so that keys still reach the
        // dialog.
        if (!Require(m_handle).widget->focusWidget()) Require(m_handle).widget->setFocus();
      }
      return true;
    case DM_GETDEFID: {
      const int id = GetDefID();
      // The id sits in the low word with the marker above it; plain 0 means that there is no
      // default button.
      result = id ? static_cast<std::intptr_t>(MakeWParam(static_cast<unsigned>(id), DC_HASDEFID)) : 0;
      return true;
    }
    default:
      return false;
  }
}

void Dialog_t::OnTimer(unsigned) {}

void Dialog_t::OnSysCommand(unsigned id, std::intptr_t) {
  // The low four bits are masked off, as Windows keeps them for its own use in system commands.
  if ((id & 0xFFF0) == SC_CLOSE) HandleMessage(WM_CLOSE, 0, 0);
}

// A disabled Cancel button blocks closing, while a dialog without such a button can still be
// closed. Sending a command instead of calling OnCancel lets a handler registered for IDCANCEL see
// it.
void Dialog_t::OnClose() {
  const Window_t cancel = GetDlgItem(IDCANCEL);
  if (cancel && !cancel.IsWindowEnabled()) return;
  HandleMessage(WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0);
}

void Dialog_t::OnSize(int, int) {}

void Dialog_t::OnGetMinMaxInfo(MinMaxInfo_t&) {}

void Dialog_t::OnPaint(Painter_t&) {}

void Dialog_t::OnDestroy() {}

}  // namespace ui
