// Reading and writing one record by the descriptor table of its file.
#include "ADM_Records.h"

#include "ADM_Exception.h"
#include "ADM_Tables.h"
#include "IOG_Tables.h"

#include <algorithm>

namespace adm {

namespace {

// The width a known fixed field must have; 0 for texts and unknown ids.
std::uint16_t WaypointFieldWidth(std::uint16_t id) {
  switch (id) {
    case fSubclassLayout: case fDisplay: case fSubclassBits: case fClass: return 1;
    case fSymbol: case fSubclassWord: return 2;
    case fLatitude: case fLongitude: case fDepth: case fTemperature: case fTime: case fSubclassA: case fSubclassB:
    case fProximity: return 4;
    case fSubclassBytes: return 8;
    // Two 32-bit numbers and eight bytes, as Waypoint_t::Read takes them apart.
    case fOlderSubclass: return 16;
    default: return 0;
  }
}

// Gives 0 for the route name too, so callers must handle that id before they ask for a width.
std::uint16_t RouteFieldWidth(std::uint16_t id) {
  return id == fRoutePointCount || id == fRoutePointOffset ? 4 : 0;
}

std::uint16_t TrackFieldWidth(std::uint16_t id) {
  switch (id) {
    // Two bytes limit a track to 65535 points; Track_t::Write refuses more.
    case fTrackPointCount: return 2;
    case fTrackDisplay: case fTrackColor: return 1;
    case fTrackPointOffset: return 4;
    default: return 0;
  }
}

std::uint16_t TrackpointFieldWidth(std::uint16_t id) {
  switch (id) {
    case fTpLatitude: case fTpLongitude: case fTpTime: case fTpAltitude: case fTpDepth: return 4;
    case fTpNewSegment: return 1;
    default: return 0;
  }
}

// Only ever grows a width, so running it over names of 5, 9 and 3 bytes leaves 9. A table without
// the id stays as it is.
void Widen(DescriptorTable_t& table, std::uint16_t id, const std::wstring& text) {
  for (Descriptor_t& d : table) {
    if (d.id == id) d.width = std::max(d.width, TextWidth(text));
  }
}

void Skip(fil::FileIntf_t& file, std::uint16_t width) {
  if (width > 0) file.Skip(width);
}

// glo::OutOfRange_t outside -2^30 to 2^30.
void CheckLatitude(std::int32_t latitude) {
  // The position serves only for its range check and is then dropped.
  geo::Position_t position;
  position.SetLatitude(latitude);
}

void ReadBytes(fil::FileIntf_t& file, Waypoint_t::SubclassBytes_t& bytes) { ReadExact(file, bytes.data(), 8); }

}  // namespace

// Makes sure that count records of this width fit between position and end. With 42 bytes left and
// a width of 21, two records pass and three throw. An empty run passes at any position. Width 0 is
// refused for a non-empty run, since its records would use no bytes and the count would have no
// bound.
void CheckRecordRun(std::uint32_t position, std::uint32_t end, std::uint32_t count, std::uint32_t width) {
  if (count == 0) return;
  if (width == 0 || position > end || std::uint64_t{count} * width > end - position) {
    throw InvalidFileFormat_t(GLO_HERE);
  }
}

// Walks the table and takes each field in file order, consuming exactly the width its descriptor
// gives. Fields that the table lacks keep their defaults, because the object is reset first.
void Waypoint_t::Read(fil::FileIntf_t& file, const DescriptorTable_t& table) {
  *this = Waypoint_t();
  for (const Descriptor_t& d : table) {
    if (IsTextField(d.id)) {
      std::wstring text = ReadText(file, d.width);
      switch (d.id) {
        case fName: name = std::move(text); break;
        case fComment: comment = std::move(text); break;
        case fSecondName: secondName = std::move(text); break;
        case fAddress: address = std::move(text); break;
        case fCrossRoad: crossRoad = std::move(text); break;
        default: break;  // a text of another record kind
      }
      // The bytes are consumed even when no member takes the text, so the next field still starts
      // in the right place.
      continue;
    }
    // Texts are handled above, so 0 now means an unknown id. Skipping it by its own width keeps
    // files with additional fields readable.
    const std::uint16_t expected = WaypointFieldWidth(d.id);
    if (expected == 0) {
      Skip(file, d.width);
      continue;
    }
    CheckFieldWidth(expected, d.width);
    switch (d.id) {
      case fSubclassLayout: subclassLayout = Read8(file); break;
      case fLatitude: latitude = static_cast<std::int32_t>(Read32(file)); break;
      case fLongitude: longitude = static_cast<std::int32_t>(Read32(file)); break;
      case fSymbol: {
        const std::uint16_t value = Read16(file);
        // A value without a row in the symbol table becomes the plain waypoint symbol, so later
        // lookups do not meet an unknown one.
        symbol = iog::HasDeviceRow(iog::Smbl102_t::Table(), value) ? value : std::uint16_t{iog::Smbl102_t::Waypoint};
        break;
      }
      case fDisplay: display = DisplayOption_t::FromByte(Read8(file)); break;
      case fDepth: depth = ReadFloat(file); break;
      case fTemperature: temperature = ReadFloat(file); break;
      case fTime: time = Read32(file); break;
      case fSubclassWord: subclassWord = Read16(file); break;
      case fSubclassBits: subclassBits = Read8(file); break;
      // Has members of its own and is only read; Write asserts that its table does not hold this
      // id.
      case fOlderSubclass:
        olderSubclassA = Read32(file);
        olderSubclassB = Read32(file);
        ReadBytes(file, olderSubclassBytes);
        break;
      case fSubclassA: subclassA = Read32(file); break;
      case fSubclassB: subclassB = Read32(file); break;
      case fSubclassBytes: ReadBytes(file, subclassBytes); break;
      case fClass: {
        const std::uint8_t value = Read8(file);
        // An unknown class becomes 0, which has a pair in the class table, so
        // WaypointClass_t::ToType does not throw for it.
        classByte = WaypointClass_t::IsKnown(value) ? value : 0;
        break;
      }
      case fProximity: proximity = ReadFloat(file); break;
      // Reached only if WaypointFieldWidth knows an id that has no case here. A new fixed field
      // needs its width there and a case in both Read and Write.
      default: GLO_ASSERT(false);
    }
  }
  // Checked after the loop, not at the latitude field, so that the file already stands at the next
  // record when this throws. Route_t::Read relies on that to drop one point and go on.
  CheckLatitude(latitude);
}

// Stricter than Read: each id in the table must be one this record can write, since there is no
// value to put into an unknown field.
void Waypoint_t::Write(fil::FileIntf_t& file, const DescriptorTable_t& table) const {
  for (const Descriptor_t& d : table) {
    switch (d.id) {
      // The continue goes on with the next descriptor, past the fixed-width check below, which
      // would fail for a text.
      case fName: WriteText(file, name, d.width); continue;
      case fComment: WriteText(file, comment, d.width); continue;
      case fSecondName: WriteText(file, secondName, d.width); continue;
      case fAddress: WriteText(file, address, d.width); continue;
      case fCrossRoad: WriteText(file, crossRoad, d.width); continue;
      default: break;
    }
    const std::uint16_t expected = WaypointFieldWidth(d.id);
    GLO_ASSERT(expected != 0 && d.id != fOlderSubclass);
    CheckFieldWidth(expected, d.width);
    switch (d.id) {
      case fSubclassLayout: Write8(file, subclassLayout); break;
      case fLatitude: Write32(file, static_cast<std::uint32_t>(latitude)); break;
      case fLongitude: Write32(file, static_cast<std::uint32_t>(longitude)); break;
      case fSymbol: Write16(file, symbol); break;
      case fDisplay: Write8(file, display); break;
      case fDepth: WriteFloat(file, depth); break;
      case fTemperature: WriteFloat(file, temperature); break;
      case fTime: Write32(file, time); break;
      case fSubclassWord: Write16(file, subclassWord); break;
      case fSubclassBits: Write8(file, subclassBits); break;
      case fSubclassA: Write32(file, subclassA); break;
      case fSubclassB: Write32(file, subclassB); break;
      case fSubclassBytes: file.Write(subclassBytes.data(), 8); break;
      case fClass: Write8(file, classByte); break;
      case fProximity: WriteFloat(file, proximity); break;
      default: GLO_ASSERT(false);
    }
  }
}

// Has to run for every record before the table and the first record are written: they all share
// one set of widths, and WriteText cuts what does not fit.
void Waypoint_t::FitWidths(DescriptorTable_t& table) const {
  Widen(table, fName, name);
  Widen(table, fComment, comment);
  Widen(table, fSecondName, secondName);
  Widen(table, fAddress, address);
  Widen(table, fCrossRoad, crossRoad);
}

// Works like Waypoint_t::Read but has no texts of its own, so a text id counts as unknown and is
// skipped.
void Trackpoint_t::Read(fil::FileIntf_t& file, const DescriptorTable_t& table) {
  *this = Trackpoint_t();
  for (const Descriptor_t& d : table) {
    const std::uint16_t expected = TrackpointFieldWidth(d.id);
    if (expected == 0) {
      Skip(file, d.width);
      continue;
    }
    CheckFieldWidth(expected, d.width);
    switch (d.id) {
      case fTpLatitude: latitude = static_cast<std::int32_t>(Read32(file)); break;
      case fTpLongitude: longitude = static_cast<std::int32_t>(Read32(file)); break;
      case fTpTime: time = Read32(file); break;
      case fTpAltitude: altitude = ReadFloat(file); break;
      // Any byte other than 0 starts a new segment; Write puts back 1.
      case fTpNewSegment: newSegment = Read8(file) != 0; break;
      case fTpDepth: depth = ReadFloat(file); break;
      default: GLO_ASSERT(false);
    }
  }
  // Comes last for the same reason as in Waypoint_t::Read: Track_t::Read drops the point and goes
  // on with the next record.
  CheckLatitude(latitude);
}

void Trackpoint_t::Write(fil::FileIntf_t& file, const DescriptorTable_t& table) const {
  for (const Descriptor_t& d : table) {
    const std::uint16_t expected = TrackpointFieldWidth(d.id);
    GLO_ASSERT(expected != 0);
    CheckFieldWidth(expected, d.width);
    switch (d.id) {
      case fTpLatitude: Write32(file, static_cast<std::uint32_t>(latitude)); break;
      case fTpLongitude: Write32(file, static_cast<std::uint32_t>(longitude)); break;
      case fTpTime: Write32(file, time); break;
      case fTpAltitude: WriteFloat(file, altitude); break;
      case fTpNewSegment: Write8(file, newSegment ? 1 : 0); break;
      case fTpDepth: WriteFloat(file, depth); break;
      default: GLO_ASSERT(false);
    }
  }
}

// The header is read at the current position and the points wherever its offset field says, up to
// end. On return the file stands behind the points, not behind the header.
void Route_t::Read(fil::FileIntf_t& file, const DescriptorTable_t& headerTable, const DescriptorTable_t& pointTable,
                   std::uint32_t end) {
  name.clear();
  points.clear();
  std::uint32_t count = 0;
  std::uint32_t offset = 0;
  for (const Descriptor_t& d : headerTable) {
    if (d.id == fRouteName) {
      name = ReadText(file, d.width);
      continue;
    }
    if (IsTextField(d.id) || RouteFieldWidth(d.id) == 0) {
      Skip(file, d.width);
      continue;
    }
    // Only the point count and the point offset get this far, so the choice below has just two
    // targets.
    CheckFieldWidth(RouteFieldWidth(d.id), d.width);
    (d.id == fRoutePointCount ? count : offset) = Read32(file);
  }
  // Tested before the loop, so a damaged count or offset fails here and not after many reads. The
  // width comes from the file's own point table, which may hold more fields than this code knows.
  CheckRecordRun(offset, end, count, RecordWidth(pointTable));
  file.Seek(offset);
  // Counts records in the file, not points kept; the route may end up with fewer points than its
  // header says.
  for (std::uint32_t i = 0; i < count; ++i) {
    Waypoint_t point;
    try {
      point.Read(file, pointTable);
    } catch (const glo::OutOfRange_t&) {
      continue;  // a point off the globe is dropped; the record was read whole
    }
    points.push_back(std::move(point));
  }
}

void Route_t::Write(fil::FileIntf_t& file, const DescriptorTable_t& headerTable,
                    const DescriptorTable_t& pointTable) const {
  // Taken before the first field is written, because each write moves Tell. A header at 100 with a
  // 6-byte name and two 4-byte numbers is 14 bytes long, so its points start at 114.
  const std::uint32_t pointsAt = file.Tell() + RecordWidth(headerTable);
  for (const Descriptor_t& d : headerTable) {
    if (d.id == fRouteName) {
      WriteText(file, name, d.width);
      continue;
    }
    GLO_ASSERT(RouteFieldWidth(d.id) != 0);
    CheckFieldWidth(RouteFieldWidth(d.id), d.width);
    Write32(file, d.id == fRoutePointCount ? static_cast<std::uint32_t>(points.size()) : pointsAt);
  }
  // Must follow the header at once, since the offset just written points here.
  for (const Waypoint_t& point : points) point.Write(file, pointTable);
}

// Several routes can share the two tables: each call only widens them, so the longest text among
// all routes and points decides.
void Route_t::FitWidths(DescriptorTable_t& headerTable, DescriptorTable_t& pointTable) const {
  Widen(headerTable, fRouteName, name);
  for (const Waypoint_t& point : points) point.FitWidths(pointTable);
}

void Track_t::Read(fil::FileIntf_t& file, const DescriptorTable_t& headerTable, const DescriptorTable_t& pointTable,
                   std::uint32_t end) {
  *this = Track_t();
  std::uint16_t count = 0;
  std::uint32_t offset = 0;
  for (const Descriptor_t& d : headerTable) {
    if (d.id == fTrackName) {
      name = ReadText(file, d.width);
      continue;
    }
    const std::uint16_t expected = TrackFieldWidth(d.id);
    if (IsTextField(d.id) || expected == 0) {
      Skip(file, d.width);
      continue;
    }
    CheckFieldWidth(expected, d.width);
    switch (d.id) {
      case fTrackPointCount: count = Read16(file); break;
      case fTrackDisplay: display = Read8(file); break;
      case fTrackColor: {
        const std::uint8_t value = Read8(file);
        color = iog::HasDeviceRow(iog::Color110_t::Table(), value) ? value : 0;
        // A color without a row in the color table becomes 0.
        break;
      }
      case fTrackPointOffset: offset = Read32(file); break;
      default: GLO_ASSERT(false);
    }
  }
  // The same test as for a route, with a count that cannot exceed 65535.
  CheckRecordRun(offset, end, count, RecordWidth(pointTable));
  file.Seek(offset);
  for (std::uint32_t i = 0; i < count; ++i) {
    Trackpoint_t point;
    try {
      point.Read(file, pointTable);
    } catch (const glo::OutOfRange_t&) {
      continue;  // a point off the globe is dropped; the record was read whole
    }
    points.push_back(point);
  }
}

void Track_t::Write(fil::FileIntf_t& file, const DescriptorTable_t& headerTable,
                    const DescriptorTable_t& pointTable) const {
  // Refused before anything is written. Without this the cast to 16 bits below would store 65536
  // points as 0.
  if (points.size() > 0xFFFF) throw glo::OutOfRange_t(GLO_HERE, std::to_wstring(points.size()));
  // Like a route's points, a track's points lie directly behind its header, so the offset must be
  // worked out while Tell still gives the header's start.
  const std::uint32_t pointsAt = file.Tell() + RecordWidth(headerTable);
  for (const Descriptor_t& d : headerTable) {
    if (d.id == fTrackName) {
      WriteText(file, name, d.width);
      continue;
    }
    const std::uint16_t expected = TrackFieldWidth(d.id);
    GLO_ASSERT(expected != 0);
    CheckFieldWidth(expected, d.width);
    switch (d.id) {
      case fTrackPointCount: Write16(file, static_cast<std::uint16_t>(points.size())); break;
      case fTrackDisplay: Write8(file, display); break;
      case fTrackColor: Write8(file, color); break;
      case fTrackPointOffset: Write32(file, pointsAt); break;
      default: GLO_ASSERT(false);
    }
  }
  for (const Trackpoint_t& point : points) point.Write(file, pointTable);
}

// Takes no point table, because Trackpoint_t writes no texts.
void Track_t::FitWidths(DescriptorTable_t& headerTable) const { Widen(headerTable, fTrackName, name); }

}  // namespace adm
