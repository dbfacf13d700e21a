// The records of the list files in memory: waypoints (also the points of a
// route), routes, tracks and track points. Each reads and writes itself by
// the descriptor table of its file and widens a table's text fields to its
// own texts.
#pragma once

#include "ADM_Format.h"
#include "GEO_Position.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace adm {

class Waypoint_t {
 public:
  using SubclassBytes_t = std::array<std::uint8_t, 8>;

  // Reads one record at the current position: every field starts at its
  // default; unknown ids are skipped by their width. glo::OutOfRange_t for
  // a latitude outside -2^30 to 2^30, raised after the whole record is read.
  void Read(fil::FileIntf_t& file, const DescriptorTable_t& table);
  void Write(fil::FileIntf_t& file, const DescriptorTable_t& table) const;
  void FitWidths(DescriptorTable_t& table) const;

  std::uint8_t subclassLayout = 0;
  std::int32_t latitude = 0;
  std::int32_t longitude = 0;
  geo::Altitude_t altitude;  // carried along, never written
  std::wstring name;
  std::wstring comment;
  std::uint16_t symbol = 18;
  std::uint8_t display = 3;
  float depth = kAbsentFloat;
  float temperature = kAbsentFloat;
  std::uint32_t time = kNoTime;
  std::wstring secondName;
  std::wstring address;
  std::wstring crossRoad;
  std::uint16_t subclassWord = 0;
  std::uint8_t subclassBits = 0;
  std::uint32_t subclassA = 0;
  std::uint32_t subclassB = 0xFFFFFFFF;
  SubclassBytes_t subclassBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The older subclass block (field 45), read only.
  std::uint32_t olderSubclassA = 0;
  std::uint32_t olderSubclassB = 0xFFFFFFFF;
  SubclassBytes_t olderSubclassBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::uint8_t classByte = 0;
  float proximity = kAbsentFloat;
};

class Trackpoint_t {
 public:
  void Read(fil::FileIntf_t& file, const DescriptorTable_t& table);
  void Write(fil::FileIntf_t& file, const DescriptorTable_t& table) const;

  std::int32_t latitude = 0;
  std::int32_t longitude = 0;
  geo::Altitude_t positionAltitude;  // carried along, never written
  std::uint32_t time = 0;
  float altitude = kAbsentFloat;
  float depth = kAbsentFloat;
  bool newSegment = false;
};

class Route_t {
 public:
  // Reads the header fields, then the points from the header's point
  // offset; a point whose latitude is out of range is dropped. The file is
  // left behind the last point. end bounds the counts.
  void Read(fil::FileIntf_t& file, const DescriptorTable_t& headerTable, const DescriptorTable_t& pointTable,
            std::uint32_t end);
  void Write(fil::FileIntf_t& file, const DescriptorTable_t& headerTable, const DescriptorTable_t& pointTable) const;
  void FitWidths(DescriptorTable_t& headerTable, DescriptorTable_t& pointTable) const;

  std::wstring name;
  std::vector<Waypoint_t> points;
};

class Track_t {
 public:
  void Read(fil::FileIntf_t& file, const DescriptorTable_t& headerTable, const DescriptorTable_t& pointTable,
            std::uint32_t end);
  // glo::OutOfRange_t with more than 65535 points.
  void Write(fil::FileIntf_t& file, const DescriptorTable_t& headerTable, const DescriptorTable_t& pointTable) const;
  void FitWidths(DescriptorTable_t& headerTable) const;

  std::wstring name;
  std::uint8_t display = 1;
  std::uint8_t color = 0;
  std::vector<Trackpoint_t> points;
};

// adm::InvalidFileFormat_t unless count records of that width fit between
// the position and the end; records without bytes are refused too, so that
// no count from a file turns into a long loop.
void CheckRecordRun(std::uint32_t position, std::uint32_t end, std::uint32_t count, std::uint32_t width);

}  // namespace adm
