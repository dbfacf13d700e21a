// The base of every wizard page: the banner painted at the page's left
// edge, Help, and Cancel that ends the whole wizard.
#pragma once

#include "GDI_Bitmap.h"
#include "GLO_Exception.h"
#include "GLO_NonCopyable.h"
#include "ui.h"

namespace kw {

class PropertyPage_t : public ui::PropertyPage_t, public glo::NonCopyable_t {
 public:
  // Loads the banner (bitmap 140); a failure propagates (gdi::RenderFailed_t).
  explicit PropertyPage_t(std::uint32_t templateId);

  // The sheet the page lives in, as the wizard's own sheet type; the page
  // must be shown in one (glo::Assert_t).
  template <class Sheet>
  Sheet& GetWizardSheet() const {
    const ui::Window_t parent = GetWindow().GetParent();
    GLO_ASSERT(parent.IsWindow());
    auto* sheet = dynamic_cast<Sheet*>(parent.GetDialog());
    GLO_ASSERT(sheet != nullptr);
    return *sheet;
  }

  static constexpr std::uint32_t kBannerId = 140;

 protected:
  // Ends the wizard's top-level dialog with IDCANCEL.
  void OnCancel() override;
  void OnHelp();
  void OnPaint(ui::Painter_t& painter) override;

 private:
  gdi::Bitmap_t m_banner;
};

}  // namespace kw
