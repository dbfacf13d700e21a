/*
 * Lends pens and brushes to a painter. Select refuses bad input before touching the painter, then
 * swaps the object in; the destructor undoes the swaps.
 */
#include "GDI_ObjectSelector.h"

#include "GDI_Bitmap.h"
#include "syserr.h"

namespace gdi {

ObjectSelector_t::~ObjectSelector_t() {
  if (m_painter == nullptr || !m_first.IsSet()) return;
  try {
    m_painter->SelectObject(m_first.Get());
  } catch (...) {
    // The painter keeps what it has; painting goes on.
  }
}

void ObjectSelector_t::Select(const ui::DrawObject_t& object) {
  if (m_painter == nullptr) {
    syserr::SetLastError(syserr::kInvalidHandle);
    throw RenderFailed_t(GLO_HERE);
  }
  if (object.kind == ui::DrawObject_t::kPen && object.width < 0) {
    syserr::SetLastError(syserr::kInvalidParameter);
    throw RenderFailed_t(GLO_HERE);
  }
  const ui::DrawObject_t previous = m_painter->SelectObject(object);
  // Later predecessors are the selector's own objects, so keeping one would restore the wrong
  // object.
  if (!m_first.IsSet()) m_first = previous;
}

}  // namespace gdi
