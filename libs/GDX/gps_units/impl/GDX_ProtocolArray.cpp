// The protocol queries over a unit's protocol capability array.
#include "GDX_ProtocolArray.h"

#include <string>

namespace gdx {

namespace {

using Types_t = ProtocolArray_t::DataTypes_t;

// Answers whether a unit speaks a protocol by searching its ordered capability list, in which the
// data types of a protocol stand directly after its own entry. Each query hands IsSupported a tag
// and one set of accepted numbers for each data type position, and some combine two such searches.
// The sets are function-local statics, built on first use and passed by address, so the pointers
// stay valid during the search. The queries change nothing and may be called in any order, but a
// list that breaks the expected layout makes them throw.
const Types_t& WaypointTypes() {
  // 153 is no waypoint type.
  static const Types_t types = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
                                110, 150, 151, 152, 154, 155, 400, 403};
  return types;
}
const Types_t& RouteHeaderTypes() {
  static const Types_t types = {200, 201, 202};
  return types;
}
const Types_t& RouteLinkTypes() {
  static const Types_t types = {210};
  return types;
}
const Types_t& TrackPointTypes() {
  static const Types_t types = {300, 301, 302, 303, 304};
  return types;
}
const Types_t& TrackHeaderTypes() {
  static const Types_t types = {310, 311, 312};
  return types;
}

ProtocolArray_t::Entry_t A(std::uint16_t number) { return {'A', number}; }
ProtocolArray_t::Entry_t D(std::uint16_t number) { return {'D', number}; }

std::wstring TagText(ProtocolArray_t::Entry_t tag) {
  // Going through unsigned char keeps a tag above 127 from sign-extending into a wrong wide
  // character. {'A', 100} gives "A100".
  return std::wstring(1, static_cast<wchar_t>(static_cast<unsigned char>(tag.tag))) + std::to_wstring(tag.number);
}

}  // namespace

ProtocolArrayError_t::ProtocolArrayError_t(const char* sourceFile, std::uint16_t line, const std::wstring& message)
    : Exception_t(sourceFile, line, message) {}

// With the waypoint set, A100 followed by D108 is true, A100 followed by D153 is false, and A100
// followed directly by A200 throws.
bool ProtocolArray_t::IsSupported(Entry_t tag, const std::vector<const DataTypes_t*>& dataTypes) const {
  std::size_t at = 0;
  while (at < m_entries.size() && (m_entries[at].tag != tag.tag || m_entries[at].number != tag.number)) ++at;
  // Only the first entry that matches the tag is used; a later duplicate is not examined.
  if (at == m_entries.size()) return false;
  for (const DataTypes_t* types : dataTypes) {
    ++at;
    // The end test must come first, since it guards the index read beside it.
    if (at == m_entries.size() || m_entries[at].tag != 'D') {
      throw ProtocolArrayError_t(GLO_HERE, L"Protocol " + TagText(tag) + L" is listed without its data types");
    }
    if (types->count(m_entries[at].number) == 0) return false;
  }
  return true;
}

bool ProtocolArray_t::SupportsA100() const { return IsSupported(A(100), {&WaypointTypes()}); }

bool ProtocolArray_t::SupportsA400() const { return IsSupported(A(400), {&WaypointTypes()}); }

bool ProtocolArray_t::SupportsRoutes() const {
  // A200 with data types outside the sets falls through to A201, but a malformed A200 throws
  // before A201 is tried.
  return IsSupported(A(200), {&RouteHeaderTypes(), &WaypointTypes()}) ||
         IsSupported(A(201), {&RouteHeaderTypes(), &WaypointTypes(), &RouteLinkTypes()});
}

bool ProtocolArray_t::SupportsTracks() const {
  return IsSupported(A(300), {&TrackPointTypes()}) ||
         IsSupported(A(301), {&TrackHeaderTypes(), &TrackPointTypes()}) ||
         IsSupported(A(302), {&TrackHeaderTypes(), &TrackPointTypes()});
}

// With no data type sets the loop does not run, so the entry alone decides.
bool ProtocolArray_t::SupportsA600() const { return IsSupported(A(600), {}); }

bool ProtocolArray_t::SupportsA601() const { return IsSupported(A(601), {}); }

// D650 need not follow A650.
bool ProtocolArray_t::SupportsA650() const { return IsSupported(A(650), {}) && IsSupported(D(650), {}); }

bool ProtocolArray_t::SupportsA900() const { return IsSupported(A(900), {}); }

bool ProtocolArray_t::SupportsA901() const {
  static const Types_t types = {901, 902};
  return IsSupported(A(901), {&types});
}

bool ProtocolArray_t::SupportsA901D902() const {
  // Narrower than SupportsA901: D901 passes there and fails here.
  static const Types_t types = {902};
  return IsSupported(A(901), {&types});
}

bool ProtocolArray_t::SupportsA903() const { return IsSupported(A(903), {}); }

bool ProtocolArray_t::SupportsA907() const {
  static const Types_t types = {907, 908, 909, 910};
  return IsSupported(A(907), {&types});
}

bool ProtocolArray_t::SupportsA916() const { return IsSupported(A(916), {}); }

bool ProtocolArray_t::SupportsA917() const {
  static const Types_t types = {917};
  return IsSupported(A(917), {&types});
}

// D918 is searched for from the start of the list, so it need not follow A918.
bool ProtocolArray_t::SupportsA918() const { return IsSupported(A(918), {}) && IsSupported(D(918), {}); }

bool ProtocolArray_t::SupportsA921() const { return IsSupported(A(921), {}); }

}  // namespace gdx
