// Database items to list records, and the list files written from them.
#include "ADM_FileWriter.h"

#include "ADM_FileReader.h"
#include "ADM_Records.h"
#include "ADM_Tables.h"
#include "IOA_Time.h"
#include "IOG_Tables.h"

#include <algorithm>

namespace adm {

namespace {

// The reverse of FromFloat. Narrowing to float costs digits: 0.1 is read back as about
// 0.10000000149.
float ToFloat(const glo::Optional_t<double>& value) {
  return value.IsSet() ? static_cast<float>(*value) : kAbsentFloat;
}

// Device seconds, or the absent value for a time the device cannot hold
// (before 1989-12-31 or beyond 32 bits), so that one odd time never fails
// the whole list.
std::uint32_t ToDeviceTime(const glo::Optional_t<glo::Time_t>& time, std::uint32_t absent) {
  if (!time.IsSet()) return absent;
  // The signed 64-bit difference keeps early times recognisable: one second before the epoch is
  // -1, which a direct cast to 32 bits would turn into 0xFFFFFFFF, the same bits as kNoTime.
  const std::int64_t seconds = time->GetSeconds() - ioa::Time_t::Epoch().GetSeconds();
  if (seconds < 0 || seconds > 0xFFFFFFFFLL) return absent;
  return static_cast<std::uint32_t>(seconds);
}

// Writes the file header, the list and the footer; writeList writes the
// list header, its tables and records from the list header offset on.
template <typename WriteList_t>
void WriteListFile(fil::FileIntf_t& file, ListType_t type, WriteList_t writeList) {
  // The length is not known yet, so this header only holds the place of its 15 bytes and the list
  // starts at 15.
  FileHeaderRecord_t::Write(file, 0, type);
  writeList(file.Tell());
  const std::uint32_t end = file.Tell();
  // The real length goes in before the footer, because the checksum covers the header bytes too.
  // This write leaves the position behind the header, hence the seek back to the end.
  FileHeaderRecord_t::Write(file, end, type);
  file.Seek(end);
  FileFooterRecord_t::Write(file);
}

void WriteWaypointList(fil::FileIntf_t& file, ListType_t type, std::uint32_t tableNumber,
                       const std::vector<Waypoint_t>& records, thr::Progress_t& progress) {
  progress.SetTotal(static_cast<std::uint32_t>(records.size()));
  DescriptorTable_t table = GetDescriptorTable(tableNumber);
  // The records share one table, so its text fields must reach the widest text before a record
  // width is summed or a record written. Names of 4 and 9 bytes need width 9, and the shorter one
  // is NUL-padded.
  for (const Waypoint_t& record : records) record.FitWidths(table);
  WriteListFile(file, type, [&](std::uint32_t listOffset) {
    WptListHeaderRecord_t header;
    const auto count = static_cast<std::uint32_t>(table.size());
    // Offsets count from the start of the file. With the list at 15 the table starts at 15 + 22 =
    // 37, and ten descriptors would put the records at 77.
    header.descriptorOffset = listOffset + kWptListHeaderSize;
    header.descriptorCount = count;
    header.recordOffset = header.descriptorOffset + kDescriptorSize * count;
    header.recordCount = static_cast<std::uint32_t>(records.size());
    // Records of one width make the length known up front: three records of 50 bytes behind ten
    // descriptors give 22 + 40 + 150 = 212.
    header.listLength = kWptListHeaderSize + kDescriptorSize * count + header.recordCount * RecordWidth(table);
    header.Write(file);
    WriteDescriptorTable(file, table);
    for (const Waypoint_t& record : records) {
      record.Write(file, table);
      progress.Increment();
    }
  });
}

// Route and track lists: the list length is known only at the end.
template <typename Record_t, typename Fit_t>
void WriteRteTrkList(fil::FileIntf_t& file, ListType_t type, DescriptorTable_t headerTable,
                     DescriptorTable_t pointTable, const std::vector<Record_t>& records, Fit_t fit,
                     thr::Progress_t& progress) {
  progress.SetTotal(static_cast<std::uint32_t>(records.size()));
  // The tables are this function's own copies, widened over all records before the first byte is
  // written.
  for (const Record_t& record : records) fit(record, headerTable, pointTable);
  WriteListFile(file, type, [&](std::uint32_t listOffset) {
    RteTrkListHeaderRecord_t header;
    header.headerDescriptorOffset = listOffset + kRteTrkListHeaderSize;
    header.headerDescriptorCount = static_cast<std::uint32_t>(headerTable.size());
    header.pointDescriptorOffset = header.headerDescriptorOffset + kDescriptorSize * header.headerDescriptorCount;
    header.pointDescriptorCount = static_cast<std::uint32_t>(pointTable.size());
    header.recordOffset = header.pointDescriptorOffset + kDescriptorSize * header.pointDescriptorCount;
    header.recordCount = static_cast<std::uint32_t>(records.size());
    header.Write(file);
    WriteDescriptorTable(file, headerTable);
    WriteDescriptorTable(file, pointTable);
    for (const Record_t& record : records) {
      record.Write(file, headerTable, pointTable);
      progress.Increment();
    }
    // The points make records differ in size, so the length is taken from the position and the
    // header, first written with length 0, is written again. The last seek matters: WriteListFile
    // takes the position it finds as the end of the list.
    const std::uint32_t end = file.Tell();
    header.listLength = end - listOffset;
    file.Seek(listOffset);
    header.Write(file);
    file.Seek(end);
  });
}

}  // namespace

Waypoint_t FromDatabase(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record) {
  Waypoint_t out;
  // 2 makes ToDatabase take the subclass from fields 60 to 62 and not from the older block.
  out.subclassLayout = key.GetType() != gdb::WaypointType_t::User ? 2 : 0;
  out.classByte = WaypointClass_t::FromType(key.GetType());
  out.latitude = record.GetPosition().GetLatitude();
  out.longitude = record.GetPosition().GetLongitude();
  out.altitude = record.GetPosition().GetAltitude();
  // Both name fields get the key's name, since ToDatabase takes secondName for types 8 to 12 and
  // name for the others.
  out.name = key.GetName();
  out.secondName = key.GetName();
  out.comment = record.GetComment();
  iog::Smbl102_t symbol;
  symbol.FillFrom(record.GetSymbol());
  out.symbol = symbol.Get();
  out.display = DisplayOption_t::FromMode(record.GetDisplayMode());
  out.depth = ToFloat(record.GetDepth());
  out.temperature = ToFloat(record.GetTemperature());
  out.time = ToDeviceTime(record.GetTime(), kNoTime);
  out.address = record.GetAddress();
  out.crossRoad = record.GetCrossRoad();
  out.subclassWord = key.GetSubclassWord();
  out.subclassBits = record.GetSubclassHighBits();
  out.subclassA = key.GetSubclassA();
  out.subclassB = key.GetSubclassB();
  const gdb::SubclassBytes_t& bytes = key.GetSubclassBytes();
  // The array holds eight bytes, so no more are copied; a key with fewer leaves the rest at their
  // default 0xFF.
  std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 8), out.subclassBytes.begin());
  out.proximity = ToFloat(record.GetProximityDistance());
  return out;
}

void FileWriter_t::WriteWaypoints(fil::FileIntf_t& file, thr::Progress_t& progress) {
  std::vector<Waypoint_t> records;
  for (const auto& [key, record] : m_database.GetWaypoints()) {
    if (key.GetType() == gdb::WaypointType_t::User) records.push_back(FromDatabase(key, record));
  }
  WriteWaypointList(file, eWaypointList, 0, records, progress);
}

void FileWriter_t::WriteProximityWaypoints(fil::FileIntf_t& file, thr::Progress_t& progress) {
  std::vector<Waypoint_t> records;
  for (const auto& [key, record] : m_database.GetWaypoints()) {
    if (record.GetProximityDistance().IsSet()) records.push_back(FromDatabase(key, record));
  }
  WriteWaypointList(file, eProximityList, 1, records, progress);
}

void FileWriter_t::WriteRoutes(fil::FileIntf_t& file, thr::Progress_t& progress) {
  std::vector<Route_t> records;
  for (const auto& [key, route] : m_database.GetRoutes()) {
    Route_t out;
    out.name = key.GetName();
    for (auto it = route.GetPoints().begin(); it != route.GetPoints().end(); ++it) {
      if (it->GetWaypoint().HasMarkedSubclass()) continue;  // autoroute points are the unit's to make
      gdb::WaypointId_t pointKey = it->GetWaypoint();
      // Only the copy is changed: the lookup below goes through the route's own point and its full
      // key. The subclass word, A and B are still written.
      pointKey.SetSubclassBytes(gdb::SubclassBytes_t(8, 0xFF));
      out.points.push_back(FromDatabase(pointKey, route.GetWaypoint(it, m_database)));
    }
    // A route whose points were all skipped is still written, with no points; StoreRoute stores
    // nothing for such a route.
    records.push_back(std::move(out));
  }
  WriteRteTrkList(
      file, eRouteList, GetDescriptorTable(3), GetDescriptorTable(2), records,
      [](const Route_t& r, DescriptorTable_t& h, DescriptorTable_t& p) { r.FitWidths(h, p); }, progress);
}

void FileWriter_t::WriteTracks(fil::FileIntf_t& file, thr::Progress_t& progress) {
  std::vector<Track_t> records;
  for (const auto& [key, track] : m_database.GetTracks()) {
    Track_t out;
    out.name = key.GetName();
    out.display = track.GetDisplay() != 0 ? 1 : 0;
    out.color = static_cast<std::uint8_t>(
        iog::ToDevice(iog::Color110_t::Table(), static_cast<std::uint32_t>(track.GetColor()), 255));
    bool first = true;
    for (auto it = track.BeginPoints(); it != track.EndPoints(); ++it) {
      Trackpoint_t point;
      point.latitude = it->GetPosition().GetLatitude();
      point.longitude = it->GetPosition().GetLongitude();
      point.positionAltitude = it->GetPosition().GetAltitude();
      // Absent is 0 here, the default of Trackpoint_t, where waypoints use kNoTime.
      point.time = ToDeviceTime(it->GetTime(), 0);
      point.altitude = ToFloat(it->GetPosition().GetAltitude());
      point.depth = ToFloat(it->GetDepth());
      // Only the track's first point is flagged, so StoreTrack reads the points back as one track;
      // a flag further on would split it.
      point.newSegment = first;
      first = false;
      out.points.push_back(point);
    }
    // Checked before WriteRteTrkList touches the file, so an oversized track leaves no
    // half-written list: 65535 points pass, 65536 throw.
    if (out.points.size() > 0xFFFF) throw glo::OutOfRange_t(GLO_HERE, key.GetName());
    records.push_back(std::move(out));
  }
  // Track points hold no texts, so only the header table is widened.
  WriteRteTrkList(
      file, eTrackList, GetDescriptorTable(4), GetDescriptorTable(5), records,
      [](const Track_t& t, DescriptorTable_t& h, DescriptorTable_t&) { t.FitWidths(h); }, progress);
}

}  // namespace adm
