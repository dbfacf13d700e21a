// The framework's core: the application, the table of windows by handle,
// messages posted from any thread, the modal-loop stack with the exception
// carried out of handlers, and the keyboard rules of dialogs.
#include "internal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <atomic>
#include <mutex>
#include <unordered_map>

// Qt's font back end keeps caches for the life of the process, and on a real
// display so does its desktop-bus connection; the leak checker of test builds
// must not count them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace ui {

namespace detail {

namespace {

std::mutex g_mutex;
std::unordered_map<Handle_t, std::unique_ptr<Node_t>> g_nodes;
Handle_t g_next = 1;

const char* const kHandleProperty = "zr_handle";

std::exception_ptr g_pending;
std::vector<QEventLoop*> g_loops;
std::vector<Handle_t> g_modal;
int g_handlerDepth = 0;

std::wstring g_appName;
Handle_t g_mainWindow = 0;
ResourceLoader_t g_loader;
int g_waitCursors = 0;

// A message on its way to the UI thread.
class PostedEvent_t : public QEvent {
 public:
  static QEvent::Type Type() {
    static const int t = QEvent::registerEventType();
    return static_cast<QEvent::Type>(t);
  }
  PostedEvent_t(Handle_t h, unsigned m, std::uintptr_t w, std::intptr_t l)
      : QEvent(Type()), handle(h), message(m), wParam(w), lParam(l) {}
  Handle_t handle;
  unsigned message;
  std::uintptr_t wParam;
  std::intptr_t lParam;
};

void Deliver(Handle_t handle, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  Node_t* node = Find(handle);
  if (!node) return;  // gone since it was posted: dropped, as the desktop does
  if (node->dialog) {
    Dialog_t* d = node->dialog;
    if (d->IsEnding()) return;
    Guard([&] { d->HandleMessage(message, wParam, lParam); });
  } else if (message == WM_SETFOCUS && node->widget) {
    node->widget->setFocus(Qt::OtherFocusReason);
  } else if (message == WM_TIMER && node->timer) {
    auto fn = node->timer;
    Guard([&] { fn(static_cast<unsigned>(wParam)); });
  }
}

// Receives posted messages and watches keys and control events.
class Dispatcher_t : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == PostedEvent_t::Type()) {
      auto* p = static_cast<PostedEvent_t*>(e);
      Deliver(p->handle, p->message, p->wParam, p->lParam);
      return true;
    }
    return QObject::event(e);
  }
  bool eventFilter(QObject* obj, QEvent* e) override;
};

Dispatcher_t* g_dispatcher = nullptr;

bool ClickIfUsable(Node_t* node) {
  if (!node || !node->widget || !node->widget->isEnabled() || !node->widget->isVisible()) return false;
  if (auto* b = qobject_cast<QAbstractButton*>(node->widget.data())) {
    b->click();
    return true;
  }
  return false;
}

// The control with an id in a dialog or, failing that, in the dialogs
// around it.
Node_t* FindInChain(const std::vector<Node_t*>& chain, std::size_t from, int id) {
  for (std::size_t k = from; k < chain.size(); ++k) {
    const Window_t w = Window_t(chain[k]->handle).GetDlgItem(id);
    if (w) return Find(w.GetHandle());
  }
  return nullptr;
}

// Enter and Escape as dialogs treat them, after PreTranslateMessage.
bool DialogKey(QWidget* focus, const std::vector<Node_t*>& chain, int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    Node_t* self = NodeOf(focus);
    if (self && (self->kind == ControlKind_t::Button || self->kind == ControlKind_t::DefButton)) {
      Guard([&] { ClickIfUsable(self); });
      return true;
    }
    if (self && self->kind == ControlKind_t::Edit && (self->flags & kWantReturn)) return false;
    for (std::size_t k = 0; k < chain.size(); ++k) {
      Dialog_t* d = chain[k]->dialog;
      int id = 0;
      Guard([&] { id = d->GetDefID(); });
      if (id == 0) continue;
      Node_t* button = FindInChain(chain, k, id);
      Guard([&] { ClickIfUsable(button); });
      return true;
    }
    Dialog_t* top = chain.back()->dialog;
    Guard([&] { top->HandleMessage(WM_COMMAND, MakeWParam(IDOK, BN_CLICKED), 0); });
    return true;
  }
  if (key == Qt::Key_Escape) {
    for (std::size_t k = 0; k < chain.size(); ++k) {
      const bool last = k + 1 == chain.size();
      const Window_t cancel = Window_t(chain[k]->handle).GetDlgItem(IDCANCEL);
      if (!cancel && !last) continue;
      if (cancel && !cancel.IsWindowEnabled()) return true;
      Dialog_t* d = chain[k]->dialog;
      Guard([&] { d->HandleMessage(WM_COMMAND, MakeWParam(IDCANCEL, BN_CLICKED), 0); });
      return true;
    }
  }
  return false;
}

bool Dispatcher_t::eventFilter(QObject* obj, QEvent* e) {
  auto* widget = qobject_cast<QWidget*>(obj);
  if (!widget) return false;
  switch (e->type()) {
    case QEvent::KeyPress: {
      QWidget* focus = QApplication::focusWidget();
      if (focus && widget != focus) return false;
      const std::vector<Node_t*> chain = DialogChain(widget);
      if (chain.empty()) return false;
      auto* key = static_cast<QKeyEvent*>(e);
      Message_t m;
      Node_t* self = NodeOf(widget);
      if (!self) self = ParentNode(widget);
      m.window = Window_t(self ? self->handle : 0);
      m.message = WM_KEYDOWN;
      const int k = key->key();
      if (k == Qt::Key_Return || k == Qt::Key_Enter) {
        m.wParam = VK_RETURN;
      } else if (k == Qt::Key_Escape) {
        m.wParam = VK_ESCAPE;
      } else {
        m.wParam = static_cast<std::uintptr_t>(k & 0xFFFF);
      }
      m.shift = key->modifiers() & Qt::ShiftModifier;
      m.control = key->modifiers() & Qt::ControlModifier;
      for (Node_t* n : chain) {
        bool handled = false;
        Dialog_t* d = n->dialog;
        Guard([&] { handled = d->PreTranslateMessage(m); });
        if (handled) return true;
      }
      if (k == Qt::Key_Space && (key->modifiers() & Qt::AltModifier)) {
        Node_t* top = chain.back();
        if (top->widget && top->dialog->HasSystemMenu()) {
          ShowSystemMenu(*top->dialog, top->widget, top->widget->mapToGlobal(QPoint(0, 0)));
          return true;
        }
      }
      if (key->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) return false;
      return DialogKey(widget, chain, k);
    }
    case QEvent::FocusIn: {
      Node_t* n = NodeOf(widget);
      if (n && n->kind == ControlKind_t::Edit) Notify(widget, EN_SETFOCUS);
      return false;
    }
    case QEvent::FocusOut: {
      Node_t* n = NodeOf(widget);
      if (n && n->kind == ControlKind_t::Edit) Notify(widget, EN_KILLFOCUS);
      return false;
    }
    case QEvent::Paint: {
      Node_t* n = NodeOf(widget);
      if (!n || !n->paint || n->dialog) return false;
      auto fn = n->paint;
      QPainter qp(widget);
      Painter_t::Impl_t impl{qp};
      Painter_t p(impl);
      Guard([&] { fn(p); });
      return true;
    }
    default:
      return false;
  }
}

void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // The offscreen platform reports on every window that it cannot pass size
  // hints on; nothing to act on.
  if (message.contains(QLatin1String("propagateSizeHints")) || message.contains(QLatin1String("does not support raise"))) {
    return;
  }
  if (message.contains(QLatin1String("XDG_RUNTIME_DIR"))) return;
  qt_message_output(type, context, message);
}

void CheckUiThread() {
  if (!qApp || QThread::currentThread() != qApp->thread()) throw ProgramError_t("window call outside the UI thread");
}

}  // namespace

Node_t& Register(QWidget* widget, ControlKind_t kind, int id, std::uint32_t flags) {
  auto node = std::make_unique<Node_t>();
  Node_t& n = *node;
  n.widget = widget;
  n.kind = kind;
  n.id = id;
  n.flags = flags;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    n.handle = g_next++;
    g_nodes.emplace(n.handle, std::move(node));
  }
  const Handle_t h = n.handle;
  widget->setProperty(kHandleProperty, QVariant::fromValue<qulonglong>(h));
  QObject::connect(widget, &QObject::destroyed, [h] {
    std::lock_guard<std::mutex> g(g_mutex);
    g_nodes.erase(h);
  });
  widget->installEventFilter(g_dispatcher);
  return n;
}

Node_t* Find(Handle_t handle) {
  if (handle == 0) return nullptr;
  std::lock_guard<std::mutex> g(g_mutex);
  const auto it = g_nodes.find(handle);
  return it == g_nodes.end() || !it->second->widget ? nullptr : it->second.get();
}

Node_t* NodeOf(const QWidget* widget) {
  if (!widget) return nullptr;
  const QVariant v = widget->property(kHandleProperty);
  return v.isValid() ? Find(v.value<qulonglong>()) : nullptr;
}

Node_t& Require(Handle_t handle) {
  CheckUiThread();
  Node_t* n = Find(handle);
  if (!n) throw ProgramError_t("no window with handle " + std::to_string(handle));
  return *n;
}

void UnregisterTree(QWidget* widget) {
  QList<QWidget*> all = widget->findChildren<QWidget*>();
  all.push_back(widget);
  std::lock_guard<std::mutex> g(g_mutex);
  for (QWidget* w : all) {
    const QVariant v = w->property(kHandleProperty);
    if (v.isValid()) g_nodes.erase(v.value<qulonglong>());
  }
}

bool Post(Handle_t handle, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  std::lock_guard<std::mutex> g(g_mutex);
  const auto it = g_nodes.find(handle);
  if (it == g_nodes.end() || !g_dispatcher) return false;
  // Under the lock, so the window cannot go before the message is queued.
  QCoreApplication::postEvent(g_dispatcher, new PostedEvent_t(handle, message, wParam, lParam));
  return true;
}

Node_t* ParentNode(const QWidget* widget) {
  for (QWidget* p = widget ? widget->parentWidget() : nullptr; p; p = p->parentWidget()) {
    if (Node_t* n = NodeOf(p)) return n;
  }
  return nullptr;
}

std::vector<Node_t*> DialogChain(const QWidget* widget) {
  std::vector<Node_t*> chain;
  for (const QWidget* p = widget; p; p = p->parentWidget()) {
    Node_t* n = NodeOf(p);
    if (n && n->dialog) chain.push_back(n);
  }
  return chain;
}

void Guard(const std::function<void()>& fn) noexcept {
  ++g_handlerDepth;
  try {
    fn();
  } catch (...) {
    if (!g_pending) g_pending = std::current_exception();
    if (!g_loops.empty()) g_loops.back()->exit(-1);
  }
  --g_handlerDepth;
}

void RethrowPending() {
  if (g_pending) {
    std::exception_ptr e = g_pending;
    g_pending = nullptr;
    std::rethrow_exception(e);
  }
}

bool InsideHandler() { return g_handlerDepth > 0; }

void RunLoop(QEventLoop& loop) {
  RethrowPending();
  g_loops.push_back(&loop);
  loop.exec();
  g_loops.pop_back();
  RethrowPending();
}

Window_t InnermostModal() {
  for (auto it = g_modal.rbegin(); it != g_modal.rend(); ++it) {
    if (Find(*it)) return Window_t(*it);
  }
  return {};
}

void PushModal(Handle_t owner) { g_modal.push_back(owner); }
void PopModal() {
  if (!g_modal.empty()) g_modal.pop_back();
}

void Notify(const QWidget* control, unsigned code) {
  Node_t* self = NodeOf(control);
  if (!self) return;
  const int id = self->id;
  const Handle_t h = self->handle;
  Node_t* parent = ParentNode(control);
  while (parent && !parent->dialog) parent = ParentNode(parent->widget);
  if (!parent) return;
  Dialog_t* d = parent->dialog;
  Guard([&] { d->HandleMessage(WM_COMMAND, MakeWParam(static_cast<unsigned>(id), code), static_cast<std::intptr_t>(h)); });
}

QString ToQ(const std::wstring& s) { return QString::fromStdWString(s); }
std::wstring FromQ(const QString& s) { return s.toStdWString(); }

bool LoadResource(std::string_view kind, std::uint32_t id, std::string& data) {
  return g_loader && g_loader(kind, id, data);
}

}  // namespace detail

using namespace detail;

namespace {
QApplication* g_ownedApp = nullptr;

void Start(const std::wstring& name) {
  qInstallMessageHandler(FilterMessages);
  g_dispatcher = new Dispatcher_t;
  g_appName = name;
}
}  // namespace

Application_t::Application_t(int& argc, char** argv, const std::wstring& name) {
  qInstallMessageHandler(FilterMessages);
  g_ownedApp = new QApplication(argc, argv);
  Start(name);
}

Application_t::~Application_t() {
  delete g_dispatcher;
  g_dispatcher = nullptr;
  delete g_ownedApp;
  g_ownedApp = nullptr;
}

void Application_t::Ensure(const std::wstring& name) {
  if (qApp) return;
  static int argc = 1;
  static char arg0[] = "zirareroz";
  static char* argv[] = {arg0, nullptr};
  qInstallMessageHandler(FilterMessages);
  // Kept for the process: tests make it once and never tear it down.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  Start(name);
}

const std::wstring& GetApplicationName() { return g_appName; }
void SetApplicationName(const std::wstring& name) { g_appName = name; }
void SetResourceLoader(ResourceLoader_t loader) { g_loader = std::move(loader); }

void PumpMessages() {
  CheckUiThread();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  if (!InsideHandler()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  RethrowPending();
}

Window_t GetMainWindow() { return Find(g_mainWindow) ? Window_t(g_mainWindow) : Window_t(); }
void SetMainWindow(Window_t window) { g_mainWindow = window.GetHandle(); }

Window_t GetActiveOwner() {
  const Window_t modal = InnermostModal();
  return modal ? modal : GetMainWindow();
}

Rect_t GetVirtualScreenRect() {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return {};
  const QRect r = s->virtualGeometry();
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

WaitCursor_t::WaitCursor_t() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ++g_waitCursors;
}

WaitCursor_t::~WaitCursor_t() {
  QApplication::restoreOverrideCursor();
  --g_waitCursors;
}

int GetWaitCursorDepth() { return g_waitCursors; }

}  // namespace ui
