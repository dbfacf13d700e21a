// Case-insensitive ordering and equality of wide strings in a locale; usable
// as the comparison of standard containers and algorithms.
#pragma once

#include "GLO_Locale.h"

#include <string>

namespace glo {

class NoCaseLess_t {
 public:
  explicit NoCaseLess_t(const Locale_t& locale) : m_locale(locale) {}
  bool operator()(const std::wstring& a, const std::wstring& b) const;

 private:
  Locale_t m_locale;
};

class NoCaseEqual_t {
 public:
  explicit NoCaseEqual_t(const Locale_t& locale) : m_locale(locale) {}
  bool operator()(const std::wstring& a, const std::wstring& b) const;

 private:
  Locale_t m_locale;
};

// True when the shorter string equals the start of the longer one.
class NoCasePrefixEqual_t {
 public:
  explicit NoCasePrefixEqual_t(const Locale_t& locale) : m_locale(locale) {}
  bool operator()(const std::wstring& a, const std::wstring& b) const;

 private:
  Locale_t m_locale;
};

}  // namespace glo
