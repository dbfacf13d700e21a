// Extension values: tables, the subclass block and the v2/v3 elements.
#include "GPD_Extensions.h"

#include <iterator>
#include <utility>

#include "GDB_WaypointCategoryNames.h"
#include "GLO_NoCase.h"
#include "WIN_Locale.h"
#include "XML_Namespaces.h"
#include "gpxx2/GPXX2_RouteExtension_t.h"
#include "gpxx2/GPXX2_TrackPointExtension_t.h"
#include "gpxx2/GPXX2_WaypointExtension_t.h"
#include "gpxx3/GPXX3_RouteExtension_t.h"
#include "gpxx3/GPXX3_RoutePointExtension_t.h"
#include "gpxx3/GPXX3_TrackExtension_t.h"
#include "gpxx3/GPXX3_TrackPointExtension_t.h"
#include "gpxx3/GPXX3_WaypointExtension_t.h"

namespace gpx {

namespace {

// Translates between the GDB records (waypoints, routes, tracks and trackpoints) and the vendor
// extension elements of GPX. The Read functions search a list of wildcard elements for the type
// they need, preferring v3 and in several cases falling back to v2, and hand over what the element
// contains. The Make functions go the other way and build v3 elements only. Both directions share
// the colour and display mode tables, and both take a waypoint category's bit number from its
// position in the category name list. A route point's element also needs the whole database,
// because it collects the points that follow it in the route.
const wchar_t kSymbolOnly[] = L"SymbolOnly";
const wchar_t kSymbolAndName[] = L"SymbolAndName";
const wchar_t kSymbolAndDescription[] = L"SymbolAndDescription";

// Passed with Prefix() to the constructor of each element made below, so the schema and the gpxx
// prefix are set in one place.
glo::Optional_t<std::wstring> SchemaLocation() {
  return std::wstring(xml::kMakerWebHost) + L"/xmlschemas/GpxExtensions/v3/GpxExtensionsv3.xsd";
}
glo::Optional_t<std::wstring> Prefix() { return std::wstring(L"gpxx"); }

// Returns the first entry of type T, or nullptr if there is none; later entries of the same type
// are ignored. The pointer refers to the entry's own element, so it must not outlive the entries.
template <typename T>
const T* First(const Wildcards_t& entries) {
  for (const xml::WildcardPtr_t& entry : entries) {
    if (entry.Is<T>()) return &entry.As<T>();
  }
  return nullptr;
}

// A name's index in this list is its bit number in CategoryMembership_t, for reading and writing
// alike, so the order matters.
std::vector<std::wstring> CategoryNames() {
  std::vector<std::wstring> names;
  gdb::WaypointCategoryNames_t::Instance().GetNames(names);
  return names;
}

// Turns category names into a bit set. Names missing from the list are dropped, and a repeated
// name sets the same bit again without effect. For example, a match at index 3 sets 1 << 3, which
// is 8.
template <typename Categories>
gdb::CategoryMembership_t ReadCategories(const Categories& categories) {
  if (categories.Category.empty()) return 0;
  const std::vector<std::wstring> names = CategoryNames();
  // Matching ignores case by the rules of the user's locale.
  const glo::NoCaseEqual_t equal(win::GetUserDefaultLocale());
  gdb::CategoryMembership_t bits = 0;
  for (const gpx::string_t& category : categories.Category) {
    // Membership is limited to 16 bits, so names from index 16 on are never matched.
    for (std::size_t i = 0; i < names.size() && i < 16; ++i) {
      if (equal(category.Get(), names[i])) {
        bits = static_cast<gdb::CategoryMembership_t>(bits | (1u << i));
        break;
      }
    }
  }
  return bits;
}

// Works for v2 and v3 because both types use the same member names for these values. An absent
// value leaves the waypoint's own untouched, except the display mode, which is always set and
// falls back to SymbolAndName.
template <typename Extension>
void ReadCommonWaypointValues(const Extension& extension, gdb::Waypoint_t& waypoint) {
  if (extension.Proximity.IsSet()) waypoint.SetProximityDistance(extension.Proximity->Get());
  if (extension.Temperature.IsSet()) waypoint.SetTemperature(extension.Temperature->Get());
  if (extension.Depth.IsSet()) waypoint.SetDepth(extension.Depth->Get());
  waypoint.SetDisplayMode(extension.DisplayMode.IsSet() ? DisplayModeFromName(extension.DisplayMode->Get())
                                                        : gdb::DisplayMode_t::SymbolAndName);
  if (extension.Categories.IsSet()) waypoint.SetCategories(ReadCategories(*extension.Categories));
}

// Appends the lowest size bytes, least significant first, and drops higher bits: 0x1234 with size
// 2 becomes 0x34, 0x12.
void PutLittleEndian(SubclassBytes_t& bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Inverse of PutLittleEndian. It does no bounds check, so offset + size must lie within bytes. The
// cast before the shift keeps a top byte of 0x80 or more from being shifted into the sign bit of
// an int.
std::uint32_t GetLittleEndian(const SubclassBytes_t& bytes, std::size_t offset, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
  return value;
}

// Looks up a waypoint that has to exist. File and line come from the caller's GLO_HERE, so a
// failed assertion names the place of the call and not this helper.
gdb::Database_t::Waypoints_t::const_iterator FindStored(const gdb::Database_t& database, const gdb::WaypointId_t& key,
                                                        const char* file, std::uint16_t line) {
  const auto found = database.FindWaypoint(key);
  glo::Assert(found != database.GetWaypoints().end(), file, line);
  return found;
}

}  // namespace

std::wstring DisplayModeName(gdb::DisplayMode_t mode) {
  // There is no default case, so a compiler can warn when a new enumerator is not handled; a value
  // outside the three reaches the assertion.
  switch (mode) {
    case gdb::DisplayMode_t::SymbolOnly:
      return kSymbolOnly;
    case gdb::DisplayMode_t::SymbolAndName:
      return kSymbolAndName;
    case gdb::DisplayMode_t::SymbolAndDescription:
      return kSymbolAndDescription;
  }
  glo::Assert(false, GLO_HERE);
  return std::wstring();
}

// The comparison is exact, including case. SymbolAndName needs no test, since any other text gives
// that mode too.
gdb::DisplayMode_t DisplayModeFromName(const std::wstring& name) {
  if (name == kSymbolOnly) return gdb::DisplayMode_t::SymbolOnly;
  if (name == kSymbolAndDescription) return gdb::DisplayMode_t::SymbolAndDescription;
  return gdb::DisplayMode_t::SymbolAndName;
}

// The single source for both directions of colour conversion. The local static is built on the
// first call and lives until the program ends, so references and iterators into it stay valid.
const ColorTable_t& GetColorTable() {
  using gdb::Color_t;
  static const ColorTable_t::Pair_t kRows[] = {
      {Color_t::Black, L"Black"},
      {Color_t::DarkRed, L"DarkRed"},
      {Color_t::DarkGreen, L"DarkGreen"},
      {Color_t::DarkYellow, L"DarkYellow"},
      {Color_t::DarkBlue, L"DarkBlue"},
      {Color_t::DarkMagenta, L"DarkMagenta"},
      {Color_t::DarkCyan, L"DarkCyan"},
      {Color_t::LightGray, L"LightGray"},
      {Color_t::DarkGray, L"DarkGray"},
      {Color_t::Red, L"Red"},
      {Color_t::Green, L"Green"},
      {Color_t::Yellow, L"Yellow"},
      {Color_t::Blue, L"Blue"},
      {Color_t::Magenta, L"Magenta"},
      {Color_t::Cyan, L"Cyan"},
      {Color_t::White, L"White"},
      {Color_t::Transparent, L"Transparent"},
  };
  static const ColorTable_t table(std::begin(kRows), std::end(kRows));
  return table;
}

// A colour without a row is written under the fallback's name, so the fallback itself must be in
// the table or the assertion fails.
std::wstring ColorName(gdb::Color_t color, gdb::Color_t fallback) {
  const ColorTable_t& table = GetColorTable();
  auto found = table.FindFirst(color);
  if (found == table.end()) found = table.FindFirst(fallback);
  glo::Assert(found != table.end(), GLO_HERE);
  return found->second;
}

// An unknown name gives the fallback instead of an error, so a file with a foreign colour name can
// still be read.
gdb::Color_t ColorFromName(const std::wstring& name, gdb::Color_t fallback) {
  const ColorTable_t& table = GetColorTable();
  const auto found = table.FindSecond(name);
  return found == table.end() ? fallback : found->first;
}

// Packs the identity of a waypoint into 2 + 4 + 4 + 8 = 18 bytes, integers in little-endian order.
// DecodeSubclass reads the same offsets, so the two must change together.
SubclassBytes_t EncodeSubclass(const gdb::WaypointId_t& key, const gdb::Waypoint_t& waypoint) {
  SubclassBytes_t bytes;
  bytes.reserve(kSubclassSize);
  // The low 11 bits come from the key and the 5 above them from the waypoint. High bits 3 with key
  // word 0x123 give 0x1800 | 0x123 = 0x1923, stored as 0x23, 0x19.
  const std::uint32_t word =
      (static_cast<std::uint32_t>(waypoint.GetSubclassHighBits()) << 11) | (key.GetSubclassWord() & 0x7FFu);
  PutLittleEndian(bytes, word, 2);
  PutLittleEndian(bytes, key.GetSubclassA(), 4);
  // An extra id of 0xFFFFFFFF counts as not set, and SubclassB then takes the four bytes.
  PutLittleEndian(bytes, key.GetExtraId() != 0xFFFFFFFFu ? key.GetExtraId() : key.GetSubclassB(), 4);
  gdb::SubclassBytes_t tail = key.GetSubclassBytes();
  // Keeps the block at a fixed length: a shorter tail is filled with 0xFF, a longer one cut to 8
  // bytes.
  tail.resize(8, 0xFF);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

void DecodeSubclass(const SubclassBytes_t& bytes, gdb::WaypointId_t& key, gdb::Waypoint_t& waypoint) {
  // Has to come first, because the reads below use fixed offsets without checking them.
  if (bytes.size() != kSubclassSize) throw glo::OutOfRange_t(GLO_HERE, std::wstring());
  // Splits the word again: 0x1923 gives 0x123 for the key and 3 for the waypoint.
  const std::uint32_t word = GetLittleEndian(bytes, 0, 2);
  key.SetSubclassWord(static_cast<std::uint16_t>(word & 0x7FFu));
  waypoint.SetSubclassHighBits(static_cast<std::uint8_t>(word >> 11));
  key.SetSubclassA(GetLittleEndian(bytes, 2, 4));
  key.SetExtraId(GetLittleEndian(bytes, 6, 4));
  // The tail starts at offset 10, after the 2 + 4 + 4 bytes of the integers.
  key.SetSubclassBytes(gdb::SubclassBytes_t(bytes.begin() + 10, bytes.end()));
}

// A v3 element wins, and a v2 element beside it is ignored. Address and contacts are read from v3
// only; with v2, or with no element, the waypoint keeps those it had.
void ReadWaypointExtension(const Wildcards_t& entries, gdb::Waypoint_t& waypoint) {
  if (const auto* v3 = First<gpxx3::WaypointExtension_t>(entries)) {
    ReadCommonWaypointValues(*v3, waypoint);
    if (v3->Address.IsSet()) {
      const gpxx3::Address_t& address = *v3->Address;
      // Street lines are joined with LF, the separator at which MakeWaypointExtension splits them.
      // An address without street lines sets an empty text.
      std::wstring street;
      for (std::size_t i = 0; i < address.StreetAddress.size(); ++i) {
        if (i > 0) street += L'\n';
        street += address.StreetAddress[i].Get();
      }
      waypoint.SetAddress(street);
      if (address.City.IsSet()) waypoint.SetCity(address.City->Get());
      if (address.State.IsSet()) waypoint.SetState(address.State->Get());
      if (address.Country.IsSet()) waypoint.SetCountry(address.Country->Get());
      if (address.PostalCode.IsSet()) waypoint.SetPostalCode(address.PostalCode->Get());
    }
    gdb::Contacts_t contacts;
    for (const gpxx3::PhoneNumber_t& phone : v3->PhoneNumber) {
      glo::Optional_t<gdb::String_t> category;
      if (phone.Category.IsSet()) category = phone.Category->Get();
      contacts.emplace_back(phone.Get(), category);
    }
    // Set even when there are no phone numbers, so a v3 element replaces earlier contacts with an
    // empty list.
    waypoint.SetContacts(contacts);
  } else if (const auto* v2 = First<gpxx2::WaypointExtension_t>(entries)) {
    ReadCommonWaypointValues(*v2, waypoint);
  }
}

// An empty result means that neither version is present, which differs from a stored false.
glo::Optional_t<bool> ReadIsAutoNamed(const Wildcards_t& entries) {
  if (const auto* v3 = First<gpxx3::RouteExtension_t>(entries)) return v3->IsAutoNamed.Get();
  if (const auto* v2 = First<gpxx2::RouteExtension_t>(entries)) return v2->IsAutoNamed.Get();
  return {};
}

// Empty when there is no v3 element or it has no colour. A colour that is present but unknown
// gives the route default, so the caller can tell the two cases apart.
glo::Optional_t<gdb::Color_t> ReadRouteColor(const Wildcards_t& entries) {
  const auto* v3 = First<gpxx3::RouteExtension_t>(entries);
  if (v3 == nullptr || !v3->DisplayColor.IsSet()) return {};
  return ColorFromName(v3->DisplayColor->Get(), kRouteDefaultColor);
}

glo::Optional_t<gdb::Color_t> ReadTrackColor(const Wildcards_t& entries) {
  const auto* v3 = First<gpxx3::TrackExtension_t>(entries);
  if (v3 == nullptr || !v3->DisplayColor.IsSet()) return {};
  return ColorFromName(v3->DisplayColor->Get(), kTrackDefaultColor);
}

// Writes only the values that are present, so the caller's optionals keep their contents
// otherwise.
void ReadTrackPointExtension(const Wildcards_t& entries, glo::Optional_t<double>& temperature,
                             glo::Optional_t<double>& depth) {
  if (const auto* v3 = First<gpxx3::TrackPointExtension_t>(entries)) {
    if (v3->Temperature.IsSet()) temperature = v3->Temperature->Get();
    if (v3->Depth.IsSet()) depth = v3->Depth->Get();
  } else if (const auto* v2 = First<gpxx2::TrackPointExtension_t>(entries)) {
    if (v2->Temperature.IsSet()) temperature = v2->Temperature->Get();
    if (v2->Depth.IsSet()) depth = v2->Depth->Get();
  }
}

xml::WildcardPtr_t MakeWaypointExtension(const gdb::WaypointId_t& /*key*/, const gdb::Waypoint_t& waypoint) {
  xml::Optional_t<gpxx3::Meters_t> proximity, depth;
  xml::Optional_t<gpxx3::DegreesCelsius_t> temperature;
  if (waypoint.GetProximityDistance().IsSet()) proximity = gpxx3::Meters_t(*waypoint.GetProximityDistance());
  if (waypoint.GetTemperature().IsSet()) temperature = gpxx3::DegreesCelsius_t(*waypoint.GetTemperature());
  if (waypoint.GetDepth().IsSet()) depth = gpxx3::Meters_t(*waypoint.GetDepth());
  const gpxx3::DisplayMode_t displayMode(DisplayModeName(waypoint.GetDisplayMode()));

  xml::Optional_t<gpxx3::Categories_t> categories;
  // No categories element is made for an empty set. Bits 0 and 2 (value 5) write names[0] and
  // names[2].
  if (waypoint.GetCategories() != 0) {
    const std::vector<std::wstring> names = CategoryNames();
    xml::Vector_t<gpx::string_t> list;
    for (std::size_t i = 0; i < 16 && i < names.size(); ++i) {
      if ((waypoint.GetCategories() >> i) & 1u) list.emplace_back(names[i]);
    }
    // Set bits may all lie beyond the end of the name list; the element is then left out too.
    if (!list.empty()) categories = gpxx3::Categories_t(list);
  }

  // The address text holds at most two street lines, split at the first LF.
  xml::Vector_t<gpx::string_t> street;
  const std::wstring& text = waypoint.GetAddress();
  const std::size_t lf = text.find(L'\n');
  // Without an LF, find gives npos and substr takes the whole text. Only the first LF splits, so
  // "a\nb\nc" becomes "a" and "b\nc". Empty halves are skipped below.
  std::wstring first = text.substr(0, lf);
  std::wstring second = lf == std::wstring::npos ? std::wstring() : text.substr(lf + 1);
  if (!first.empty()) street.emplace_back(std::move(first));
  if (!second.empty()) street.emplace_back(std::move(second));
  // The database holds plain strings here, so an empty one stands for an absent element.
  const auto optionalText = [](const std::wstring& value) {
    return value.empty() ? xml::Optional_t<gpx::string_t>() : xml::Optional_t<gpx::string_t>(gpx::string_t(value));
  };
  xml::Optional_t<gpx::string_t> city = optionalText(waypoint.GetCity());
  xml::Optional_t<gpx::string_t> state = optionalText(waypoint.GetState());
  xml::Optional_t<gpx::string_t> country = optionalText(waypoint.GetCountry());
  xml::Optional_t<gpx::string_t> postalCode = optionalText(waypoint.GetPostalCode());

  xml::Vector_t<gpxx3::PhoneNumber_t> phones;
  phones.reserve(waypoint.GetContacts().size());
  for (const gdb::ContactInfo_t& contact : waypoint.GetContacts()) {
    xml::Optional_t<gpx::string_t> category;
    if (contact.GetCategory().IsSet()) category = gpx::string_t(*contact.GetCategory());
    phones.emplace_back(contact.GetText(), category);
  }
  // Made empty and filled by moves: the constructors copy every text.
  auto* extension = new gpxx3::WaypointExtension_t(proximity, temperature, depth, displayMode, {}, {}, {}, {},
                                                   SchemaLocation(), Prefix());
  // Takes over the new object before the steps that fill it; extension remains as the typed
  // pointer to that same object.
  const xml::WildcardPtr_t held(extension);
  extension->Categories = std::move(categories);
  // An address element is written only if at least one part has content. The test must precede the
  // swap and moves below, which empty the locals it looks at.
  if (!street.empty() || city.IsSet() || state.IsSet() || country.IsSet() || postalCode.IsSet()) {
    gpxx3::Address_t address({}, {}, {}, {}, {}, {});
    address.StreetAddress.swap(street);
    address.City = std::move(city);
    address.State = std::move(state);
    address.Country = std::move(country);
    address.PostalCode = std::move(postalCode);
    extension->Address = std::move(address);
  }
  extension->PhoneNumber.swap(phones);
  return held;
}

// The name flag comes from the route's key, the colour from the route itself. A colour missing
// from the table is written as the route default.
xml::WildcardPtr_t MakeRouteExtension(const gdb::RouteId_t& key, const gdb::Route_t& route) {
  return new gpxx3::RouteExtension_t(gpx::boolean_t(key.IsGeneratedName()),
                                     gpxx3::DisplayColor_t(ColorName(route.GetColor(), kRouteDefaultColor)), {},
                                     SchemaLocation(), Prefix());
}

// Writes one route point together with the automatically routed points after it, up to the next
// ordinary one. The iterator must point into the route stored in this database under routeKey,
// because it is compared with that route's end.
xml::WildcardPtr_t MakeRoutePointExtension(const gdb::RouteId_t& routeKey, gdb::Route_t::Points_t::const_iterator point,
                                           const gdb::Database_t& database) {
  const auto route = database.FindRoute(routeKey);
  glo::Assert(route != database.GetRoutes().end(), GLO_HERE);
  const auto stored = FindStored(database, point->GetWaypoint(), GLO_HERE);
  const gpxx3::Subclass_t subclass(EncodeSubclass(stored->first, stored->second));

  xml::Vector_t<gpxx3::AutoroutePoint_t> rpt;
  const gdb::Route_t::Points_t& points = route->second.GetPoints();
  // False at the end as well, so the loop below stops there without dereferencing it.
  const auto autoroute = [&](gdb::Route_t::Points_t::const_iterator at) {
    return at != points.end() && at->GetWaypoint().HasMarkedSubclass();
  };
  // A link's shape (its points without its two ends) goes before the point
  // it leads to, where a reader takes it into that link: the shape points
  // before an automatically routed point lead into it, those after the last
  // into the next route point. A link into a route point is written unless
  // it is a straight line, which the reader makes again; a routed one (of
  // whatever type a unit or a stored database gave it) runs through points
  // of its own. The route's last link leads nowhere.
  const auto addShape = [&](gdb::Route_t::Points_t::const_iterator from) {
    const auto to = std::next(from);
    if (to == points.end()) return;
    const gdb::Path_t& link = from->GetLink();
    if (!autoroute(to) && link.GetType() == gdb::Path_t::Direct) return;
    const std::vector<geo::Position_t>& shape = link.GetPoints();
    // Skips the first and last point, which are the link's ends: 5 points write indexes 1 to 3,
    // and 2 or fewer write nothing. Testing i + 1 < size avoids the unsigned wrap that size - 1
    // would have on an empty shape.
    for (std::size_t i = 1; i + 1 < shape.size(); ++i) {
      // Shape points carry no subclass, unlike the routed points written in the loop below.
      rpt.emplace_back(xml::Optional_t<gpxx3::Subclass_t>(), gpxx3::Latitude_t(shape[i].GetLatitudeDegrees()),
                       gpxx3::Longitude_t(shape[i].GetLongitudeDegrees()));
    }
  };
  // The order is the order of travel. For A, V, B with only V marked, this writes the shape from A
  // to V, then the loop writes V and the shape from V to B, and stops at B.
  addShape(point);
  for (auto next = std::next(point); autoroute(next); ++next) {
    const auto via = FindStored(database, next->GetWaypoint(), GLO_HERE);
    // Position and subclass both come from the stored waypoint, not from the route point that
    // refers to it.
    const geo::Position_t& position = via->second.GetPosition();
    rpt.emplace_back(gpxx3::Subclass_t(EncodeSubclass(via->first, via->second)),
                     gpxx3::Latitude_t(position.GetLatitudeDegrees()),
                     gpxx3::Longitude_t(position.GetLongitudeDegrees()));
    addShape(next);
  }
  return new gpxx3::RoutePointExtension_t(subclass, rpt, {}, SchemaLocation(), Prefix());
}

xml::WildcardPtr_t MakeTrackExtension(const gdb::Track_t& track) {
  return new gpxx3::TrackExtension_t(gpxx3::DisplayColor_t(ColorName(track.GetColor(), kTrackDefaultColor)), {},
                                     SchemaLocation(), Prefix());
}

xml::WildcardPtr_t MakeTrackPointExtension(const gdb::Trackpoint_t& point) {
  // With nothing to write, the result is a default-constructed pointer and no element is made, so
  // the caller has to expect one without content.
  if (!point.GetTemperature().IsSet() && !point.GetDepth().IsSet()) return xml::WildcardPtr_t();
  xml::Optional_t<gpxx3::DegreesCelsius_t> temperature;
  xml::Optional_t<gpxx3::Meters_t> depth;
  if (point.GetTemperature().IsSet()) temperature = gpxx3::DegreesCelsius_t(*point.GetTemperature());
  if (point.GetDepth().IsSet()) depth = gpxx3::Meters_t(*point.GetDepth());
  return new gpxx3::TrackPointExtension_t(temperature, depth, {}, SchemaLocation(), Prefix());
}

}  // namespace gpx
