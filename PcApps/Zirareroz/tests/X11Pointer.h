// The pointer's shape and the screen's pixels as the X server shows them,
// read over a connection of the test's own: a program that is busy cannot
// answer for itself, and only the server knows whether what the program
// changed ever reached it. Xlib stays in the .cpp, away from Qt's names.
#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kwtest {

// A cursor's image: size, hot spot, pixels, and the name it was loaded by
// from the cursor theme. An animated cursor shows its name only until its
// first frame; the frames themselves have none.
struct CursorImage_t {
  std::string name;
  int width = 0;
  int height = 0;
  int xhot = 0;
  int yhot = 0;
  std::vector<std::uint32_t> pixels;
  bool operator==(const CursorImage_t&) const = default;
  bool Empty() const { return pixels.empty(); }
};

// One connection; use it from one thread only.
class X11Pointer_t {
 public:
  X11Pointer_t();
  ~X11Pointer_t();
  X11Pointer_t(const X11Pointer_t&) = delete;
  X11Pointer_t& operator=(const X11Pointer_t&) = delete;

  bool Connected() const;
  // Moves the pointer to a point of the screen, as the user's hand does.
  void MoveTo(int x, int y);
  // The cursor shown where the pointer is now.
  CursorImage_t Current();
  // A rectangle of the screen, as the server has it.
  QImage Grab(int x, int y, int width, int height);

 private:
  struct Impl_t;
  std::unique_ptr<Impl_t> m_impl;
};

}  // namespace kwtest
