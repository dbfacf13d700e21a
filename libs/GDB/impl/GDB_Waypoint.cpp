// Waypoint records and their equality.
#include "GDB_Waypoint.h"

#include "GDB_Text.h"

namespace gdb {

// Builds waypoint records from their separate fields and compares them. The constructor and
// SetComment both cut trailing spaces from the comment, so comments differing only there compare
// equal. The other texts are kept as given, and a trailing space in the city does make two records
// differ.
Waypoint_t::Waypoint_t(const geo::Position_t& position, const std::wstring& comment,
                       const glo::Optional_t<double>& proximityDistance, DisplayMode_t displayMode, Color_t color,
                       Symbol_t symbol, const std::wstring& city, const std::wstring& state,
                       const std::wstring& facility, std::uint8_t subclassHighBits,
                       const glo::Optional_t<double>& depth, const std::wstring& address,
                       const std::wstring& crossRoad, const glo::TimeSpan_t& estimatedTimeEnRoute,
                       const LinkFiles_t& linkFiles, const Contacts_t& contacts)
    : m_position(position),
      m_comment(impl::TrimRight(comment)),
      m_proximityDistance(proximityDistance),
      m_displayMode(displayMode),
      m_color(color),
      m_symbol(symbol),
      m_city(city),
      m_state(state),
      m_facility(facility),
      m_subclassHighBits(subclassHighBits),
      m_depth(depth),
      m_address(address),
      m_crossRoad(crossRoad),
      m_estimatedTimeEnRoute(estimatedTimeEnRoute),
      m_linkFiles(linkFiles),
      m_contacts(contacts) {}

// "Home  " is stored as "Home", and a comment of nothing but spaces becomes empty.
void Waypoint_t::SetComment(const std::wstring& comment) { m_comment = impl::TrimRight(comment); }

// Also compares temperature, categories, country and postal code, which the constructor does not
// take. The estimated time en route has no part in it, so records differing only there are equal.
bool Waypoint_t::operator==(const Waypoint_t& other) const {
  return m_position == other.m_position && m_comment == other.m_comment &&
         glo::SameOptional(m_proximityDistance, other.m_proximityDistance) && m_displayMode == other.m_displayMode &&
         m_color == other.m_color && m_symbol == other.m_symbol && glo::SameOptional(m_temperature, other.m_temperature) &&
         m_city == other.m_city && m_state == other.m_state && m_facility == other.m_facility &&
         m_subclassHighBits == other.m_subclassHighBits && glo::SameOptional(m_depth, other.m_depth) &&
         m_address == other.m_address && m_crossRoad == other.m_crossRoad && m_linkFiles == other.m_linkFiles &&
         m_categories == other.m_categories && m_contacts == other.m_contacts && m_country == other.m_country &&
         m_postalCode == other.m_postalCode;
}

}  // namespace gdb
