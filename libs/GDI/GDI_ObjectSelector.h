// Selecting pens and brushes into a painter for a while: whatever was in
// use before the first selection is put back when the selector goes.
#pragma once

#include "GLO_NonCopyable.h"
#include "GLO_Optional.h"
#include "ui.h"

namespace gdi {

class ObjectSelector_t : public glo::NonCopyable_t {
 public:
  // A null painter stands for a device context without a handle.
  explicit ObjectSelector_t(ui::Painter_t* painter) : m_painter(painter) {}
  // Selects back the object the first selection replaced; nothing when
  // nothing was selected. Never throws.
  ~ObjectSelector_t();

  // Selects the object; only the first selection's predecessor is kept.
  // RenderFailed_t when there is no painter or the object is refused.
  void Select(const ui::DrawObject_t& object);

 private:
  ui::Painter_t* m_painter;
  glo::Optional_t<ui::DrawObject_t> m_first;
};

}  // namespace gdi
