// Steps shared by both GPX versions.
#include "GPD_Common.h"

#include "GLO_String.h"
#include "GPD_Merge.h"
#include "WIN_BuildInfo.h"
#include "WIN_Locale.h"
#include "WIN_ResString.h"
#include "XML_Namespaces.h"

namespace gpx::impl {

namespace {

constexpr std::uint32_t kTrackTextId = 7576;

}  // namespace

std::wstring TrimRight(const std::wstring& text) {
  std::wstring trimmed = text;
  glo::TrimBack(trimmed, win::GetUserLocale());
  return trimmed;
}

// Without an elevation SetAltitude is not called, so a missing "ele" stays distinct from one that
// was read as 0.
geo::Position_t PositionFromDegrees(double latitude, double longitude, const xml::Optional_t<gpx::decimal_t>& ele) {
  geo::Position_t position;
  position.SetLatitudeDegrees(latitude);
  position.SetLongitudeDegrees(longitude);
  if (ele.IsSet()) position.SetAltitude(ele->Get());
  return position;
}

std::wstring CommentOf(const xml::Optional_t<gpx::string_t>& cmt, const xml::Optional_t<gpx::string_t>& desc) {
  // Presence decides, not content: a "cmt" that is there but empty gives an empty comment even
  // when "desc" has text.
  if (cmt.IsSet()) return glo::LfToCrLf(cmt->Get());
  if (desc.IsSet()) return glo::LfToCrLf(desc->Get());
  return std::wstring();
}

const std::wstring& TrackBaseName() {
  // Loaded on the first call and kept from then on, so the program's resources must be ready
  // before the first unnamed track is keyed.
  static const std::wstring name = win::ResString_t(kTrackTextId, GLO_HERE).Get();
  return name;
}

std::wstring Creator() {
  const win::BuildInfo_t& info = win::BuildInfo_t::Instance();
  return info.GetProductName() + L" " + info.GetVersionText();
}

std::wstring MakerSite() { return std::wstring(xml::kMakerWebHost) + L"/"; }

gdb::WaypointId_t StoreRoutePoint(gdb::Database_t& database, gdb::WaypointId_t key, gdb::Waypoint_t waypoint) {
  constexpr auto kRoutePointType = static_cast<gdb::WaypointType_t::Type_t>(8);
  key.SetType(kRoutePointType);
  // Passes a copy, because the waypoint is needed again below. The merge may change the key, even
  // to that of a stored waypoint of type 0.
  MergeWaypoint(database, key, waypoint);
  // Still type 8 means no user waypoint took the point over; otherwise the update would overwrite
  // that waypoint's own values with those read from the file.
  if (key.GetType() == kRoutePointType) {
    waypoint.SetDisplayMode(gdb::DisplayMode_t::SymbolOnly);
    database.UpdateWaypoint(key, waypoint);
  }
  return key;
}

gdb::RouteId_t RouteKey(gdb::Database_t& database, const glo::Optional_t<std::wstring>& name) {
  if (!name.IsSet()) return gdb::RouteId_t(std::wstring(), true);
  gdb::RouteId_t key(*name, false);
  // Only a taken name is changed. Nothing is stored here, so the caller must insert the route
  // before asking for the next key, or two routes of one name get the same key.
  if (database.FindRoute(key) != database.GetRoutes().end()) database.MakeUniqueRouteName(key);
  return key;
}

gdb::TrackId_t TrackKey(gdb::Database_t& database, const xml::Optional_t<gpx::string_t>& name) {
  if (!name.IsSet()) return database.UniqueTrackId(TrackBaseName());
  // Trimmed before the lookup, so "Log " is checked, and if need be renumbered, as "Log".
  gdb::TrackId_t key(TrimRight(name->Get()));
  if (database.FindTrack(key) != database.GetTracks().end()) database.MakeUniqueTrackName(key);
  return key;
}

bool GetBounds(const gdb::Database_t& database, double& minLat, double& minLon, double& maxLat, double& maxLon) {
  // Nothing to bound (every kind erased, say) still makes a valid file: the
  // bounds element is optional.
  const geo::Box_t box = database.Bounds();
  // On false the four outputs are left untouched, so the caller must not use them.
  if (box.IsEmpty()) return false;
  minLat = box.SouthWest().GetLatitudeDegrees();
  minLon = box.SouthWest().GetLongitudeDegrees();
  maxLat = box.NorthEast().GetLatitudeDegrees();
  maxLon = box.NorthEast().GetLongitudeDegrees();
  return true;
}

}  // namespace gpx::impl
