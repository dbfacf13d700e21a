// One contact entry of a waypoint or point of interest: a phone number, fax
// number or e-mail address as written, with an optional category.
#pragma once

#include "GLO_Optional.h"

#include <string>

namespace gdb {

using String_t = std::wstring;

class ContactInfo_t {
 public:
  ContactInfo_t(const std::wstring& text, const glo::Optional_t<String_t>& category = {})
      : m_text(text), m_category(category) {}

  const std::wstring& GetText() const { return m_text; }
  // "phone", "phone2", "fax", "email" and the like; absent when the source gives none.
  const glo::Optional_t<String_t>& GetCategory() const { return m_category; }

  // Texts and categories compare exactly.
  bool operator==(const ContactInfo_t& other) const {
    if (m_text != other.m_text || m_category.IsSet() != other.m_category.IsSet()) return false;
    return !m_category.IsSet() || m_category.Get() == other.m_category.Get();
  }

 private:
  std::wstring m_text;
  glo::Optional_t<String_t> m_category;
};

}  // namespace gdb
