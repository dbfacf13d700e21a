/*
 * Turns the arguments into switches and an optional unit id. The id follows its flag as a separate
 * argument, so m_expectingUnitId carries over between ParseParam calls, which must come in order.
 * An error is only recorded, and parsing goes on.
 */
#include "KW_CommandLineInfo.h"

#include "GLO_NoCase.h"
#include "WIN_Locale.h"
#include "WIN_ResString.h"

#include <sstream>

namespace kw {

namespace {

bool SameWord(const std::wstring& a, const std::wstring& b) {
  return glo::NoCaseEqual_t(win::GetUserDefaultLocale())(a, b);
}

}  // namespace

void CommandLineInfo_t::ParseParam(const std::wstring& text, bool isFlag, bool) {
  m_hasParameters = true;
  if (isFlag) {
    if (m_expectingUnitId) m_error = true;
    if (text == L"?" || SameWord(text, L"Help")) {
      m_help = true;
    } else if (SameWord(text, L"UsbUnitId")) {
      m_expectingUnitId = true;
    } else if (text == L"s" || SameWord(text, L"Silent")) {
      m_silent = true;
    }
    return;
  }
  // A plain word counts only as the one unit id: in "/UsbUnitId 5 7" the 5 is taken and the 7 is
  // an error.
  if (!m_expectingUnitId || m_unitId.IsSet()) {
    m_error = true;
    return;
  }
  std::wistringstream in(text);
  std::uint32_t id = 0;
  in >> id;
  if (in.fail()) {
    m_error = true;
  } else {
    m_unitId = id;
  }
  m_expectingUnitId = false;
}

void CommandLineInfo_t::ParseCommandLine(const std::vector<std::wstring>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& a = arguments[i];
    // An empty argument passes as a plain word, which ends as an error.
    const bool flag = !a.empty() && (a[0] == L'-' || a[0] == L'/');
    ParseParam(flag ? a.substr(1) : a, flag, i + 1 == arguments.size());
  }
}

std::wstring CommandLineInfo_t::GetUsage() const {
  return win::ResString_t(2027, GLO_HERE).Format(L"Zirareroz /UsbUnitId <UNITID> or Zirareroz /Silent", GLO_HERE);
}

}  // namespace kw
