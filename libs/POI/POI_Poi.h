// One point of interest as the builder produces it: position, name, alert,
// references into its group's symbol, sound and category tables, contact
// data and texts. Immutable once made. A group keeps its points compactly
// (PointList_t) and makes each whole again to write it.
#pragma once

#include "GDB_ContactInfo.h"
#include "GEO_Position.h"
#include "GLO_Optional.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace poi {

struct ContactData_t {
  std::vector<gdb::ContactInfo_t> phones;  // phone numbers, fax, e-mail
  std::wstring street;                     // lines joined by line feeds
  std::wstring city;
  std::wstring state;
  std::wstring country;
  std::wstring postalCode;

  bool IsEmpty() const {
    return phones.empty() && street.empty() && city.empty() && state.empty() && country.empty() &&
           postalCode.empty();
  }
};

struct AlertInfo_t {
  double distance = 0;  // metres
  double speed = 0;     // metres per second; 0 alerts on proximity alone
  glo::Optional_t<std::uint16_t> soundId;
  std::int32_t kind = 1;  // 1 ordinary, 2 Wayteller
};

using Id_t = glo::Optional_t<std::uint16_t>;

class POI_t {
 public:
  // Texts and lists by value: a reader that is done with them moves them in.
  POI_t(const geo::Position_t& position, std::wstring name, const Id_t& symbolId,
        const glo::Optional_t<AlertInfo_t>& alert, std::wstring comment, const Id_t& categoryId,
        std::vector<std::wstring> imageFiles, ContactData_t contact, glo::Optional_t<std::wstring> description)
      : m_position(position),
        m_name(std::move(name)),
        m_symbolId(symbolId),
        m_alert(alert),
        m_comment(std::move(comment)),
        m_categoryId(categoryId),
        m_imageFiles(std::move(imageFiles)),
        m_contact(contact.IsEmpty() ? nullptr : std::make_unique<const ContactData_t>(std::move(contact))),
        m_description(std::move(description)) {}

  const geo::Position_t& GetPosition() const { return m_position; }
  const std::wstring& GetName() const { return m_name; }
  const Id_t& GetSymbolId() const { return m_symbolId; }
  const glo::Optional_t<AlertInfo_t>& GetAlert() const { return m_alert; }
  const std::wstring& GetComment() const { return m_comment; }
  const Id_t& GetCategoryId() const { return m_categoryId; }
  const std::vector<std::wstring>& GetImageFiles() const { return m_imageFiles; }
  const ContactData_t& GetContact() const {
    static const ContactData_t kNone;
    return m_contact != nullptr ? *m_contact : kNone;
  }
  const glo::Optional_t<std::wstring>& GetDescription() const { return m_description; }

 private:
  geo::Position_t m_position;
  std::wstring m_name;
  Id_t m_symbolId;
  glo::Optional_t<AlertInfo_t> m_alert;
  std::wstring m_comment;
  Id_t m_categoryId;
  std::vector<std::wstring> m_imageFiles;
  // Most points have none: a hundred thousand empty records would cost more
  // memory than the points' names.
  std::unique_ptr<const ContactData_t> m_contact;
  glo::Optional_t<std::wstring> m_description;
};

}  // namespace poi
