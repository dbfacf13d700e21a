/*
 * Compares wide strings through the system's locale rules and turns the three-way result into a
 * yes or no.
 */
#include "GLO_NoCase.h"

#include "GLO_WinError.h"
#include "nls.h"

#include <algorithm>

namespace glo {

bool NoCaseLess_t::operator()(const std::wstring& a, const std::wstring& b) const {
  const int r = nls::CompareNoCase(m_locale.GetId(), a, b);
  // Zero reports a failed comparison, not equality, so it must not pass as false.
  if (r == 0) throw win::Error_t(GLO_HERE);
  return r == nls::CSTR_LESS_THAN;
}

bool NoCaseEqual_t::operator()(const std::wstring& a, const std::wstring& b) const {
  const int r = nls::CompareNoCase(m_locale.GetId(), a, b);
  if (r == 0) throw win::Error_t(GLO_HERE);
  return r == nls::CSTR_EQUAL;
}

bool NoCasePrefixEqual_t::operator()(const std::wstring& a, const std::wstring& b) const {
  // Cutting both to the shorter length makes argument order irrelevant: "ab" against "ABc"
  // compares two characters.
  const std::size_t n = std::min(a.size(), b.size());
  return NoCaseEqual_t(m_locale)(a.substr(0, n), b.substr(0, n));
}

}  // namespace glo
