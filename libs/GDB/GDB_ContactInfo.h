// One contact entry of a waypoint or point of interest: a phone number, fax
// number or e-mail address as written, with an optional category.
#pragma once

#include "GLO_Optional.h"

#include <string>
#include <utility>

namespace gdb {

using String_t = std::wstring;

class ContactInfo_t {
 public:
  // By value: a reader hands over texts it is done with.
  ContactInfo_t(std::wstring text, glo::Optional_t<String_t> category = {})
      : m_text(std::move(text)), m_category(std::move(category)) {}

  const std::wstring& GetText() const { return m_text; }
  // "phone", "phone2", "fax", "email" and the like; absent when the source gives none.
  const glo::Optional_t<String_t>& GetCategory() const { return m_category; }

  // Texts and categories compare exactly.
  bool operator==(const ContactInfo_t& other) const {
    return m_text == other.m_text && glo::SameOptional(m_category, other.m_category);
  }

 private:
  std::wstring m_text;
  glo::Optional_t<String_t> m_category;
};

}  // namespace gdb
