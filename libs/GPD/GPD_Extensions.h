// The values that plain GPX 1.1 cannot hold, carried in the maker's GPX
// extension elements (v3 written; v3 and v2 read): display modes, colours,
// categories, address, phone numbers, temperatures, depths and the 18-byte
// device subclass, in both directions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GDB_Database.h"
#include "GLO_Optional.h"
#include "GLO_TwoWayLookupTable.h"
#include "GPX_BuiltIn.h"
#include "XML_Wildcard.h"

namespace gpx {

// "SymbolOnly", "SymbolAndName", "SymbolAndDescription"; glo::Assert_t for
// any other mode.
std::wstring DisplayModeName(gdb::DisplayMode_t mode);
// SymbolAndName for every text but the two other names.
gdb::DisplayMode_t DisplayModeFromName(const std::wstring& name);

// The 17 named colours; colour 0 has no name.
using ColorTable_t = glo::TwoWayLookupTable_t<gdb::Color_t, std::wstring>;
const ColorTable_t& GetColorTable();
// Names a colour outside the table gets: "Magenta" for routes, "White" for
// tracks; and the colour a name outside the table gives.
constexpr gdb::Color_t kRouteDefaultColor = gdb::Color_t::Magenta;
constexpr gdb::Color_t kTrackDefaultColor = gdb::Color_t::White;
std::wstring ColorName(gdb::Color_t color, gdb::Color_t fallback);
gdb::Color_t ColorFromName(const std::wstring& name, gdb::Color_t fallback);

// The 18-byte subclass block: word (11 key bits, 5 record bits), first
// value, second value, 8 subclass bytes; numbers little-endian.
using SubclassBytes_t = std::vector<std::uint8_t>;
constexpr std::size_t kSubclassSize = 18;
SubclassBytes_t EncodeSubclass(const gdb::WaypointId_t& key, const gdb::Waypoint_t& waypoint);
// glo::OutOfRange_t unless the block has 18 bytes.
void DecodeSubclass(const SubclassBytes_t& bytes, gdb::WaypointId_t& key, gdb::Waypoint_t& waypoint);

// Reading: each takes the entries of an "extensions" element and uses the
// first v3 element of its kind, else the first v2 one.
void ReadWaypointExtension(const Wildcards_t& entries, gdb::Waypoint_t& waypoint);
glo::Optional_t<bool> ReadIsAutoNamed(const Wildcards_t& entries);
// v3 only; absent without a DisplayColor.
glo::Optional_t<gdb::Color_t> ReadRouteColor(const Wildcards_t& entries);
glo::Optional_t<gdb::Color_t> ReadTrackColor(const Wildcards_t& entries);
void ReadTrackPointExtension(const Wildcards_t& entries, glo::Optional_t<double>& temperature,
                             glo::Optional_t<double>& depth);

// Writing: v3 elements with the maker's schema location and prefix "gpxx".
xml::WildcardPtr_t MakeWaypointExtension(const gdb::WaypointId_t& key, const gdb::Waypoint_t& waypoint);
xml::WildcardPtr_t MakeRouteExtension(const gdb::RouteId_t& key, const gdb::Route_t& route);
// The point's subclass and the automatically routed points that follow it,
// with the shape of every link from the point to the next route point, of
// whatever type; a straight line into a route point is left to the reader.
// glo::Assert_t when the route or a waypoint it names is missing.
xml::WildcardPtr_t MakeRoutePointExtension(const gdb::RouteId_t& routeKey, gdb::Route_t::Points_t::const_iterator point,
                                           const gdb::Database_t& database);
xml::WildcardPtr_t MakeTrackExtension(const gdb::Track_t& track);
// Null when the point has neither temperature nor depth.
xml::WildcardPtr_t MakeTrackPointExtension(const gdb::Trackpoint_t& point);

}  // namespace gpx
