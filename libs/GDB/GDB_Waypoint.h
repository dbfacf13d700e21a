// A waypoint record as the database keeps it under its key, and waypoint
// equality.
#pragma once

#include "GDB_ContactInfo.h"
#include "GDB_Types.h"
#include "GEO_Position.h"
#include "GLO_Optional.h"
#include "GLO_Time.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gdb {

// A guidance instruction of a map's routing data, one byte.
using Maneuver_t = std::uint8_t;

// Bit n set: member of category n + 1.
using CategoryMembership_t = std::uint16_t;

using LinkFiles_t = std::vector<std::wstring>;
using Contacts_t = std::vector<ContactInfo_t>;

// A plain value with no key in it and no link to a database. The setters change only this object;
// a stored record is replaced through Database_t::UpdateWaypoint, which takes a whole record,
// journals the old one and tells the listeners.
class Waypoint_t {
 public:
  Waypoint_t() = default;
  // Temperature, time, extra text, maneuver, reserved word, categories, country and postal code
  // have no parameter here and need their setters. City, state and facility share one type, as do
  // address and cross road, so swapped arguments still compile; keep to the order.
  Waypoint_t(const geo::Position_t& position, const std::wstring& comment,
             const glo::Optional_t<double>& proximityDistance, DisplayMode_t displayMode, Color_t color,
             Symbol_t symbol, const std::wstring& city, const std::wstring& state, const std::wstring& facility,
             std::uint8_t subclassHighBits, const glo::Optional_t<double>& depth, const std::wstring& address,
             const std::wstring& crossRoad, const glo::TimeSpan_t& estimatedTimeEnRoute, const LinkFiles_t& linkFiles,
             const Contacts_t& contacts);

  // The getters that return a reference point into this record. A caller that needs the value
  // after the record is erased must copy it first, and after an update the same reference shows
  // the new value.
  const geo::Position_t& GetPosition() const { return m_position; }
  const std::wstring& GetComment() const { return m_comment; }
  const glo::Optional_t<double>& GetProximityDistance() const { return m_proximityDistance; }
  DisplayMode_t GetDisplayMode() const { return m_displayMode; }
  Color_t GetColor() const { return m_color; }
  Symbol_t GetSymbol() const { return m_symbol; }
  const glo::Optional_t<double>& GetTemperature() const { return m_temperature; }
  const glo::Optional_t<glo::Time_t>& GetTime() const { return m_time; }
  const std::wstring& GetCity() const { return m_city; }
  const std::wstring& GetState() const { return m_state; }
  const std::wstring& GetFacility() const { return m_facility; }
  std::uint8_t GetSubclassHighBits() const { return m_subclassHighBits; }
  const glo::Optional_t<double>& GetDepth() const { return m_depth; }
  const std::wstring& GetAddress() const { return m_address; }
  const std::wstring& GetCrossRoad() const { return m_crossRoad; }
  const glo::TimeSpan_t& GetEstimatedTimeEnRoute() const { return m_estimatedTimeEnRoute; }
  const std::wstring& GetExtraText() const { return m_extraText; }
  const glo::Optional_t<Maneuver_t>& GetManeuver() const { return m_maneuver; }
  std::int32_t GetReservedWord() const { return m_reservedWord; }
  const LinkFiles_t& GetLinkFiles() const { return m_linkFiles; }
  CategoryMembership_t GetCategories() const { return m_categories; }
  const Contacts_t& GetContacts() const { return m_contacts; }
  const std::wstring& GetCountry() const { return m_country; }
  const std::wstring& GetPostalCode() const { return m_postalCode; }

  void SetPosition(const geo::Position_t& position) { m_position = position; }
  // Trailing blanks are dropped.
  void SetComment(const std::wstring& comment);
  void SetProximityDistance(const glo::Optional_t<double>& distance) { m_proximityDistance = distance; }
  void SetDisplayMode(DisplayMode_t mode) { m_displayMode = mode; }
  void SetColor(Color_t color) { m_color = color; }
  // Stored as given, without a range check; IsValidSymbol is the test for numbers that come from
  // outside, since a cast to Symbol_t accepts every 32-bit value.
  void SetSymbol(Symbol_t symbol) { m_symbol = symbol; }
  void SetTemperature(const glo::Optional_t<double>& temperature) { m_temperature = temperature; }
  void SetTime(const glo::Optional_t<glo::Time_t>& time) { m_time = time; }
  void SetCity(const std::wstring& city) { m_city = city; }
  void SetState(const std::wstring& state) { m_state = state; }
  void SetFacility(const std::wstring& facility) { m_facility = facility; }
  void SetSubclassHighBits(std::uint8_t bits) { m_subclassHighBits = bits; }
  void SetDepth(const glo::Optional_t<double>& depth) { m_depth = depth; }
  void SetAddress(const std::wstring& address) { m_address = address; }
  void SetCrossRoad(const std::wstring& crossRoad) { m_crossRoad = crossRoad; }
  void SetEstimatedTimeEnRoute(const glo::TimeSpan_t& span) { m_estimatedTimeEnRoute = span; }
  void SetExtraText(const std::wstring& text) { m_extraText = text; }
  void SetManeuver(const glo::Optional_t<Maneuver_t>& maneuver) { m_maneuver = maneuver; }
  void SetReservedWord(std::int32_t word) { m_reservedWord = word; }
  void SetLinkFiles(const LinkFiles_t& files) { m_linkFiles = files; }
  // Replaces the whole mask. Membership of categories 1 and 3 is bits 0 and 2, so the value is 1 +
  // 4 = 5; to add one category, combine its bit with GetCategories first.
  void SetCategories(CategoryMembership_t categories) { m_categories = categories; }
  void SetContacts(const Contacts_t& contacts) { m_contacts = contacts; }
  void SetCountry(const std::wstring& country) { m_country = country; }
  void SetPostalCode(const std::wstring& postalCode) { m_postalCode = postalCode; }

  // Every field but the time, the estimated time en route, the extra text,
  // the maneuver and the reserved word; texts compare exactly.
  bool operator==(const Waypoint_t& other) const;
  // Defined through operator== so that both share one list of compared fields; a new field has to
  // be considered only there.
  bool operator!=(const Waypoint_t& other) const { return !(*this == other); }

 private:
  geo::Position_t m_position;
  std::wstring m_comment;
  glo::Optional_t<double> m_proximityDistance;
  // The enum and integer members need these initialisers: the defaulted constructor would
  // otherwise leave them with indeterminate values. A default record shows symbol and name, so a
  // single one in a database makes AllWaypointsSymbolOnly false.
  DisplayMode_t m_displayMode = DisplayMode_t::SymbolAndName;
  Color_t m_color = Color_t::None;
  Symbol_t m_symbol = kDefaultSymbol;
  glo::Optional_t<double> m_temperature;
  glo::Optional_t<glo::Time_t> m_time;
  std::wstring m_city;
  std::wstring m_state;
  std::wstring m_facility;
  std::uint8_t m_subclassHighBits = 0;
  glo::Optional_t<double> m_depth;
  std::wstring m_address;
  std::wstring m_crossRoad;
  glo::TimeSpan_t m_estimatedTimeEnRoute;
  std::wstring m_extraText;
  glo::Optional_t<Maneuver_t> m_maneuver;
  // Starts at -1, which has all 32 bits set, and not at zero like the other integer fields.
  std::int32_t m_reservedWord = -1;
  // Held by value, like the contacts and texts, so copying a record copies each string. The rvalue
  // overload of Database_t::InsertWaypoint moves them instead.
  LinkFiles_t m_linkFiles;
  // One bit for each of the 16 names in WaypointCategoryNames_t: bit n belongs to the name at
  // index n. Zero means no category.
  CategoryMembership_t m_categories = 0;
  Contacts_t m_contacts;
  std::wstring m_country;
  std::wstring m_postalCode;
};

}  // namespace gdb
