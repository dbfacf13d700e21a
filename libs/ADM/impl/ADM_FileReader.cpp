// List files read into the database: conversion of records, clashes with
// stored items, route links and track segments, and the undo of a file that
// fails part way.
#include "ADM_FileReader.h"

#include "ADM_Exception.h"
#include "ADM_Tables.h"
#include "IOA_Time.h"
#include "IOG_Tables.h"
#include "WIN_ResString.h"

#include <utility>

namespace adm {

namespace {

// Only trailing spaces go; tabs and leading spaces stay, and a text of nothing but spaces becomes
// empty. In "AB  " the last other character is at 1, so substr(0, 2) leaves "AB".
std::wstring TrimRight(const std::wstring& text) {
  const std::size_t end = text.find_last_not_of(L' ');
  return end == std::wstring::npos ? std::wstring() : text.substr(0, end + 1);
}

glo::Optional_t<double> FromFloat(float value) {
  glo::Optional_t<double> result;
  if (value != kAbsentFloat) result = static_cast<double>(value);
  return result;
}

// ToDatabase uses this range to choose which name field becomes the key, StoreRouteWaypoint to
// decide which of two clashing waypoints is renamed.
bool IsDeviceClassType(gdb::WaypointType_t::Type_t type) { return type >= 8 && type <= 12; }

}  // namespace

void ToDatabase(const Waypoint_t& in, gdb::WaypointId_t& key, gdb::Waypoint_t& record) {
  // ToType throws for a byte outside its table, so an unlisted class byte is read as class 0 and
  // does not fail the file.
  const gdb::WaypointType_t::Type_t type =
      WaypointClass_t::ToType(WaypointClass_t::IsKnown(in.classByte) ? in.classByte : 0);
  const std::wstring& name = IsDeviceClassType(type) ? in.secondName : in.name;
  // The key starts with neutral subclass values. A User waypoint keeps them, because the function
  // returns before the subclass fields are copied, whatever the record holds there.
  key = gdb::WaypointId_t(TrimRight(name), type, std::wstring(), 0, 0xFFFFFFFF, gdb::SubclassBytes_t(8, 0xFF), 0,
                          0xFFFFFFFF);
  record = gdb::Waypoint_t();
  record.SetPosition(geo::Position_t(in.latitude, in.longitude));
  record.SetComment(in.comment);
  iog::Smbl102_t symbol;
  symbol.Set(in.symbol);
  record.SetSymbol(symbol.ToSymbol());
  record.SetDisplayMode(DisplayOption_t::ToMode(DisplayOption_t::FromByte(in.display)));
  record.SetDepth(FromFloat(in.depth));
  record.SetTemperature(FromFloat(in.temperature));
  record.SetProximityDistance(FromFloat(in.proximity));
  record.SetTime(ioa::Time_t::ToTime(in.time));
  if (type == gdb::WaypointType_t::User) return;
  key.SetSubclassWord(in.subclassWord);
  // Layout 2 takes the subclass from fields 60 to 62, another value takes it from the older block
  // of field 45. Without that block in the table the defaults of Waypoint_t stand: 0, 0xFFFFFFFF
  // and eight 0xFF bytes.
  const bool current = in.subclassLayout == 2;
  key.SetSubclassA(current ? in.subclassA : in.olderSubclassA);
  key.SetSubclassB(current ? in.subclassB : in.olderSubclassB);
  const Waypoint_t::SubclassBytes_t& bytes = current ? in.subclassBytes : in.olderSubclassBytes;
  key.SetSubclassBytes(gdb::SubclassBytes_t(bytes.begin(), bytes.end()));
  record.SetAddress(in.address);
  record.SetCrossRoad(in.crossRoad);
  record.SetSubclassHighBits(in.subclassBits);
}

void FileReader_t::Read(fil::FileIntf_t& file, thr::Progress_t& progress) {
  file.Seek(0);
  const FileHeaderRecord_t header = FileHeaderRecord_t::Read(file);
  // Versions up to 199 pass, since 199 / 100 is 1; 200 gives 2 and is refused. The test comes
  // before the footer and checksum, so a newer file is reported as newer and not as damaged.
  if (header.version / 100 > 1) throw VersionMismatch_t(GLO_HERE);
  const FileFooterRecord_t footer = FileFooterRecord_t::Read(file, header.dataLength);
  if (SumBytes(file, header.dataLength) != footer.checksum) throw InvalidFileFormat_t(GLO_HERE);
  const std::uint32_t end = header.dataLength;
  try {
    switch (header.listType) {
      case eWaypointList:
      case eProximityList:
        ReadWaypoints(file, header.listOffset, end, progress);
        break;
      case eRouteList:
        ReadRoutes(file, header.listOffset, end, progress);
        break;
      case eTrackList:
        ReadTracks(file, header.listOffset, end, progress);
        break;
      default:
        break;  // a list kind of a newer writer: nothing to read
    }
    // Closes the transaction inside the try block, so that a failure here is rolled back too.
    m_database.CompleteTransaction();
  } catch (...) {
    m_journal.RollBack();
    throw;
  }
}

void FileReader_t::ReadWaypoints(fil::FileIntf_t& file, std::uint32_t listOffset, std::uint32_t end,
                                 thr::Progress_t& progress) {
  const WptListHeaderRecord_t header = WptListHeaderRecord_t::Read(file, listOffset);
  const DescriptorTable_t table = ReadDescriptorTable(file, header.descriptorOffset, header.descriptorCount, end);
  CheckRecordRun(header.recordOffset, end, header.recordCount, RecordWidth(table));
  progress.SetTotal(header.recordCount);
  file.Seek(header.recordOffset);
  for (std::uint32_t i = 0; i < header.recordCount; ++i) {
    Waypoint_t in;
    // A latitude out of range throws here and so undoes the whole list, unlike in a route, where
    // Route_t::Read drops just that point.
    in.Read(file, table);
    gdb::WaypointId_t key;
    gdb::Waypoint_t record;
    ToDatabase(in, key, record);
    // A waypoint already stored under the key wins and the list's one is skipped without a rename;
    // among duplicates within the list the first stays.
    if (m_database.FindWaypoint(key) == m_database.GetWaypoints().end()) m_database.InsertWaypoint(key, record);
    progress.Increment();
  }
}

void FileReader_t::ReadRoutes(fil::FileIntf_t& file, std::uint32_t listOffset, std::uint32_t end,
                              thr::Progress_t& progress) {
  const RteListHeaderRecord_t header = RteListHeaderRecord_t::Read(file, listOffset);
  const DescriptorTable_t headerTable =
      ReadDescriptorTable(file, header.headerDescriptorOffset, header.headerDescriptorCount, end);
  const DescriptorTable_t pointTable =
      ReadDescriptorTable(file, header.pointDescriptorOffset, header.pointDescriptorCount, end);
  CheckRecordRun(header.recordOffset, end, header.recordCount, RecordWidth(headerTable));
  progress.SetTotal(header.recordCount);
  file.Seek(header.recordOffset);
  for (std::uint32_t i = 0; i < header.recordCount; ++i) {
    Route_t route;
    // No seek is needed between routes: the read leaves the file behind the route's last point,
    // where the next header is expected.
    route.Read(file, headerTable, pointTable, end);
    StoreRoute(route);
    progress.Increment();
  }
}

void FileReader_t::ReadTracks(fil::FileIntf_t& file, std::uint32_t listOffset, std::uint32_t end,
                              thr::Progress_t& progress) {
  const TrkListHeaderRecord_t header = TrkListHeaderRecord_t::Read(file, listOffset);
  const DescriptorTable_t headerTable =
      ReadDescriptorTable(file, header.headerDescriptorOffset, header.headerDescriptorCount, end);
  const DescriptorTable_t pointTable =
      ReadDescriptorTable(file, header.pointDescriptorOffset, header.pointDescriptorCount, end);
  CheckRecordRun(header.recordOffset, end, header.recordCount, RecordWidth(headerTable));
  progress.SetTotal(header.recordCount);
  file.Seek(header.recordOffset);
  for (std::uint32_t i = 0; i < header.recordCount; ++i) {
    Track_t track;
    track.Read(file, headerTable, pointTable, end);
    StoreTrack(track);
    progress.Increment();
  }
}

void FileReader_t::StoreRouteWaypoint(gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  const auto found = m_database.FindWaypoint(key);
  if (found == m_database.GetWaypoints().end()) {
    m_database.InsertWaypoint(key, record);
    return;
  }
  const gdb::WaypointId_t stored = found->first;
  // The lookup can return an entry whose key is not fully equal, so key and record are both
  // compared; only an identical waypoint is shared.
  if (stored == key && found->second == record) return;
  if (key.GetType() == gdb::WaypointType_t::User && IsDeviceClassType(stored.GetType())) {
    // The user's own waypoint takes the name; the stored device-class one
    // moves aside, and the routes that use it follow.
    gdb::WaypointId_t moved = stored;
    m_database.MakeWaypointKeyValid(moved);
    m_database.ChangeWaypointKey(stored, moved);
  } else {
    m_database.MakeWaypointKeyValid(key);
  }
  m_database.InsertWaypoint(key, record);
}

void FileReader_t::StoreRoute(const Route_t& in) {
  if (in.points.empty()) return;
  gdb::RouteId_t key(TrimRight(in.name), false);
  gdb::Route_t route;
  for (const Waypoint_t& point : in.points) {
    gdb::WaypointId_t pointKey;
    gdb::Waypoint_t record;
    ToDatabase(point, pointKey, record);
    // May rename pointKey, so it has to run before the point is appended. The record then equals
    // what is stored under pointKey, which lets the link below use its position directly.
    StoreRouteWaypoint(pointKey, record);
    // Stays empty for the first point. Each later point gets the subdivided segment from the point
    // before it, so four points make three links with a path.
    gdb::Path_t link;
    // Looked at without the right to change them, which would have the
    // append make the route's bounds anew.
    const gdb::Route_t::Points_t& points = std::as_const(route).GetPoints();
    if (!points.empty()) {
      const auto last = m_database.FindWaypoint(points.back().GetWaypoint());
      GLO_ASSERT(last != m_database.GetWaypoints().end());
      link.SetPoints(geo::Segment_t(last->second.GetPosition(), record.GetPosition()).Subdivide());
    }
    route.AppendPoint(gdb::RoutePoint_t(pointKey, gdb::Path_t()), link);
  }
  if (m_database.FindRoute(key) != m_database.GetRoutes().end()) m_database.MakeUniqueRouteName(key);
  m_database.InsertRoute(key, route);
}

void FileReader_t::StoreTrack(const Track_t& in) {
  if (in.points.empty()) return;
  const std::wstring name = in.name.empty() ? TrimRight(win::ResString_t(7576, GLO_HERE).Get()) : TrimRight(in.name);
  const gdb::TrackId_t key(name);
  gdb::Track_t record;
  record.SetDisplay(in.display != 0 ? 1 : 0);
  const iog::EnumTable_t& colors = iog::Color110_t::Table();
  // A colour byte without a row in the table is read as device colour 0.
  record.SetColor(static_cast<gdb::Color_t>(iog::ToDatabase(colors, iog::HasDeviceRow(colors, in.color) ? in.color : 0)));
  std::vector<std::pair<gdb::TrackId_t, gdb::Track_t>> emitted;
  for (const Trackpoint_t& point : in.points) {
    // A flagged point ends the track collected so far, and the rest becomes a track of its own.
    // With flags 1,0,0,1,0 the first flag finds no segments and does nothing, the fourth point
    // moves points 1 to 3 out, and points 4 and 5 form a second track.
    if (point.newSegment && !record.GetSegments().empty()) {
      emitted.emplace_back(key, record);
      record.Clear();
    }
    geo::Altitude_t altitude;
    if (point.altitude != kAbsentFloat) altitude = static_cast<double>(point.altitude);
    record.AddPoint(gdb::Trackpoint_t(geo::Position_t(point.latitude, point.longitude, altitude),
                                      ioa::Time_t::ToTime(point.time), FromFloat(point.depth)));
  }
  // No flag closes the last run of points, so it is added after the loop.
  emitted.emplace_back(key, record);
  for (auto& [trackKey, track] : emitted) {
    if (track.GetSegments().empty()) continue;
    // Split tracks share one key, so the first takes the name if it is free and the later ones are
    // renamed; trackKey is a reference for that reason.
    if (m_database.FindTrack(trackKey) != m_database.GetTracks().end()) m_database.MakeUniqueTrackName(trackKey);
    m_database.InsertTrack(trackKey, track);
  }
}

}  // namespace adm
