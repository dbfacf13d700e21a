/*
 * Finds a bitmap resource by number, checks and decodes it, and paints the result. Load looks in
 * the resource module first and then in the program. Each failure leaves as RenderFailed_t, whose
 * constructor reads the last error, so that error must be set before the throw.
 */
#include "GDI_Bitmap.h"

#include "WIN_ResString.h"
#include "rsc.h"
#include "syserr.h"

#include <string>

namespace gdi {

RenderFailed_t::RenderFailed_t(const char* sourceFile, std::uint16_t line)
    : Exception_t(sourceFile, line, std::wstring(), std::to_string(syserr::GetLastError())) {}

namespace {
// Lowest byte first: 10 01 00 00 in hex gives 272. The unsigned char casts keep bytes from 0x80 up
// from being sign-extended.
std::uint32_t Le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
}
}  // namespace

void Bitmap_t::Load(std::uint32_t id) {
  const std::string name = std::to_string(id);
  std::string_view data;
  if (!rsc::FindResource(win::GetResourceModule(), "BITMAP", name, data) &&
      !rsc::FindResource(rsc::ProgramModule(), "BITMAP", name, data)) {
    throw RenderFailed_t(GLO_HERE);
  }
  ui::Image_t image;
  // Only bitmap files: the information header gives the depth and colours.
  if (data.size() < 54 || data[0] != 'B' || data[1] != 'M' || !ui::Image_t::Decode(data, image)) {
    syserr::SetLastError(syserr::kInvalidData);
    throw RenderFailed_t(GLO_HERE);
  }
  // Members change only after every check has passed, so a failed Load keeps the earlier bitmap.
  m_image = image;
  m_paletteSize = 0;
  if (m_image.Depth() <= 8) {
    // The 54-byte minimum above keeps this read in range.
    const std::uint32_t used = Le32(data, 46);
    m_paletteSize = used != 0 ? static_cast<int>(used) : 1 << m_image.Depth();
  }
}

void Bitmap_t::Draw(ui::Painter_t& painter, int x, int y) const {
  if (m_image.IsNull()) return;  // nothing loaded: nothing to copy
  painter.DrawImage(m_image, x, y);
}

}  // namespace gdi
