// The framework's core: the application, the table of windows by handle,
// messages posted from any thread, the modal-loop stack with the exception
// carried out of handlers, and the keyboard rules of dialogs.
#include "internal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>

#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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

// A call that a worker wants run on the UI thread, and its outcome.
struct Call_t {
  std::function<void()> fn;
  std::exception_ptr error;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;

  void Finish(std::exception_ptr e) {
    std::lock_guard<std::mutex> g(mutex);
    if (done) return;
    error = e;
    done = true;
    cv.notify_all();
  }
};

class CallEvent_t : public QEvent {
 public:
  static QEvent::Type Type() {
    static const int t = QEvent::registerEventType();
    return static_cast<QEvent::Type>(t);
  }
  explicit CallEvent_t(std::shared_ptr<Call_t> c) : QEvent(Type()), call(std::move(c)) {}
  // Never served (the program is ending): the caller must not wait for ever.
  ~CallEvent_t() override { call->Finish(std::make_exception_ptr(ProgramError_t("the UI thread has gone"))); }
  void Run() {
    std::exception_ptr e;
    try {
      call->fn();
    } catch (...) {
      e = std::current_exception();
    }
    call->Finish(e);
  }
  std::shared_ptr<Call_t> call;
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
    if (e->type() == CallEvent_t::Type()) {
      static_cast<CallEvent_t*>(e)->Run();
      return true;
    }
    return QObject::event(e);
  }
  bool eventFilter(QObject* obj, QEvent* e) override;
};

// Threads beside the UI post to the dispatcher under g_mutex; the end of the
// application takes it away under the same lock, so a post never meets it
// half-deleted.
Dispatcher_t* g_dispatcher = nullptr;

// Whether the framework has started and ended, and which thread it ran on:
// after the end that thread alone counts as the UI thread, so a call from
// another is not mistaken for one made where windows may be built.
enum class UiState_t { NotStarted, Running, Ended };
std::atomic<UiState_t> g_uiState{UiState_t::NotStarted};
std::atomic<std::thread::id> g_uiThread{};

// The desktop hands a thread its posted messages before keys and clicks, so
// a click never meets a window in a state that a message already on its way
// was to change (wizard buttons set by the page just shown, say). Qt serves
// both in arrival order; this puts the posted ones first again.
class InputOrder_t : public QObject {
 public:
  bool eventFilter(QObject* obj, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
        break;
      default:
        return false;
    }
    if (m_flushing || !g_dispatcher || !obj->isWidgetType()) return false;
    m_flushing = true;
    QCoreApplication::sendPostedEvents(g_dispatcher, 0);
    m_flushing = false;
    return false;
  }

 private:
  bool m_flushing = false;
};

InputOrder_t* g_inputOrder = nullptr;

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
bool DialogKey(QWidget* focus, const std::vector<Node_t*>& chain, int key, bool shift) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (shift) return false;  // Shift+Enter presses nothing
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
      // The desktop keeps Alt+Space for its own window menu; the context-menu
      // key and Shift+F10 reach the program's, inside a text field as a right
      // click there does: the field's menu with the window's commands.
      const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
      const bool menuKey = (k == Qt::Key_Menu && mods == Qt::NoModifier) || (k == Qt::Key_F10 && mods == Qt::ShiftModifier);
      if (menuKey && self && self->widget == widget && self->kind == ControlKind_t::Edit) {
        ShowFieldMenuAtCursor(widget);
        return true;
      }
      if ((k == Qt::Key_Space && mods == Qt::AltModifier) || menuKey) {
        Node_t* top = chain.back();
        if (top->widget && top->widget->isWindow() && top->dialog->HasSystemMenu()) {
          ShowSystemMenu(*top->dialog, top->widget, top->widget->mapToGlobal(QPoint(0, 0)));
          return true;
        }
      }
      if (key->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) return false;
      return DialogKey(widget, chain, k, (key->modifiers() & Qt::ShiftModifier) != 0);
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
  if (message.contains(QLatin1String("propagateSizeHints")) || message.contains(QLatin1String("does not support raise")) ||
      message.contains(QLatin1String("does not support grabbing"))) {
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
    // A window's owner is its parent widget too, but keys stay in the window.
    if (p->isWindow()) break;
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
  {
    std::lock_guard<std::mutex> g(g_mutex);
    g_dispatcher = new Dispatcher_t;
    g_uiThread = std::this_thread::get_id();
    g_uiState = UiState_t::Running;
  }
  g_inputOrder = new InputOrder_t;
  qApp->installEventFilter(g_inputOrder);
  InstallFocusFrames();
  g_appName = name;
}
}  // namespace

Application_t::Application_t(int& argc, char** argv, const std::wstring& name) {
  qInstallMessageHandler(FilterMessages);
  g_ownedApp = new QApplication(argc, argv);
  Start(name);
}

Application_t::~Application_t() {
  // Text merely selected in a field stays ours to the end; handing it to a
  // desktop clipboard keeper at exit makes the process wait for the keeper
  // (seconds, when it is slow). What was copied on purpose is still handed over.
  if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard && clipboard->ownsSelection()) {
    clipboard->clear(QClipboard::Selection);
  }
  delete g_inputOrder;
  g_inputOrder = nullptr;
  Dispatcher_t* dispatcher = nullptr;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    dispatcher = g_dispatcher;
    g_dispatcher = nullptr;
    g_uiState = UiState_t::Ended;
  }
  // Calls still queued end with an error for their callers (~CallEvent_t).
  delete dispatcher;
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

bool TitleBarOnAMonitor(const Rect_t& window) {
  // Enough of the bar to take it with the mouse: its whole height, over
  // this much of its width (the whole of a narrower bar), shown by one
  // monitor or by monitors that meet (one above the other, say).
  constexpr int kGrabWidth = 40;
  const int height = std::max(1, QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight));
  const QRect titleBar(window.left, window.top, window.Width(), std::min(height, window.Height()));
  if (titleBar.isEmpty()) return false;
  std::vector<QRect> shown;
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect part = titleBar.intersected(s->geometry());
    if (!part.isEmpty()) shown.push_back(part);
  }
  // The monitors' sides cut the bar into columns, each shown whole or not;
  // the widest run of whole ones counts.
  std::vector<int> sides{titleBar.left(), titleBar.left() + titleBar.width()};
  for (const QRect& part : shown) {
    sides.push_back(part.left());
    sides.push_back(part.left() + part.width());
  }
  std::sort(sides.begin(), sides.end());
  sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
  const int bottom = titleBar.top() + titleBar.height();
  int run = 0;
  for (std::size_t i = 0; i + 1 < sides.size(); ++i) {
    std::vector<std::pair<int, int>> rows;
    for (const QRect& part : shown) {
      if (part.left() <= sides[i] && part.left() + part.width() >= sides[i + 1]) {
        rows.emplace_back(part.top(), part.top() + part.height());
      }
    }
    std::sort(rows.begin(), rows.end());
    int reached = titleBar.top();
    for (const auto& [top, end] : rows) {
      if (top > reached) break;
      reached = std::max(reached, end);
    }
    run = reached >= bottom ? run + sides[i + 1] - sides[i] : 0;
    if (run >= std::min(kGrabWidth, titleBar.width())) return true;
  }
  return false;
}

Rect_t GetDesktopWindowRect() {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return {};
  const QRect r = s->geometry();
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

bool IsUiThread() {
  if (g_uiState == UiState_t::NotStarted) return !qApp || QThread::currentThread() == qApp->thread();
  return std::this_thread::get_id() == g_uiThread.load();
}

void CallOnUiThread(const std::function<void()>& fn) {
  if (IsUiThread()) {
    fn();
    return;
  }
  auto call = std::make_shared<Call_t>();
  call->fn = fn;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    switch (g_uiState.load()) {
      case UiState_t::NotStarted:
        call = nullptr;  // another program's Qt, or none: any thread runs it
        break;
      case UiState_t::Running:
        QCoreApplication::postEvent(g_dispatcher, new CallEvent_t(call));
        break;
      case UiState_t::Ended:
        // No thread may run it now (a window built would outlive Qt): it
        // is refused as a call that the end left unserved is.
        throw ProgramError_t("the UI thread has gone");
    }
  }
  if (!call) {
    fn();
    return;
  }
  std::unique_lock<std::mutex> lock(call->mutex);
  call->cv.wait(lock, [&] { return call->done; });
  if (call->error) std::rethrow_exception(call->error);
}

bool IsRunningUiThread() { return g_uiState == UiState_t::Running && std::this_thread::get_id() == g_uiThread.load(); }

bool PostToUiThread(std::function<void()> fn) {
  // Nobody waits for it: its outcome, served or not, goes nowhere.
  auto call = std::make_shared<Call_t>();
  call->fn = std::move(fn);
  std::lock_guard<std::mutex> g(g_mutex);
  if (g_uiState != UiState_t::Running) return false;
  QCoreApplication::postEvent(g_dispatcher, new CallEvent_t(call));
  return true;
}

namespace {

// Holds back keys and clicks meant for the windows that were there when a
// background job started, except for the one control left live.
class InputBlocker_t : public QObject {
 public:
  explicit InputBlocker_t(Window_t live) {
    for (QWidget* w : QApplication::topLevelWidgets()) m_blocked.emplace_back(w);
    if (Node_t* n = Find(live.GetHandle())) m_live = n->widget.data();
    qApp->installEventFilter(this);
  }
  ~InputBlocker_t() override { qApp->removeEventFilter(this); }

  bool eventFilter(QObject* obj, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
        break;
      default:
        return false;
    }
    auto* w = qobject_cast<QWidget*>(obj);
    if (!w) return false;
    if (m_live && (w == m_live || m_live->isAncestorOf(w))) return false;
    QWidget* top = w->window();
    for (const QPointer<QWidget>& b : m_blocked) {
      if (b == top) return true;
    }
    return false;
  }

 private:
  std::vector<QPointer<QWidget>> m_blocked;
  QPointer<QWidget> m_live;
};

}  // namespace

namespace {
std::atomic<ThreadStartHook_t> g_threadStartHook{nullptr};
}  // namespace

void SetThreadStartHook(ThreadStartHook_t hook) { g_threadStartHook = hook; }

ThreadStartHook_t GetThreadStartHook() { return g_threadStartHook; }

void RunInBackground(const std::function<void()>& work, Window_t live) {
  CheckUiThread();
  struct State_t {
    std::atomic<bool> done{false};
    std::exception_ptr error;
  };
  State_t state;
  QEventLoop loop;
  const InputBlocker_t blocker(live);
  std::thread worker([&] {
    if (const ThreadStartHook_t hook = g_threadStartHook) hook();
    try {
      work();
    } catch (...) {
      state.error = std::current_exception();
    }
    state.done = true;
    QMetaObject::invokeMethod(&loop, [&loop] { loop.exit(0); }, Qt::QueuedConnection);
  });
  // A handler that fails meanwhile ends the wait only once the job is over:
  // the job may still need the UI thread for its calls.
  std::exception_ptr uiError;
  while (!state.done) {
    try {
      RunLoop(loop);
    } catch (...) {
      if (!uiError) uiError = std::current_exception();
    }
  }
  worker.join();
  if (uiError) std::rethrow_exception(uiError);
  if (state.error) std::rethrow_exception(state.error);
}

void SendKey(Window_t window, unsigned vk, bool shift, bool control, bool alt) {
  CheckUiThread();
  if (window.GetHandle() != 0) window.SetFocus();
  QWidget* target = QApplication::focusWidget();
  if (!target && window.GetHandle() == 0) {
    // The desktop may not have activated the window yet: the control that
    // has the focus inside the innermost modal (or main) window.
    if (Node_t* owner = Find(GetActiveOwner().GetHandle())) target = owner->widget->window()->focusWidget();
  }
  if (!target) target = Require(window.GetHandle()).widget;
  int key = 0;
  switch (vk) {
    case VK_RETURN: key = Qt::Key_Return; break;
    case VK_ESCAPE: key = Qt::Key_Escape; break;
    case VK_SPACE: key = Qt::Key_Space; break;
    case VK_APPS: key = Qt::Key_Menu; break;
    case VK_F10: key = Qt::Key_F10; break;
    default: key = static_cast<int>(vk); break;
  }
  Qt::KeyboardModifiers mods;
  if (shift) mods |= Qt::ShiftModifier;
  if (control) mods |= Qt::ControlModifier;
  if (alt) mods |= Qt::AltModifier;
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(target, &press);
  RethrowPending();
  if (QWidget* now = QApplication::focusWidget()) {
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(now, &release);
  }
  RethrowPending();
}

void SendContextMenu(Window_t window, Point_t at, bool mouse) {
  CheckUiThread();
  QWidget* w = Require(window.GetHandle()).widget;
  QWidget* target = w->childAt(at.x, at.y);
  if (!target) target = w;
  const QPoint local = target->mapFrom(w, QPoint(at.x, at.y));
  QContextMenuEvent e(mouse ? QContextMenuEvent::Mouse : QContextMenuEvent::Keyboard, local, target->mapToGlobal(local));
  QApplication::sendEvent(target, &e);
  RethrowPending();
}

void SendClick(Window_t window) {
  CheckUiThread();
  QWidget* w = Require(window.GetHandle()).widget;
  const QPointF local(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
  RethrowPending();
}

bool IsMenuOpen() {
  CheckUiThread();
  return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr;
}

bool ChooseMenuItem(const std::wstring& text) {
  CheckUiThread();
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (!menu) return false;
  for (QAction* a : menu->actions()) {
    // A shortcut shown after a tab is not part of the item's name.
    if (a->isSeparator() || !a->isEnabled() || a->text().section(QLatin1Char('\t'), 0, 0) != ToQ(text)) continue;
    menu->setActiveAction(a);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(menu, &press);
    return true;
  }
  return false;
}

void CloseMenu() {
  CheckUiThread();
  if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) menu->close();
}

WaitCursor_t::WaitCursor_t() : m_shown(IsUiThread()) {
  if (!m_shown) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ++g_waitCursors;
}

WaitCursor_t::~WaitCursor_t() {
  if (!m_shown) return;
  QApplication::restoreOverrideCursor();
  --g_waitCursors;
}

int GetWaitCursorDepth() { return g_waitCursors; }

}  // namespace ui
