/*
 * Gives the wizard's pages their banner and their Help and Cancel handling.
 */
#include "KW_PropertyPage.h"

#include "AFX_Services.h"

namespace kw {

PropertyPage_t::PropertyPage_t(std::uint32_t templateId) : ui::PropertyPage_t(templateId) {
  m_banner.Load(kBannerId);
  SetHasHelp(true);
  OnCommandDo(ui::ID_HELP, ui::BN_CLICKED, [this] { OnHelp(); });
}

void PropertyPage_t::OnCancel() {
  // The page sits in a sheet inside the frame window, so the dialog to end is the topmost one.
  ui::Dialog_t* top = GetWindow().GetTopLevelParent().GetDialog();
  GLO_ASSERT(top != nullptr);
  top->EndDialog(ui::IDCANCEL);
}

void PropertyPage_t::OnHelp() { afx::ShowHelp(); }

void PropertyPage_t::OnPaint(ui::Painter_t& painter) { m_banner.Draw(painter, 0, 0); }

}  // namespace kw
