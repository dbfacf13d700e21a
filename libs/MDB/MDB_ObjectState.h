// Per-map state of the object readers: the current subdivision, its section
// cursors, the road-reference block and the extended-point walk. It lives in
// the work area, so each open map (and each thread's map) has its own.
#pragma once

#include <cstdint>

struct MDB_section_cursor_type {
  std::uint32_t start = 0;
  std::uint32_t position = 0;
  std::uint32_t size = 0;  // 0: the section is absent
  std::uint16_t nextIndex = 1;
};

enum : int {
  MDB_SECTION_POINTS = 0,
  MDB_SECTION_INDEXED_POINTS,
  MDB_SECTION_LINES,
  MDB_SECTION_AREAS,
  MDB_SECTION_ROAD_REFERENCES,
  MDB_SECTION_EXT_AREAS,
  MDB_SECTION_EXT_LINES,
  MDB_SECTION_EXT_POINTS,
  // Precision parts, in the order of the extended table's offsets.
  MDB_PRECISION_EXT_AREAS,
  MDB_PRECISION_EXT_LINES,
  MDB_PRECISION_EXT_POINTS,
  MDB_PRECISION_AREAS,
  MDB_PRECISION_LINES,
  MDB_PRECISION_POINTS,
  MDB_SECTION_COUNT
};

struct MDB_subdivision_type {
  std::uint16_t number = 0;  // 0: none
  std::uint8_t level = 0;
  std::uint8_t resolution = 0;
  std::uint32_t dataOffset = 0;
  std::uint16_t dataSize = 0;
  std::uint8_t content = 0;  // bit 0 points, 1 indexed points, 2 lines, 3 areas, 4 road references
  std::int32_t centreLongitude = 0, centreLatitude = 0;
  std::int32_t north = 0, east = 0, south = 0, west = 0;
  std::uint8_t lastInGroup = 0;
  std::uint16_t nextLevel = 0;
  std::uint8_t precisionBits = 0;
  std::uint8_t extrasLoaded = 0;
  std::uint32_t extendedOffset[3] = {}, extendedSize[3] = {};  // areas, lines, points
  std::uint32_t extraValue = 0;
  std::uint32_t precisionOffset[6] = {}, precisionSize[6] = {};
  std::uint16_t sectionsFor = 0;
};

// One block of the road-reference section, as far as it has been loaded.
struct MDB_road_reference_block_type {
  std::int32_t number = -1;  // -1: none loaded
  std::uint32_t start = 0;   // section-relative
  std::uint32_t end = 0;
  std::uint32_t entriesBefore = 0;  // entries of the earlier blocks
  std::uint32_t routingIndex = 0;
  std::uint32_t countX = 0, countY = 0, countZ = 0;
  std::uint32_t entriesAt = 0;  // section-relative start of the entries
  std::uint32_t entry = 0;      // next entry within the block (blocks can hold over 255)
};

struct MDB_point_group_state_type {
  std::uint32_t flags = 0;  // 17 bits group code + 1, then the flag byte
  std::int32_t latitude = 0, longitude = 0;
  std::uint32_t nextBlock = 0;  // file positions
  std::uint32_t typeBytes = 0;  // 0: no open group
  std::uint32_t nextType = 0;
  std::uint32_t count = 0;
  std::uint32_t length = 0;
  std::uint32_t end = 0;
  std::int8_t longitudeSign = 0, latitudeSign = 0;  // 0 per value, 1, -1
  std::uint32_t coordinateBits = 0;                 // bits used in the coordinate area
  std::uint32_t lastValue = 0;
  std::uint32_t membersRead = 0;
};

struct MDB_extended_point_walk_type {
  std::uint16_t subdivision = 0;
  std::uint32_t start = 0, offset = 0, length = 0;
  std::uint32_t nextIndex = 1;
  std::uint32_t recordsRead = 0;
  MDB_point_group_state_type group;
};

struct MDB_object_state_type {
  MDB_subdivision_type subdivision;
  MDB_section_cursor_type cursors[MDB_SECTION_COUNT];
  MDB_road_reference_block_type roadBlock;
  MDB_extended_point_walk_type walk;
};
