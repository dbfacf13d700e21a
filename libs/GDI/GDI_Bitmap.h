// Bitmaps from the resource module, drawn onto windows, and the errors of
// drawing.
#pragma once

#include "GLO_Exception.h"
#include "GLO_NonCopyable.h"
#include "ui.h"

#include <cstdint>

namespace gdi {

class Exception_t : public glo::Exception_t {
 public:
  using glo::Exception_t::Exception_t;
};

// A drawing step failed; the sub-id is the thread's last error in decimal.
class RenderFailed_t : public Exception_t {
 public:
  RenderFailed_t(const char* sourceFile, std::uint16_t line);
};

class Bitmap_t : public glo::NonCopyable_t {
 public:
  // Loads bitmap resource id from the resource module (the program's when
  // the language catalogue has none); throws RenderFailed_t.
  void Load(std::uint32_t id);
  bool IsLoaded() const { return !m_image.IsNull(); }
  // Draws the whole bitmap with its top-left corner at (x, y).
  void Draw(ui::Painter_t& painter, int x, int y) const;

  int GetWidth() const { return m_image.Width(); }
  int GetHeight() const { return m_image.Height(); }
  int GetBitCount() const { return m_image.Depth(); }
  // Colours of the palette a bitmap of 8 bits or fewer carries (its used
  // colours, or 2 to the power of its bits when it names none); 0 above.
  int GetPaletteSize() const { return m_paletteSize; }
  const ui::Image_t& GetImage() const { return m_image; }

 private:
  ui::Image_t m_image;
  int m_paletteSize = 0;
};

}  // namespace gdi
