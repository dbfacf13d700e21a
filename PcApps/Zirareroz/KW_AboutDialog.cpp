#include "KW_AboutDialog.h"

#include "AFX_Controls.h"
#include "WIN_BuildInfo.h"
#include "WIN_ResString.h"
#include "WIN_Version.h"

namespace kw {

namespace {
constexpr int kNameAndVersion = 1024;
constexpr int kCopyright = 1023;
constexpr int kExtra = 1022;
constexpr std::uint32_t kVersionText = 2026;
}  // namespace

AboutDialog_t::AboutDialog_t() : ui::Dialog_t(kTemplateId) {}

bool AboutDialog_t::OnInitDialog() {
  ui::Dialog_t::OnInitDialog();
  const win::BuildInfo_t& info = win::BuildInfo_t::Instance();
  // String 2026 supplies the wording; the name goes in first, then the version.
  afx::GetDlgItem(*this, kNameAndVersion)
      .SetWindowText(win::ResString_t(kVersionText, GLO_HERE)
                         .Format({L"Zirareroz", win::Version_t(info.GetVersion()).ToString()}, GLO_HERE));
  afx::GetDlgItem(*this, kCopyright).SetWindowText(info.GetLegalCopyright());
  afx::GetDlgItem(*this, kExtra).SetWindowText(L"");
  return true;
}

}  // namespace kw
