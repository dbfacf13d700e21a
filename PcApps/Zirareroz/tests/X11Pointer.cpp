/*
 * Warps the pointer and copies the cursor and screen pixels out of Xlib's structures into plain
 * and Qt values. The constructor settles whether there is a display; the later calls use it
 * unchecked, so ask Connected() first.
 */
#include "X11Pointer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace kwtest {

struct X11Pointer_t::Impl_t {
  Display* display = nullptr;
};

X11Pointer_t::X11Pointer_t() : m_impl(std::make_unique<Impl_t>()) {
  Display* d = XOpenDisplay(nullptr);
  int event = 0;
  int error = 0;
  // Current() needs XFixes, so a server without it counts as not connected.
  if (d != nullptr && !XFixesQueryExtension(d, &event, &error)) {
    XCloseDisplay(d);
    d = nullptr;
  }
  m_impl->display = d;
}

X11Pointer_t::~X11Pointer_t() {
  if (m_impl->display != nullptr) XCloseDisplay(m_impl->display);
}

bool X11Pointer_t::Connected() const { return m_impl->display != nullptr; }

void X11Pointer_t::MoveTo(int x, int y) {
  Display* d = m_impl->display;
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  // XWarpPointer only queues the request; XSync returns once the server has handled it.
  XSync(d, False);
}

CursorImage_t X11Pointer_t::Current() {
  CursorImage_t image;
  XFixesCursorImage* c = XFixesGetCursorImage(m_impl->display);
  if (c == nullptr) return image;
  if (c->name != nullptr) image.name = c->name;
  image.width = c->width;
  image.height = c->height;
  image.xhot = c->xhot;
  image.yhot = c->yhot;
  // Xlib hands the 32-bit pixels out in longs.
  const std::size_t count = static_cast<std::size_t>(c->width) * c->height;
  image.pixels.reserve(count);
  for (std::size_t i = 0; i < count; ++i) image.pixels.push_back(static_cast<std::uint32_t>(c->pixels[i]));
  // The name and the pixels lie in the struct's own block, so one XFree releases all, after both
  // are copied.
  XFree(c);
  return image;
}

QImage X11Pointer_t::Grab(int x, int y, int width, int height) {
  Display* d = m_impl->display;
  XImage* shot = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                           AllPlanes, ZPixmap);
  if (shot == nullptr) return {};
  QImage image(width, height, QImage::Format_RGB32);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      // Format_RGB32 wants 0xFF in the top byte: 0x00336699 is stored as 0xFF336699.
      image.setPixel(col, row, static_cast<QRgb>(XGetPixel(shot, col, row)) | 0xFF000000u);
    }
  }
  XDestroyImage(shot);
  return image;
}

}  // namespace kwtest
