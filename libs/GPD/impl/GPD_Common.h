// Steps that the GPX 1.0 and GPX 1.1 documents share.
#pragma once

#include <string>

#include "GDB_Database.h"
#include "GEO_Position.h"
#include "GLO_Optional.h"
#include "GPX_BuiltIn.h"
#include "XML_Optional.h"

namespace gpx::impl {

inline constexpr wchar_t kMakerName[] = L"Daviza International";

std::wstring TrimRight(const std::wstring& text);
// Degrees to database units; an elevation becomes the altitude.
geo::Position_t PositionFromDegrees(double latitude, double longitude, const xml::Optional_t<gpx::decimal_t>& ele);
// "cmt", else "desc", with bare LFs made CR LF.
std::wstring CommentOf(const xml::Optional_t<gpx::string_t>& cmt, const xml::Optional_t<gpx::string_t>& desc);
// The name unnamed tracks are numbered from.
const std::wstring& TrackBaseName();
// Product name, a blank and the version text.
std::wstring Creator();
// The maker's web site, written as the document's link.
std::wstring MakerSite();
// A new route point's waypoint: stored through the merge and, while it
// stays a device waypoint, shown as a symbol only. Returns the key it ends
// up under.
gdb::WaypointId_t StoreRoutePoint(gdb::Database_t& database, gdb::WaypointId_t key, gdb::Waypoint_t waypoint);
// The key of a named route read from a file, or an automatically named one.
gdb::RouteId_t RouteKey(gdb::Database_t& database, const glo::Optional_t<std::wstring>& name);
// The key of a track read from a file: its trimmed name, or one numbered from "Track".
gdb::TrackId_t TrackKey(gdb::Database_t& database, const xml::Optional_t<gpx::string_t>& name);
// The bounds of the database, when it has any.
bool GetBounds(const gdb::Database_t& database, double& minLat, double& minLon, double& maxLat, double& maxLon);

}  // namespace gpx::impl
