// Builders for maps with objects: packed coordinate streams and a whole map
// of subdivisions with their object sections, extended sections and
// precision data, written from the byte layouts alone.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "MapFix.h"

namespace mapfix {

// A packed coordinate stream. Deltas are in units of the subdivision's
// resolution; widths are the header's nibbles (index into 2..11, 13, 15, ...).
struct PackedStream_t {
  std::uint8_t longitudeNibble = 0, latitudeNibble = 0;
  int longitudeSign = 0, latitudeSign = 0;  // 0: each value has its own sign; 1 all positive; -1 all negative
  bool selfDescribed = false;               // the header says whether points carry extra bits
  bool fixedExtraBit = false;               // one extra bit per point without saying so
  std::uint32_t extraBits = 0;              // with selfDescribed: 1-8
  bool presenceBit = false;
  std::vector<std::pair<std::int32_t, std::int32_t>> deltas;  // (longitude, latitude)
  std::vector<std::uint32_t> extras;                          // per point, the start point first
  std::vector<bool> present;                                  // per point, with presenceBit
  // Widths of the header nibble: the tests choose one that fits each delta.
  static std::uint32_t Width(std::uint8_t nibble);
};
Bytes_t EncodePackedStream(const PackedStream_t& stream);

// Second precision layout: per point a longitude and a latitude correction of
// bits + 1 bits, then the end mark.
Bytes_t EncodePrecisionPairs(const std::vector<std::pair<std::int32_t, std::int32_t>>& corrections, std::uint32_t bits,
                             bool endMark = true);

struct ObjSubdivision_t {
  std::int32_t centreLongitude = 0, centreLatitude = 0;  // 24-bit units
  std::uint16_t halfWidth = 0x100, halfHeight = 0x100;   // 15 bits each
  bool lastInGroup = false;
  std::uint16_t nextLevel = 0;
  // Sections of the RGN object block, in stored order; an empty one is absent.
  Bytes_t points, indexedPoints, lines, areas, roadReferences;
  // This subdivision's part of the extended sections.
  Bytes_t extAreas, extLines, extPoints;
  // Its part of the precision area: ext areas, ext lines, ext points, areas, lines, points.
  std::array<Bytes_t, 6> precision;
  std::uint32_t extraValue = 0;
};

struct ObjMap_t {
  std::vector<Level_t> levels{{1, true, 20, 1}, {0, true, 24, 2}};
  std::vector<ObjSubdivision_t> subdivisions;  // numbered from 1: the highest level's first
  // Extended table: its flags word (TRE 134) and the first subdivision it
  // describes (0: no table).
  std::uint32_t extFlags = 0;
  std::uint32_t extFirst = 0;
  std::uint16_t extRecordSize = 0;  // 0: just what the flags need
  std::uint32_t rgnFlags = 0;
  std::uint32_t precisionLayout = 0;  // low 2 bits of the precision block's flags word
  // Words 3-6 of each extended section's descriptor: trailing-field word,
  // defined-field mask, size codes.
  std::array<std::array<std::uint32_t, 4>, 3> descriptors{};
  std::vector<Bytes_t> tableEntries;  // the RGN table area
  std::uint32_t objectDataGap = 0;    // bytes between the RGN data offset and the first block
};

// Where the builder put things, as file positions of the RGN file.
struct ObjLayout_t {
  std::uint32_t dataOffset = 0;
  std::vector<std::uint32_t> blockOffsets;  // per subdivision, from the data offset
  std::array<std::uint32_t, 3> extSections{};
  std::uint32_t precisionArea = 0;
};

Bytes_t BuildObjTre(const ObjMap_t& map);
Bytes_t BuildObjRgn(const ObjMap_t& map, ObjLayout_t* layout = nullptr);

}  // namespace mapfix
