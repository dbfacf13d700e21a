// What a top-level window tells the window manager, read back from the X
// server over a connection of its own, as the manager reads it.
#pragma once

#include <QApplication>
#include <QGuiApplication>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace uitest {

// Decoration and function bits of the Motif hints, and the size hint flags.
enum : std::uint32_t {
  kMwmFlagFunctions = 1,
  kMwmFlagDecorations = 2,
  kMwmFuncAll = 1,
  kMwmFuncMaximize = 16,
  kMwmFuncClose = 32,
  kMwmDecorAll = 1,
  kMwmDecorMaximize = 64,
  kSizeMin = 16,
  kSizeMax = 32,
};

class X11_t {
 public:
  X11_t() : m_c(xcb_connect(nullptr, nullptr)) {}
  ~X11_t() { xcb_disconnect(m_c); }
  X11_t(const X11_t&) = delete;
  X11_t& operator=(const X11_t&) = delete;

  // Only a program on an X display has anything to read.
  static bool OnX() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }
  bool Connected() const { return xcb_connection_has_error(m_c) == 0; }

  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
  }

  // A property of 32-bit items; empty when the window has none.
  std::vector<std::uint32_t> Words(xcb_window_t w, const char* name) {
    std::vector<std::uint32_t> words;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, Atom(name), XCB_ATOM_ANY, 0, 256), nullptr);
    if (r && r->format == 32) {
      const auto* p = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
      words.assign(p, p + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return words;
  }

  std::pair<int, int> Size(xcb_window_t w) {
    xcb_get_geometry_reply_t* r = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
    const std::pair<int, int> size = r ? std::pair<int, int>(r->width, r->height) : std::pair<int, int>(0, 0);
    std::free(r);
    return size;
  }

  // Waits until the server has the window at this size: a manager applies a
  // program's resize on its own time, so a window just made may still show
  // its first size for a while on a busy machine. False if it never comes.
  bool AwaitSize(xcb_window_t w, int width, int height) {
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_c, w, XCB_CW_EVENT_MASK, &mask);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      // Asked after the events were selected: a change after this answer comes as an event.
      if (Size(w) == std::pair<int, int>(width, height)) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      QApplication::processEvents();
      bool any = false;
      while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
        any = true;
        std::free(e);
      }
      if (any) continue;
      pollfd p{xcb_get_file_descriptor(m_c), POLLIN, 0};
      ::poll(&p, 1, 100);
    }
  }

  // Waits until the manager has framed the window: told its frame's extents
  // and sized the frame around it. Reading the frame before that may keep a
  // frame of a passing moment. False if it never comes.
  bool AwaitFramed(xcb_window_t w) {
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_c, w, XCB_CW_EVENT_MASK, &mask);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (Framed(w)) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      bool any = false;
      while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
        any = true;
        std::free(e);
      }
      if (any) continue;
      pollfd p{xcb_get_file_descriptor(m_c), POLLIN, 0};
      ::poll(&p, 1, 100);
    }
  }

  // The window's client origin on the screen.
  std::pair<int, int> Origin(xcb_window_t w) {
    xcb_translate_coordinates_reply_t* r =
        xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, w, Root(), 0, 0), nullptr);
    const std::pair<int, int> at = r ? std::pair<int, int>(r->dst_x, r->dst_y) : std::pair<int, int>(0, 0);
    std::free(r);
    return at;
  }

  // The outer rectangle the server has for a framed window: its client and
  // the frame extents the manager told (left, right, top, bottom).
  QRect Outer(xcb_window_t w) {
    const std::vector<std::uint32_t> e = Words(w, "_NET_FRAME_EXTENTS");
    const auto [left, top] = Origin(w);
    const auto [width, height] = Size(w);
    if (e.size() < 4) return QRect(left, top, width, height);
    return QRect(left, top, width, height)
        .adjusted(-static_cast<int>(e[0]), -static_cast<int>(e[2]), static_cast<int>(e[1]), static_cast<int>(e[3]));
  }

  // Waits until the program's outer rectangle of a window, as `read` gives
  // it, is the server's: the program hears the manager on a connection of
  // its own, which may lag behind this one on a busy machine. False if it
  // never does.
  template <class Read>
  bool AwaitHeard(xcb_window_t w, Read read) {
    bool expired = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] { expired = true; });
    deadline.start(20000);
    while (read() != Outer(w) && !expired) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return read() == Outer(w);
  }

  // Sets a property of 32-bit cardinals; the server has it on return.
  void SetCardinals(xcb_window_t w, const char* name, const std::vector<std::uint32_t>& words) {
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, Atom(name), XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(words.size()), words.data());
    std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
  }

  xcb_window_t Root() { return xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root; }
  bool ManagerRuns() { return !Words(Root(), "_NET_SUPPORTING_WM_CHECK").empty(); }

  // The actions the manager allows, once it has taken the window on; a
  // bounded poll, since the manager works on its own time.
  std::vector<xcb_atom_t> AllowedActions(xcb_window_t w) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::uint32_t> words = Words(w, "_NET_WM_ALLOWED_ACTIONS");
    while (words.empty() && std::chrono::steady_clock::now() < end) {
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      words = Words(w, "_NET_WM_ALLOWED_ACTIONS");
    }
    return {words.begin(), words.end()};
  }

 private:
  bool Framed(xcb_window_t w) {
    const std::vector<std::uint32_t> extents = Words(w, "_NET_FRAME_EXTENTS");
    if (extents.size() < 4) return false;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, w), nullptr);
    const xcb_window_t parent = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
    std::free(tree);
    if (parent == XCB_WINDOW_NONE || parent == Root()) return false;
    // The manager's frame may hold the window inside windows of its own: the
    // outermost below the root is the frame.
    xcb_window_t frame = parent;
    for (;;) {
      tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, frame), nullptr);
      const xcb_window_t up = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
      std::free(tree);
      if (up == XCB_WINDOW_NONE || up == Root()) break;
      frame = up;
    }
    const auto [width, height] = Size(w);
    const auto [frameWidth, frameHeight] = Size(frame);
    return frameWidth >= width + static_cast<int>(extents[0] + extents[1]) &&
           frameHeight >= height + static_cast<int>(extents[2] + extents[3]);
  }

  xcb_connection_t* m_c;
};

// Checks that a shown top-level window of fixed size offers the manager
// nothing to maximise: equal least and largest size, equal to its size, Motif
// hints without the maximise function or button, and, where a manager runs,
// no maximise or resize among the actions it allows.
inline void ExpectFixedWithoutMaximize(QWidget* window, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_NE(window, nullptr);
  X11_t x;
  ASSERT_TRUE(x.Connected());
  const auto id = static_cast<xcb_window_t>(window->winId());

  const std::vector<std::uint32_t> size = x.Words(id, "WM_NORMAL_HINTS");
  ASSERT_GE(size.size(), 9u);
  EXPECT_EQ(size[0] & (kSizeMin | kSizeMax), kSizeMin | kSizeMax);
  EXPECT_EQ(size[5], size[7]);
  EXPECT_EQ(size[6], size[8]);
  // The window's size on the server is the one it asked for, once the
  // manager has applied it.
  EXPECT_TRUE(x.AwaitSize(id, static_cast<int>(size[5]), static_cast<int>(size[6])));
  const auto [width, height] = x.Size(id);
  EXPECT_EQ(static_cast<int>(size[5]), width);
  EXPECT_EQ(static_cast<int>(size[6]), height);

  const std::vector<std::uint32_t> motif = x.Words(id, "_MOTIF_WM_HINTS");
  ASSERT_GE(motif.size(), 3u);
  ASSERT_TRUE(motif[0] & kMwmFlagFunctions);
  EXPECT_FALSE(motif[1] & (kMwmFuncAll | kMwmFuncMaximize));
  EXPECT_TRUE(motif[1] & kMwmFuncClose);
  if (motif[0] & kMwmFlagDecorations) {
    EXPECT_FALSE(motif[2] & (kMwmDecorAll | kMwmDecorMaximize));
  }

  if (!x.ManagerRuns()) return;
  const std::vector<xcb_atom_t> allowed = x.AllowedActions(id);
  ASSERT_FALSE(allowed.empty()) << "the window manager never listed the window's actions";
  const auto has = [&](const char* name) {
    const xcb_atom_t atom = x.Atom(name);
    for (const xcb_atom_t a : allowed) {
      if (a == atom) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("_NET_WM_ACTION_CLOSE"));
  EXPECT_FALSE(has("_NET_WM_ACTION_MAXIMIZE_HORZ"));
  EXPECT_FALSE(has("_NET_WM_ACTION_MAXIMIZE_VERT"));
  EXPECT_FALSE(has("_NET_WM_ACTION_RESIZE"));
}

}  // namespace uitest
