/*
 * Moves values between dialog controls and variables, and decides what Enter clicks and how wide a
 * drop-down list opens. The exchange functions share one pattern: the ui::DataExchange_t prepares
 * the control and tells the direction, and an entry that is refused is reported in a message box
 * before Fail is called on the exchange. The Enter rule and the width sum are each split into a
 * function of plain values and a wrapper that asks the windows for them, so the rules can be
 * checked without a dialog.
 */
#include "AFX_Controls.h"

#include "AFX_MessageBox.h"
#include "WIN_ResString.h"

#include <cfloat>
#include <cstdio>
#include <cwctype>

namespace afx {

namespace {
constexpr std::uint32_t kEnterPositiveInteger = 61719;
constexpr std::uint32_t kEnterNumberBetween = 61715;
}  // namespace

ui::Window_t GetDlgItem(ui::Window_t dialog, int id) {
  const ui::Window_t w = dialog.GetDlgItem(id);
  if (!w) throw glo::Exception_t(GLO_HERE, L"Resource Id: " + std::to_wstring(id));
  return w;
}

void InitControlMember(ui::Window_t dialog, int id, Ctrl_t& member) {
  GLO_ASSERT(member.GetHandle() == 0);
  GLO_ASSERT(id != 0);
  GLO_ASSERT(id != -1);
  const ui::Window_t w = dialog.GetDlgItem(id);
  if (!w) {
    std::wstring message = L"Resource Id: " + std::to_wstring(id);
    // A control id of 0 means the dialog is no numbered child, so there is no parent worth naming
    // in the message.
    const int parentId = dialog.GetDlgCtrlID();
    if (parentId != 0) message += L"\nParent Id: " + std::to_wstring(parentId);
    throw BadControlInitialization_t(GLO_HERE, message);
  }
  member = w;
  GLO_ASSERT(member.IsWindow());
}

void DDX_Text(ui::DataExchange_t& dx, int id, std::wstring& text) {
  const ui::Window_t w = dx.PrepareEditCtrl(id);
  if (!dx.IsSaving()) w.SetWindowText(text);
  text = w.GetWindowText();
}

void DDX_Check(ui::DataExchange_t& dx, int id, bool& flag) {
  int value = flag ? 1 : 0;
  const ui::Window_t w = dx.PrepareCtrl(id);
  if (dx.IsSaving()) {
    value = w.GetCheck();
  } else {
    w.SetCheck(value);
  }
  // Any check state other than 0 is read as true.
  flag = value != 0;
}

void DDX_Text(ui::DataExchange_t& dx, int id, unsigned& value) {
  const ui::Window_t w = dx.PrepareEditCtrl(id);
  if (!dx.IsSaving()) {
    w.SetWindowText(std::to_wstring(value));
    return;
  }
  // Digits with blanks around them, nothing else, and no more than 32 bits.
  const std::wstring text = w.GetWindowText();
  // Parsed by hand because the usual conversions accept signs and trailing text. "12 3" is
  // refused: the blanks after 12 are skipped, but the 3 keeps i short of the end.
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  unsigned long long v = 0;
  std::size_t digits = 0;
  // The limit is tested before each further digit, so v stays below 43 billion and cannot overflow
  // its 64 bits however long the entry is. "4294967296" passes the limit with its last digit and
  // is refused below.
  while (i < text.size() && text[i] >= L'0' && text[i] <= L'9' && v <= 0xFFFFFFFFull) {
    v = v * 10 + static_cast<unsigned>(text[i] - L'0');
    ++i;
    ++digits;
  }
  while (i < text.size() && std::iswspace(text[i])) ++i;
  // The digit count tells an empty or blank entry from a typed 0, since both leave v at 0.
  if (digits == 0 || i != text.size() || v > 0xFFFFFFFFull) {
    MessageBox(win::ResString_t(kEnterPositiveInteger, GLO_HERE).Get(), MB_ICONWARNING);
    dx.Fail();
  }
  value = static_cast<unsigned>(v);
}

void DDV_MinMaxDouble(ui::DataExchange_t& dx, double value, double minValue, double maxValue) {
  // The test is written as "inside the range", so a NaN, which fails both comparisons, is refused
  // as well.
  if (!dx.IsSaving() || (value >= minValue && value <= maxValue)) return;
  const auto bound = [](double d) {
    char buf[64];
    // DBL_DIG gives 15 significant digits, so a bound of 0.1 reads "0.1" and not
    // 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.*g", DBL_DIG, d);
    return std::wstring(buf, buf + std::char_traits<char>::length(buf));
  };
  // The desktop's own message numbers its bounds "%1" and "%2".
  std::wstring text = win::ResString_t(kEnterNumberBetween, GLO_HERE).Get();
  const std::wstring args[2] = {bound(minValue), bound(maxValue)};
  for (int k = 0; k < 2; ++k) {
    const std::wstring mark = L"%" + std::to_wstring(k + 1);
    const std::size_t at = text.find(mark);
    // A message without the mark is left as it is, so a text lacking a bound still appears.
    if (at != std::wstring::npos) text.replace(at, mark.size(), args[k]);
  }
  MessageBox(text, MB_ICONWARNING);
  dx.Fail();
}

void DDX_CBIndex(ui::DataExchange_t& dx, int id, int& index) {
  const ui::Window_t w = dx.PrepareCtrl(id);
  if (dx.IsSaving()) {
    index = w.GetCurSel();
  } else {
    w.SetCurSel(index);
  }
}

void DDX_Radio(ui::DataExchange_t& dx, int id, int& index) {
  // Called for its effect on the exchange; the buttons themselves are reached through the group.
  dx.PrepareCtrl(id);
  const std::vector<int> group = dx.GetDialog().GetRadioGroup(id);
  if (dx.IsSaving()) {
    // The index is the position within the group, not a control id. It stays -1 when no button is
    // checked, and the last one wins should several be.
    index = -1;
    for (std::size_t k = 0; k < group.size(); ++k) {
      if (dx.GetDialog().GetDlgItem(group[k]).GetCheck() == ui::BST_CHECKED) index = static_cast<int>(k);
    }
    return;
  }
  for (std::size_t k = 0; k < group.size(); ++k) {
    // Every button is set, not just the chosen one, so an old mark is cleared; an index of -1
    // clears the whole group.
    dx.GetDialog().GetDlgItem(group[k]).SetCheck(static_cast<int>(k) == index ? ui::BST_CHECKED : ui::BST_UNCHECKED);
  }
}

EnterAction_t DecideEnter(bool enterDown, bool control, bool shift, bool hasFocus, unsigned focusDlgCode,
                          bool hasDefaultButton) {
  if (!enterDown || control || shift || !hasFocus) return EnterAction_t::None;
  // Radio buttons also report themselves as buttons, so they are excluded explicitly: Enter on one
  // goes to the default button instead.
  if ((focusDlgCode & (ui::DLGC_BUTTON | ui::DLGC_DEFPUSHBUTTON)) && !(focusDlgCode & ui::DLGC_RADIOBUTTON)) {
    return EnterAction_t::ClickFocused;
  }
  return hasDefaultButton ? EnterAction_t::ClickDefault : EnterAction_t::None;
}

bool ClickOnEnter(const ui::Message_t& message, ui::Window_t focused, ui::Window_t defaultButton) {
  const bool enter = message.message == ui::WM_KEYDOWN && message.wParam == ui::VK_RETURN;
  const bool hasFocus = focused.GetHandle() != 0;
  unsigned code = 0;
  // The window is asked for its code only when the answer matters. In the other cases DecideEnter
  // returns None before it looks at the code.
  if (enter && hasFocus) {
    GLO_ASSERT(focused.IsWindow());
    code = focused.GetDlgCode();
  }
  switch (DecideEnter(enter, message.control, message.shift, hasFocus, code, defaultButton.GetHandle() != 0)) {
    case EnterAction_t::ClickFocused:
      focused.Click();
      return true;
    case EnterAction_t::ClickDefault:
      GLO_ASSERT(defaultButton.IsWindow());
      defaultButton.Click();
      return true;
    case EnterAction_t::None:
      break;
  }
  return false;
}

// For items of 50 and 80, a character of 6, a scroll bar of 17 and edges of 2, the result is 86 +
// 17 + 4 = 107. Without items only the bar and edges remain, 21.
int FitDroppedWidth(const std::vector<int>& itemWidths, int averageCharWidth, int scrollBarWidth, int edgeWidth) {
  int widest = 0;
  for (const int w : itemWidths) widest = std::max(widest, w + averageCharWidth);
  return widest + scrollBarWidth + 2 * edgeWidth;
}

int FitDroppedWidth(ui::Window_t combo) {
  std::vector<int> widths;
  for (int i = 0; i < combo.GetCount(); ++i) widths.push_back(combo.MeasureText(combo.GetLBText(i)));
  return FitDroppedWidth(widths, combo.GetAverageCharWidth(), ui::GetSystemMetric(ui::SM_CXVSCROLL),
                         ui::GetSystemMetric(ui::SM_CXEDGE));
}

}  // namespace afx
